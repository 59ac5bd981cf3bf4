#pragma once

#include <string>

namespace velmora::app {

// The system clipboard as the project model uses it; the windows implement
// it over QClipboard. Main thread only.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    // Replaces the whole content with one plain text.
    virtual void setPlainText(const std::string& text) = 0;
};

} // namespace velmora::app
