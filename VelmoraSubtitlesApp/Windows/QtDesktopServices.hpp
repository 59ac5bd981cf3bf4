#pragma once

#include "VelmoraSubtitlesApp/Project/DesktopServices.hpp"

namespace velmora::app {

// The model's desktop over the desktop's default applications.
class QtDesktopServices final : public DesktopServices {
public:
    bool openURL(const QUrl& url) override;
};

} // namespace velmora::app
