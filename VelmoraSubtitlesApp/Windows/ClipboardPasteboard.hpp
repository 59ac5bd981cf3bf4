#pragma once

#include "VelmoraSubtitlesApp/Project/Pasteboard.hpp"

namespace velmora::app {

// The model's pasteboard over the desktop's clipboard.
class ClipboardPasteboard final : public Pasteboard {
public:
    void setPlainText(const std::string& text) override;
};

} // namespace velmora::app
