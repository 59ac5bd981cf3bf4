#pragma once

#include <cstdint>

namespace velmora {

// What an audio export wrote, measured on the written file.
struct AudioExportResult {
    // Seconds, as read back from the file.
    double duration = 0;
    // Bytes.
    std::int64_t fileSize = 0;

    friend bool operator==(const AudioExportResult&, const AudioExportResult&) = default;
};

} // namespace velmora
