#pragma once

#include "VelmoraSubtitlesApp/LocalFilePath.hpp"

#include <QUrl>

#include <filesystem>
#include <functional>

namespace velmora::app {

// Hands a file, folder or web address to the user's desktop (its default
// application for the kind, its file manager, its font manager); the windows
// implement it over QDesktopServices and the session bus. Main thread only.
class DesktopServices {
public:
    virtual ~DesktopServices() = default;

    // False when the desktop could not open it.
    virtual bool openURL(const QUrl& url) = 0;

    // Shows the file or folder selected in the file manager, else opens the
    // folder it lies in. `done` runs once, on the main thread, possibly later,
    // with false when neither happened. Here: the folder only.
    virtual void revealFile(const std::filesystem::path& file, std::function<void(bool shown)> done)
    {
        const bool shown = openURL(LocalFilePath::toURL(file.parent_path()));
        if (done) {
            done(shown);
        }
    }

    // Whether a font manager application is installed. Here: none.
    [[nodiscard]] virtual bool hasFontManager() const { return false; }
    // Starts it; false when there is none or it did not start.
    virtual bool openFontManager() { return false; }
};

} // namespace velmora::app
