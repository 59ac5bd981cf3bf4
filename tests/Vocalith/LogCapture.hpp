#pragma once

#include "tests/Support/LogCapture.hpp"

namespace vocalith::testing {

using testsupport::LogCapture;

} // namespace vocalith::testing
