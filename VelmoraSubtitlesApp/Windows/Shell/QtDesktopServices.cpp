/*
 * Opens URLs, shows a file in the file manager and starts a font manager, each through a
 * replaceable function in seams_. The default constructor fills these with the session bus,
 * QDesktopServices and QProcess. Revealing a file asks the bus first and opens the file's folder
 * only when that call fails. Opening a font manager goes from a desktop entry found in
 * applicationFolders to the command on its Exec line, and looks both up again on every call.
 */
#include "VelmoraSubtitlesApp/Windows/Shell/QtDesktopServices.hpp"

#include "VelmoraSubtitlesApp/LocalFilePath.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>

#include <array>
#include <system_error>

namespace velmora::app {
namespace {

// Newer names first; each application has shipped its entry under both.
constexpr std::array<const char*, 6> fontManagerEntries = {
    "org.gnome.font-viewer.desktop", "gnome-font-viewer.desktop", "org.gnome.FontManager.desktop",
    "font-manager.desktop",          "org.kde.kfontview.desktop", "kfontview.desktop",
};

// Without a session bus the answer comes at once, before this function returns; otherwise it comes
// later from the event loop, so a caller must cope with both orders.
void showItemsOnSessionBus(const QStringList& uris, std::function<void(bool)> answered)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        answered(false);
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
                                       QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << uris << QString();
    // Asynchronous: a file manager that is slow to start never holds the main thread.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    // The watcher goes through deleteLater because it is still emitting finished here. An error
    // reply, such as no service owning the name, counts as not shown.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [answered = std::move(answered)](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        answered(!done->isError());
    });
}

std::vector<std::filesystem::path> standardApplicationFolders()
{
    std::vector<std::filesystem::path> folders;
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation)) {
        folders.emplace_back(folder.toStdString());
    }
    return folders;
}

} // namespace

QtDesktopServices::QtDesktopServices()
    : QtDesktopServices(Seams{
          .showItems = showItemsOnSessionBus,
          .openURL = [](const QUrl& url) { return QDesktopServices::openUrl(url); },
          .applicationFolders = standardApplicationFolders(),
          .start = [](const Command& command) { return QProcess::startDetached(command.program, command.arguments); },
      })
{
}

QtDesktopServices::QtDesktopServices(Seams seams) : seams_(std::move(seams)) {}

bool QtDesktopServices::openURL(const QUrl& url) { return seams_.openURL(url); }

void QtDesktopServices::revealFile(const std::filesystem::path& file, std::function<void(bool shown)> done)
{
    // Every byte of the path: a name that is not UTF-8 would otherwise point elsewhere.
    const QUrl item = LocalFilePath::toURL(file);
    const QUrl folder = LocalFilePath::toURL(file.parent_path());
    // The callback uses this, so the object has to outlive a pending answer. The folder is
    // computed beforehand and copied in, because file is a reference that may be gone by then.
    seams_.showItems({QString::fromUtf8(item.toEncoded())}, [this, folder, done = std::move(done)](bool shown) {
        // No file manager answered: its folder, in the default application for folders.
        if (!shown) {
            shown = seams_.openURL(folder);
        }
        if (done) {
            done(shown);
        }
    });
}

std::optional<std::filesystem::path> QtDesktopServices::findFontManager(const std::vector<std::filesystem::path>& folders)
{
    // Names are the outer loop, so their order outranks the folders': an earlier name in the last
    // folder wins over a later name in the first.
    for (const char* name : fontManagerEntries) {
        for (const auto& folder : folders) {
            std::error_code error;
            // With error passed, a missing or unreadable folder reads as no match instead of
            // throwing.
            if (std::filesystem::is_regular_file(folder / name, error)) {
                return folder / name;
            }
        }
    }
    return std::nullopt;
}

std::optional<QtDesktopServices::Command> QtDesktopServices::execCommand(const std::filesystem::path& entry)
{
    QFile file(QString::fromStdString(entry.string()));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return std::nullopt;
    }
    QTextStream lines(&file);
    bool mainGroup = false;
    while (!lines.atEnd()) {
        const QString line = lines.readLine().trimmed();
        // Other groups, such as [Desktop Action new], can have an Exec of their own, so each
        // header switches reading on or off.
        if (line.startsWith(u'[')) {
            mainGroup = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        if (!mainGroup || !line.startsWith(QStringLiteral("Exec="))) {
            continue;
        }
        QStringList words;
        // Exec=viewer --scale=50%% %U gives the program viewer and the single argument
        // --scale=50%.
        for (const QString& word : QProcess::splitCommand(line.mid(5))) {
            // Field codes (%f, %U, %i…) stand for documents and icons we do not pass.
            if (word.size() == 2 && word.front() == u'%' && word.back() != u'%') {
                continue;
            }
            words << QString(word).replace(QStringLiteral("%%"), QStringLiteral("%"));
        }
        if (words.isEmpty()) {
            return std::nullopt;
        }
        const QString program = words.takeFirst();
        return Command{.program = program, .arguments = words};
    }
    return std::nullopt;
}

// Checks only that an entry exists: openFontManager can still return false when its Exec line is
// unusable or the start fails.
bool QtDesktopServices::hasFontManager() const { return findFontManager(seams_.applicationFolders).has_value(); }

bool QtDesktopServices::openFontManager()
{
    const auto entry = findFontManager(seams_.applicationFolders);
    const auto command = entry ? execCommand(*entry) : std::nullopt;
    return command && seams_.start(*command);
}

} // namespace velmora::app
