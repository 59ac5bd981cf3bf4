/*
 * Chooses the version text at compile time; a missing macro and an empty one both end as "0.0.0".
 */
#include "VelmoraSubtitlesApp/AppVersion.hpp"

#include <string_view>

namespace velmora::app::AppVersion {

std::string current()
{
#ifdef VELMORA_VERSION
    constexpr std::string_view built = VELMORA_VERSION;
#else
    constexpr std::string_view built;
#endif
    return built.empty() ? std::string("0.0.0") : std::string(built);
}

} // namespace velmora::app::AppVersion
