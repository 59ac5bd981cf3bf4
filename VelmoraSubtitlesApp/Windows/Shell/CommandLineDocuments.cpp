#include "VelmoraSubtitlesApp/Windows/Shell/CommandLineDocuments.hpp"

#include <QRegularExpression>
#include <QUrl>

namespace velmora::app::CommandLineDocuments {

std::vector<std::filesystem::path> parse(const QStringList& arguments, const std::filesystem::path& workingFolder)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    std::vector<std::filesystem::path> documents;
    for (const QString& argument : arguments) {
        if (argument.isEmpty() || argument.startsWith(QLatin1Char('-'))) {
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

} // namespace velmora::app::CommandLineDocuments
