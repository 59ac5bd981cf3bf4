#pragma once

#include "tools/WhisperModelGenerator.hpp"
#include "tools/WhisperWeights.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace velmora::tools::testing {

// A folder under the temporary directory, removed with the object.
class TemporaryFolder {
public:
    TemporaryFolder()
    {
        static int counter = 0;
        path_ = std::filesystem::temp_directory_path() /
                ("velmora-tools-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TemporaryFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

// Tiny generated models, made once per test program: the weights and a written folder.
struct GeneratedModel {
    WhisperWeights weights;
    TemporaryFolder folder;
};

inline const GeneratedModel& generatedTinyModel(ComputePrecision precision)
{
    static std::map<ComputePrecision, std::unique_ptr<GeneratedModel>> models;
    auto& slot = models[precision];
    if (!slot) {
        WhisperModelConfig config = WhisperModelConfig::tiny();
        config.precision = precision;
        auto model = std::make_unique<GeneratedModel>();
        model->weights = WhisperModelGenerator::writeModelFolder(model->folder.path(), config);
        slot = std::move(model);
    }
    return *slot;
}

inline std::string readFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A 30 s window: two tones, a chirp and seeded noise, silence in the last second.
inline std::vector<float> testAudio(std::uint64_t seed = 7)
{
    std::vector<float> audio(WhisperModelConfig::windowSamples, 0.0f);
    std::mt19937_64 engine(seed);
    std::uniform_real_distribution<double> noise(-0.02, 0.02);
    const double rate = WhisperModelConfig::sampleRate;
    for (std::size_t i = 0; i + 16000 < audio.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        audio[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440.0 * t) + 0.1 * std::sin(2 * std::numbers::pi * 2750.0 * t) +
                                      0.05 * std::sin(2 * std::numbers::pi * (200.0 + 100.0 * t) * t) + noise(engine));
    }
    return audio;
}

} // namespace velmora::tools::testing
