#include "VelmoraSubtitlesApp/Project/FontconfigFontCatalog.hpp"

#include "Platform/Text/Font.hpp"

#include <algorithm>
#include <cctype>
#include <exception>

namespace velmora::app {
namespace {

bool sameFamily(const std::string& left, const std::string& right)
{
    return std::ranges::equal(left, right, [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); });
}

} // namespace

// Scalable fonts exist at every size, so the size does not enter the answer.
bool FontconfigFontCatalog::hasFont(const std::string& family, double pointSize) const
{
    std::lock_guard lock(mutex_);
    if (auto found = known_.find(family); found != known_.end()) {
        return found->second;
    }
    bool available = false;
    try {
        // fontconfig answers every name with its best substitute: only an
        // exact family is the font asked for.
        const platform::text::Font font(family, pointSize);
        available = !family.empty() && sameFamily(font.familyName(), family);
    } catch (const std::exception&) {
        available = false;
    }
    known_.emplace(family, available);
    return available;
}

} // namespace velmora::app
