/*
 * Joins a phrase's display lines into one text.
 */
#include "VelmoraCore/SubtitlePhrase.hpp"

#include <cstddef>

namespace velmora {

std::string SubtitlePhrase::text() const
{
    std::string joined;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        // Breaks go only between lines, so none trails.
        if (index > 0) {
            joined += '\n';
        }
        joined += lines[index];
    }
    return joined;
}

} // namespace velmora
