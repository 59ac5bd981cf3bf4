#pragma once

#include "VelmoraSubtitlesApp/Project/DesktopServices.hpp"

#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace velmora::app {

// The model's desktop: the default applications (QDesktopServices), the file
// manager through the freedesktop FileManager1 interface on the session bus,
// and the font manager found by its desktop entry.
class QtDesktopServices final : public DesktopServices {
public:
    struct Command {
        QString program;
        QStringList arguments;
    };

    // What the desktop does, replaced in tests.
    struct Seams {
        // org.freedesktop.FileManager1.ShowItems with these URIs; `answered`
        // runs once, on the main thread, with whether a file manager took them.
        std::function<void(const QStringList& uris, std::function<void(bool)> answered)> showItems;
        std::function<bool(const QUrl&)> openURL;
        // Where desktop entries lie, most wanted first.
        std::vector<std::filesystem::path> applicationFolders;
        // Starts a program detached; false when it did not start.
        std::function<bool(const Command&)> start;
    };

    QtDesktopServices();
    explicit QtDesktopServices(Seams seams);

    bool openURL(const QUrl& url) override;
    void revealFile(const std::filesystem::path& file, std::function<void(bool shown)> done) override;
    [[nodiscard]] bool hasFontManager() const override;
    bool openFontManager() override;

    // The desktop entry of the first font manager installed in `folders`:
    // GNOME's font viewer, Font Manager, then KDE's KFontView.
    [[nodiscard]] static std::optional<std::filesystem::path> findFontManager(const std::vector<std::filesystem::path>& folders);
    // The command of a desktop entry's Exec key without its field codes;
    // none when the entry has no usable one.
    [[nodiscard]] static std::optional<Command> execCommand(const std::filesystem::path& entry);

private:
    Seams seams_;
};

} // namespace velmora::app
