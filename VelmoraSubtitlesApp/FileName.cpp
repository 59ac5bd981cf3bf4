/*
 * Shortens only the stem to keep names within the byte limit.
 */
#include "VelmoraSubtitlesApp/FileName.hpp"

#include "Platform/Text/Excerpt.hpp"

namespace velmora::app::FileName {

std::string fitted(std::string_view stem, std::string_view suffix)
{
    // A suffix at or over the limit leaves no room, and the unsigned subtraction never wraps.
    const std::size_t room = suffix.size() < maximumBytes ? maximumBytes - suffix.size() : 0;
    std::string name(platform::Excerpt::head(stem, room));
    name += suffix;
    return name;
}

bool fits(const std::filesystem::path& path) { return path.filename().native().size() <= maximumBytes; }

} // namespace velmora::app::FileName
