#include "VelmoraSubtitlesApp/Windows/Shell/CommandLineDocuments.hpp"

#include <QRegularExpression>
#include <QUrl>

namespace velmora::app::CommandLineDocuments {
namespace {

bool isOption(const QString& argument) { return argument.isEmpty() || argument.startsWith(QLatin1Char('-')); }

} // namespace

std::vector<std::filesystem::path> parse(const QStringList& arguments, const std::filesystem::path& workingFolder)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    std::vector<std::filesystem::path> documents;
    for (const QString& argument : arguments) {
        if (isOption(argument)) {
            continue; // options are Qt's or ours, never documents
        }
        std::filesystem::path path;
        if (scheme.match(argument).hasMatch()) {
            const QUrl url(argument);
            if (!url.isLocalFile()) {
                continue; // a web address is no project the model can open
            }
            path = url.toLocalFile().toStdString();
        } else {
            path = argument.toStdString();
        }
        documents.push_back(path.is_absolute() ? path : workingFolder / path);
    }
    return documents;
}

QStringList withoutDocuments(const QStringList& given, const QStringList& remaining)
{
    // Qt takes its options out and keeps the order of the rest: each document
    // is the last match before the one after it, which passes over an
    // option's value of the same text given before it.
    QStringList kept = given;
    qsizetype end = kept.size();
    for (auto document = remaining.crbegin(); document != remaining.crend(); ++document) {
        if (end == 0) {
            break;
        }
        if (isOption(*document)) {
            continue;
        }
        const qsizetype found = kept.lastIndexOf(*document, end - 1);
        if (found >= 0) {
            kept.removeAt(found);
            end = found;
        }
    }
    return kept;
}

} // namespace velmora::app::CommandLineDocuments
