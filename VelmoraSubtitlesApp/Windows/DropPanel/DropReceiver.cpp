/*
 * Searches a drag's data for the first part that can be a project and hands its path to onURL.
 * Local files are tried first, then the raw formats are searched for FCPXML text, which is saved
 * to a file so that both ways end in a path. An unsuitable candidate is skipped and the next one
 * tried, so one bad item does not spoil the drop. Each callback may be empty and is tested before
 * it is called.
 */
#include "VelmoraSubtitlesApp/Windows/DropPanel/DropReceiver.hpp"

#include "Platform/Foundation/AtomicWrite.hpp"
#include "VelmoraSubtitlesApp/AppPaths.hpp"
#include "VelmoraSubtitlesApp/LocalFilePath.hpp"
#include "VelmoraSubtitlesApp/Localizer.hpp"
#include "VelmoraSubtitlesApp/Windows/DropPanel/DropCopies.hpp"

#include <QMimeData>
#include <QStringList>
#include <QUrl>

#include <string_view>
#include <system_error>

namespace velmora::app {

DropReceiver::DropReceiver(Callbacks callbacks, std::filesystem::path temporaryFolder)
    : callbacks_(std::move(callbacks)),
      temporaryFolder_(std::move(temporaryFolder))
{
}

void DropReceiver::log(const std::string& line) const
{
    if (callbacks_.onLog) {
        callbacks_.onLog(line);
    }
}

void DropReceiver::reportTypes(const QMimeData& data, const std::string& prefix) const
{
    const QStringList formats = data.formats();
    const std::string types = formats.isEmpty() ? "нет типов" : formats.join(", ").toStdString();
    log(prefix + ", pasteboard: " + types);
}

void DropReceiver::enter(const QMimeData& data)
{
    if (callbacks_.onTargeted) {
        callbacks_.onTargeted(true);
    }
    reportTypes(data, "Drag из FCP");
}

void DropReceiver::leave()
{
    if (callbacks_.onTargeted) {
        callbacks_.onTargeted(false);
    }
}

bool DropReceiver::isOpenableItem(const std::filesystem::path& path)
{
    // status follows links, so a link to a regular file counts as one. A path that is missing or
    // cannot be examined gives false, not an exception.
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error) {
        return false;
    }
    if (std::filesystem::is_regular_file(status)) {
        return true;
    }
    return std::filesystem::is_directory(status) && path.extension() == ".fcpxmld";
}

bool DropReceiver::looksLikeFCPXML(const QByteArray& data)
{
    // The markers may stand anywhere in this first piece, so a byte order mark or blank lines
    // before them do no harm. A character cut in half at the end only becomes a replacement
    // character.
    const QString start = QString::fromUtf8(data.left(static_cast<qsizetype>(sniffBytes)));
    return start.contains(QStringLiteral("<?xml")) || start.contains(QStringLiteral("<fcpxml"));
}

bool DropReceiver::dropLocalItem(const QMimeData& data)
{
    if (!data.hasUrls()) {
        return false;
    }
    for (const QUrl& url : data.urls()) {
        // Byte for byte: toLocalFile() would lose a name that is not UTF-8.
        const auto local = LocalFilePath::fromURL(url);
        if (!local) {
            log("Drop: пропущен адрес, не являющийся файлом: " + url.toString().toStdString());
            continue;
        }
        const std::filesystem::path& path = *local;
        if (!isOpenableItem(path)) {
            log("Drop: пропущен элемент, который не является файлом или пакетом FCPXMLD: " + path.string());
            continue;
        }
        if (callbacks_.onURL) {
            callbacks_.onURL(path);
        }
        // The first suitable item ends the search; later files of the same drag are not looked at.
        return true;
    }
    return false;
}

bool DropReceiver::dropXMLData(const QMimeData& data)
{
    for (const QString& format : data.formats()) {
        if (format == QStringLiteral("text/uri-list")) {
            continue; // its locations were judged above; the list itself is no project
        }
        const QByteArray bytes = data.data(format);
        if (bytes.isEmpty() || !looksLikeFCPXML(bytes)) {
            continue;
        }
        if (static_cast<std::size_t>(bytes.size()) > maximumXMLBytes) {
            log("Drop: FCPXML больше " + std::to_string(maximumXMLBytes / (1024 * 1024)) + " МБ пропущен (" +
                Localizer::russianPlural(bytes.size(), {"%d байт", "%d байта", "%d байт"}) + ")");
            continue;
        }
        std::filesystem::path target;
        try {
            // Checked again at each drop, as the model's jobs check it: the folder found at
            // the start may have been cleaned away since, and its name taken by a link or a
            // folder others may enter.
            target = DropCopies::newCopy(AppPaths::privateFolder(temporaryFolder_));
            // The file must be written before onURL hears of it, as the receiver may open it at
            // once. The explicit length keeps a zero byte in the data from cutting the text short.
            platform::writeAtomically(target, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        } catch (const std::exception& error) {
            log(std::string("ОШИБКА сохранения drop: ") + error.what());
            // A failed folder check or write costs only this format; another one may still carry
            // the project.
            continue;
        }
        log("Получен FCPXML напрямую: " + Localizer::russianPlural(bytes.size(), {"%d байт", "%d байта", "%d байт"}));
        if (callbacks_.onURL) {
            callbacks_.onURL(target);
        }
        return true;
    }
    return false;
}

bool DropReceiver::drop(const QMimeData& data)
{
    // Qt sends no leave event after a drop, so the highlight is ended here, before the data is
    // read and perhaps written.
    leave();
    reportTypes(data, "Drop");
    // The text formats are read only when no local item was handed on, so a drag carrying both a
    // file and its text reports one project, not two.
    if (dropLocalItem(data) || dropXMLData(data)) {
        return true;
    }
    log("Drop не содержит доступного FCPXML или файла");
    return false;
}

} // namespace velmora::app
