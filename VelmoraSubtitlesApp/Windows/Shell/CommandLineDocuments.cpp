#include "VelmoraSubtitlesApp/Windows/Shell/CommandLineDocuments.hpp"

#include "VelmoraSubtitlesApp/LocalFilePath.hpp"

#include <QRegularExpression>
#include <QString>
#include <QUrl>

namespace velmora::app::CommandLineDocuments {
namespace {

bool isOption(const QString& argument) { return argument.isEmpty() || argument.startsWith(QLatin1Char('-')); }

} // namespace

std::vector<std::filesystem::path> parse(const std::vector<std::string>& arguments, const std::filesystem::path& workingFolder)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    std::vector<std::filesystem::path> documents;
    for (const std::string& argument : arguments) {
        if (argument.empty() || argument.starts_with('-')) {
            continue; // options are Qt's or ours, never documents
        }
        std::filesystem::path path = argument;
        if (const QString text = QString::fromStdString(argument); scheme.match(text).hasMatch()) {
            // A URL is text; its percent-encoded bytes are the file's.
            const auto local = LocalFilePath::fromURL(QUrl(text));
            if (!local) {
                continue; // a web address is no project the model can open
            }
            path = *local;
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
