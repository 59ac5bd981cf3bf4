#pragma once

namespace platform {

// Process-wide signal dispositions, set once where the process starts.

// A write past RLIMIT_FSIZE raises SIGXFSZ, whose default action kills the
// process mid-save. Ignored, the write fails with EFBIG instead and the save
// reports it and cleans up.
void ignoreFileSizeLimitSignal();

} // namespace platform
