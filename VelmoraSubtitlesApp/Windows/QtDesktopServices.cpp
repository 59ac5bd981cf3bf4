/*
 * Hands a URL to Qt's desktop services and returns their result unchanged.
 */
#include "VelmoraSubtitlesApp/Windows/QtDesktopServices.hpp"

#include <QDesktopServices>

namespace velmora::app {

bool QtDesktopServices::openURL(const QUrl& url) { return QDesktopServices::openUrl(url); }

} // namespace velmora::app
