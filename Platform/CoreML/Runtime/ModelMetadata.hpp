#pragma once

#include "Platform/CoreML/Runtime/Tensor.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::coreml::runtime {

// Allowed sizes of a flexible dimension.
struct DimensionRange {
    std::int64_t lowerBound = 0;
    // -1: unbounded.
    std::int64_t upperBound = 0;
};

// One entry of an input, output or state schema in metadata.json.
struct FeatureSchema {
    std::string name;
    std::string type;
    std::string dataType;
    std::optional<Shape> shape;
    bool hasShapeFlexibility = false;
    std::vector<DimensionRange> shapeRange;
    std::vector<Shape> enumeratedShapes;
    bool isOptional = false;
};

// What this runtime reads from metadata.json.
struct ModelMetadata {
    std::vector<FeatureSchema> inputs;
    std::vector<FeatureSchema> outputs;
    std::vector<FeatureSchema> states;
    std::string defaultFunctionName;
    // Top-level string or number fields ("specificationVersion", "author", "version", ...)
    // and "userDefinedMetadata" entries prefixed with "userDefined.".
    std::map<std::string, std::string> fields;
};

// Throws std::runtime_error with the reason for malformed JSON or schema entries.
[[nodiscard]] ModelMetadata parseMetadata(const std::string& jsonText);

} // namespace platform::coreml::runtime
