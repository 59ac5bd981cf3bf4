#pragma once

#include <optional>

#include "Platform/CoreML/MLComputeUnits.hpp"

namespace vocalith {

// The compute units of the engine's four models. A default-made record is
// the engine's default set.
struct ModelComputeOptions {
    // An absent encoder choice becomes cpuAndNeuralEngine: the choice for
    // current systems (the runtime records compute units and runs on the CPU).
    explicit ModelComputeOptions(
        platform::coreml::MLComputeUnits melCompute = platform::coreml::MLComputeUnits::cpuAndGPU,
        std::optional<platform::coreml::MLComputeUnits> audioEncoderCompute = std::nullopt,
        platform::coreml::MLComputeUnits textDecoderCompute = platform::coreml::MLComputeUnits::cpuAndNeuralEngine,
        platform::coreml::MLComputeUnits prefillCompute = platform::coreml::MLComputeUnits::cpuOnly)
        : melCompute(melCompute),
          audioEncoderCompute(audioEncoderCompute.value_or(platform::coreml::MLComputeUnits::cpuAndNeuralEngine)),
          textDecoderCompute(textDecoderCompute),
          prefillCompute(prefillCompute)
    {
    }

    // "MelSpectrogram"
    platform::coreml::MLComputeUnits melCompute;
    // "AudioEncoder"
    platform::coreml::MLComputeUnits audioEncoderCompute;
    // "TextDecoder"
    platform::coreml::MLComputeUnits textDecoderCompute;
    // "TextDecoderContextPrefill"
    platform::coreml::MLComputeUnits prefillCompute;
};

} // namespace vocalith
