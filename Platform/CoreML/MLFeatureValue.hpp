#pragma once

#include "Platform/CoreML/MLMultiArray.hpp"

#include <optional>

namespace platform::coreml {

// Kinds of model features. Only multi-arrays flow through this runtime; the other kinds
// exist so descriptions can tell a caller that a feature is something else.
enum class MLFeatureType { invalid, int64, doubleValue, string, image, multiArray, dictionary, sequence, state };

// One named value handed to or returned from a prediction.
class MLFeatureValue {
public:
    MLFeatureValue() = default;
    explicit MLFeatureValue(MLMultiArray array) : multiArray_(std::move(array)) {}

    [[nodiscard]] MLFeatureType type() const noexcept
    {
        return multiArray_ ? MLFeatureType::multiArray : MLFeatureType::invalid;
    }
    // The array (shared, not copied), or absent when the value is not a multi-array.
    [[nodiscard]] const std::optional<MLMultiArray>& multiArrayValue() const noexcept { return multiArray_; }

private:
    std::optional<MLMultiArray> multiArray_;
};

} // namespace platform::coreml
