#include "VelmoraSubtitlesApp/Windows/Shell/CommandLineDocuments.hpp"

#include "VelmoraSubtitlesApp/LocalFilePath.hpp"

#include <QRegularExpression>
#include <QString>
#include <QUrl>

namespace velmora::app::CommandLineDocuments {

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

} // namespace velmora::app::CommandLineDocuments
