#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace velmora::speech {

// A Whisper model folder found on disk.
struct DiscoveredWhisperModel {
    // The folder name without "openai_whisper-" and "whisper-".
    std::string name;
    // As the scan reached it, not normalised.
    std::filesystem::path folder;
    // Where it was found, for display.
    std::string sourceApplication;
    // Files below the folder that are not hidden.
    std::int64_t sizeBytes = 0;

    friend bool operator==(const DiscoveredWhisperModel&, const DiscoveredWhisperModel&) = default;
};

} // namespace velmora::speech

template <>
struct std::hash<velmora::speech::DiscoveredWhisperModel> {
    std::size_t operator()(const velmora::speech::DiscoveredWhisperModel& model) const noexcept;
};
