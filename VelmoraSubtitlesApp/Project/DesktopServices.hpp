#pragma once

#include <QUrl>

namespace velmora::app {

// Hands a file, folder or web address to the user's desktop (its default
// application for the kind); the windows implement it over QDesktopServices.
// Main thread only.
class DesktopServices {
public:
    virtual ~DesktopServices() = default;

    // False when the desktop could not open it.
    virtual bool openURL(const QUrl& url) = 0;
};

} // namespace velmora::app
