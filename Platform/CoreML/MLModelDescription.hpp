#pragma once

#include "Platform/CoreML/MLFeatureValue.hpp"
#include "Platform/CoreML/MLMultiArrayDataType.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::coreml {

// Allowed sizes of a flexible dimension.
struct MLDimensionRange {
    std::int64_t lowerBound = 0;
    // -1: unbounded.
    std::int64_t upperBound = 0;
    friend bool operator==(const MLDimensionRange&, const MLDimensionRange&) = default;
};

struct MLMultiArrayShapeConstraint {
    enum class Type { unspecified, enumerated, range };
    Type type = Type::unspecified;
    // One range per dimension for `range`.
    std::vector<MLDimensionRange> sizeRangeForDimension;
    // The allowed shapes for `enumerated`.
    std::vector<std::vector<std::int64_t>> enumeratedShapes;
    friend bool operator==(const MLMultiArrayShapeConstraint&, const MLMultiArrayShapeConstraint&) = default;
};

struct MLMultiArrayConstraint {
    // The default shape; flexible dimensions hold their default size.
    std::vector<std::int64_t> shape;
    MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;
    MLMultiArrayShapeConstraint shapeConstraint;
    friend bool operator==(const MLMultiArrayConstraint&, const MLMultiArrayConstraint&) = default;
};

struct MLFeatureDescription {
    std::string name;
    MLFeatureType type = MLFeatureType::invalid;
    bool isOptional = false;
    std::optional<MLMultiArrayConstraint> multiArrayConstraint;
    friend bool operator==(const MLFeatureDescription&, const MLFeatureDescription&) = default;
};

struct MLModelDescription {
    std::map<std::string, MLFeatureDescription> inputDescriptionsByName;
    std::map<std::string, MLFeatureDescription> outputDescriptionsByName;
    // States (type `state`, multi-array constraint of the stored tensor).
    std::map<std::string, MLFeatureDescription> stateDescriptionsByName;
    // Feature names in the model's own order (metadata order when known).
    std::vector<std::string> inputNames;
    std::vector<std::string> outputNames;
    // Free-form metadata of the model folder ("author", "version", "specificationVersion", ...).
    std::map<std::string, std::string> metadata;
};

} // namespace platform::coreml
