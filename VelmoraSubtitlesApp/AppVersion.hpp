#pragma once

#include <string>

// The running application's version, standing in for the bundle's short
// version string.
namespace velmora::app::AppVersion {

// The project version the build was configured with; "0.0.0" when the build
// carries none.
[[nodiscard]] std::string current();

} // namespace velmora::app::AppVersion
