#pragma once

namespace platform {

// The sample rates the media layer converts. Below 4 kHz every source sample
// becomes thousands of output samples, so a file of a few kilobytes at 1 Hz
// would expand into hours of audio and gigabytes of buffers; no recording
// format in use samples that slowly. Above 768 kHz, the highest rate of real
// PCM recorders and interfaces, the resampler's filter grows with the ratio of
// the rates (a 200 KB file at 100 MHz takes 170 MB).
inline constexpr int kMinimumAudioRate = 4000;
inline constexpr int kMaximumAudioRate = 768000;

} // namespace platform
