#pragma once

#include "tools/WeightBlobWriter.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace velmora::tools {

using Shape = std::vector<std::int64_t>;

// "tensor<fp16, [1, 80, 1, 3000]>"
[[nodiscard]] std::string tensorTypeText(const std::string& dtype, const Shape& shape);
// C "%a" form of a number, as compiled programs print float literals.
[[nodiscard]] std::string floatLiteral(double value);

// Writes one compiled ML Program folder (".mlmodelc": model.mil, weights/weight.bin,
// metadata.json) in the program(1.0) spelling with one `main` function. Every op
// parameter is spelled out as a named const, arguments sorted by name, params sorted by
// name, as the compiler prints them.
class MLProgramBuilder {
public:
    struct Value {
        std::string name;
        std::string dtype;
        Shape shape;
    };
    using Arguments = std::vector<std::pair<std::string, std::string>>;

    explicit MLProgramBuilder(std::string opset = "ios17");

    // A function input; `dtype` is the MIL name ("fp32", "fp16", "int32").
    Value input(const std::string& name, const std::string& dtype, const Shape& shape);

    // Parameter constants (deduplicated by value).
    std::string ints(const std::vector<std::int64_t>& values);
    std::string intScalar(std::int64_t value);
    std::string bools(const std::vector<bool>& values);
    std::string boolScalar(bool value);
    std::string text(const std::string& value);
    // A scalar stored in `dtype` ("fp16" rounds the value).
    Value floatScalar(const std::string& dtype, double value);

    // A weight stored as `storedType` ("fp16" or "fp32"; in the blob file from 10 elements on,
    // inline below). When `dtype` differs a cast converts it, as mixed-precision programs do.
    Value weight(const std::string& hint, const std::string& storedType, const std::string& dtype, const Shape& shape,
                 std::span<const float> values);
    // A constant of `dtype` ("fp16" or "fp32") holding values already representable in it.
    Value floatConstant(const std::string& hint, const std::string& dtype, const Shape& shape, std::span<const float> values);

    // One operation with a single result; `name` is used as is when free (outputs need
    // their exact feature name), otherwise made unique.
    Value op(const std::string& type, const std::string& name, const std::string& dtype, const Shape& shape, Arguments arguments);
    // The same value in another float dtype (no op when it already has it).
    Value cast(const Value& value, const std::string& dtype, const std::string& name = "cast");

    // Marks a value as the next function output; its name is the feature name.
    void output(const Value& value);

    struct FolderInfo {
        std::string generatedClassName;
        std::string shortDescription;
        std::map<std::string, std::string> userDefinedMetadata;
    };
    // Writes `folder` (created, replaced files). Throws std::runtime_error on I/O failure.
    void write(const std::filesystem::path& folder, const FolderInfo& info) const;

    [[nodiscard]] std::string programText() const;
    [[nodiscard]] std::string metadataText(const FolderInfo& info) const;

private:
    std::string uniqueName(const std::string& hint);
    std::string constant(const std::string& hint, const std::string& typeText, const std::string& valueText);

    std::string opset_;
    std::vector<Value> inputs_;
    std::vector<Value> outputs_;
    std::vector<std::string> statements_;
    std::map<std::string, std::string> constantsByValue_;
    std::map<std::string, int> usedNames_;
    std::map<std::string, int> histogram_;
    std::set<std::string> storedTypes_;
    WeightBlobWriter blob_;
};

} // namespace velmora::tools
