#pragma once

namespace platform::coreml {

// Processing units a model may use. Recorded and reported; this runtime always runs on the CPU.
enum class MLComputeUnits : int { cpuOnly = 0, cpuAndGPU = 1, all = 2, cpuAndNeuralEngine = 3 };

} // namespace platform::coreml
