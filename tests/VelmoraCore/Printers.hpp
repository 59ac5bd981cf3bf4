#pragma once

// Readable GoogleTest output for the core's value types.

#include <ostream>

#include "VelmoraCore/RationalTime.hpp"

namespace velmora {

inline void PrintTo(const RationalTime& time, std::ostream* os) { *os << time.fcpxmlString(); }

} // namespace velmora
