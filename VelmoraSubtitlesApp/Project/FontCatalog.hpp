#pragma once

#include <string>

namespace velmora::app {

// Whether a font family is installed, as the project model's font checks ask it.
class FontCatalog {
public:
    virtual ~FontCatalog() = default;

    // True when a font of exactly this family (letter case aside) can be made
    // at this size; a substitute does not count.
    [[nodiscard]] virtual bool hasFont(const std::string& family, double pointSize) const = 0;
};

} // namespace velmora::app
