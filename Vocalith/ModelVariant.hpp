#pragma once

#include <array>
#include <string>

namespace vocalith {

// The Whisper model sizes the engine knows.
enum class ModelVariant { tiny, tinyEn, base, baseEn, small, smallEn, medium, mediumEn, large, largev2, largev3 };

inline constexpr std::array<ModelVariant, 11> modelVariantAllCases = {
    ModelVariant::tiny,     ModelVariant::tinyEn, ModelVariant::base,    ModelVariant::baseEn,
    ModelVariant::small,    ModelVariant::smallEn, ModelVariant::medium, ModelVariant::mediumEn,
    ModelVariant::large,    ModelVariant::largev2, ModelVariant::largev3,
};

// "tiny", "tiny.en", ..., "large-v2", "large-v3".
std::string description(ModelVariant variant);
// False only for the English-only ".en" variants.
bool isMultilingual(ModelVariant variant);

} // namespace vocalith
