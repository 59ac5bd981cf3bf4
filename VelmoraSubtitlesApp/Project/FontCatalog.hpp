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

    // The family drawn when `family` is asked for: the family itself, or the
    // substitute the font system picks. Here: the family itself.
    [[nodiscard]] virtual std::string substituteFamily(const std::string& family) const { return family; }
};

} // namespace velmora::app
