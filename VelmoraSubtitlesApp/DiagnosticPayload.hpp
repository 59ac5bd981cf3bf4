#pragma once

#include <cstddef>

namespace velmora::app {

// One delivery of the crash diagnostics: only how many crashes it holds is
// read, nothing of the crashes themselves.
struct DiagnosticPayload {
    std::size_t crashDiagnostics = 0;

    friend bool operator==(const DiagnosticPayload&, const DiagnosticPayload&) = default;
};

} // namespace velmora::app
