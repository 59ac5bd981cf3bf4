/*
 * Collects a program's inputs, constants, operations and outputs as it is built, then renders them
 * as model.mil, metadata.json and the weight blob. Calls that add a constant or an operation
 * append a finished line of text and return the name it defines, which the caller passes on as an
 * argument to later operations. The order of calls is therefore the order of the program, and a
 * value has to be built before it is used. Large float constants go to the blob and leave an
 * offset in the text, so both must come from the same builder. Rendering and writing change none
 * of the collected state.
 */
#include "tools/MLProgramBuilder.hpp"

#include "tools/HalfFloat.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <stdexcept>

namespace velmora::tools {

namespace {

// Compared with the number of values, not bytes: 9 values are written inline, 10 go to the blob
// file.
constexpr std::size_t inlineLimit = 10; // smaller float constants stay in the text
const char* const statementIndent = "            ";

// Serves plain integer lists as well as shapes, since both are vectors of int64. The separator
// differs by use: {1, 80} gives "1, 80" in the program text and "1 × 80" in the metadata's
// formatted type. An empty shape gives an empty string, which becomes "[]" once bracketed, the
// spelling of a scalar.
std::string shapeList(const Shape& shape, const char* separator)
{
    std::string out;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) out += separator;
        out += std::to_string(shape[i]);
    }
    return out;
}

// Appends instead of `"[" + text`: g++ 12 warns falsely (-Wrestrict) on that form.
std::string bracketed(const std::string& inner)
{
    std::string out;
    out.reserve(inner.size() + 2);
    out += '[';
    out += inner;
    out += ']';
    return out;
}

std::string nameAttribute(const std::string& name) { return "[name = tensor<string, []>(\"" + name + "\")]"; }

// Backslashes and double quotes get a backslash in front, so neither can end the literal early:
// a"b becomes "a\"b" with its outer quotes.
std::string quoted(const std::string& value)
{
    std::string out = "\"";
    for (char ch : value) {
        if (ch == '"' || ch == '\\') out += '\\';
        out += ch;
    }
    return out + "\"";
}

// Covers the dtypes that may appear as features or as the single storage type. Another one, such
// as "bool", can be used inside the program but throws here once it is an input or output.
std::string metadataDataType(const std::string& dtype)
{
    if (dtype == "fp32") return "Float32";
    if (dtype == "fp16") return "Float16";
    if (dtype == "int32") return "Int32";
    throw std::invalid_argument("No feature data type for " + dtype);
}

// "layer_norm" -> "layerNorm", as the op histogram names them.
std::string camelName(const std::string& op)
{
    std::string out;
    bool upper = false;
    for (char ch : op) {
        if (ch == '_') {
            upper = true;
            continue;
        }
        // The cast to unsigned char is needed because toupper is undefined for negative values,
        // which a plain char can hold.
        out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch;
        upper = false;
    }
    return out;
}

// Starts from 1 so that an empty shape counts as one element, which is what a scalar constant
// carries. A zero dimension gives 0.
std::int64_t elementCount(const Shape& shape)
{
    std::int64_t count = 1;
    for (auto d : shape) count *= d;
    return count;
}

} // namespace

std::string tensorTypeText(const std::string& dtype, const Shape& shape)
{
    std::string out = "tensor<";
    out += dtype;
    out += ", ";
    out += bracketed(shapeList(shape, ", "));
    out += ">";
    return out;
}

std::string floatLiteral(double value)
{
    // Infinity and NaN have no hexadecimal digits, so they are spelled as words before the number
    // is formatted.
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    if (std::isnan(value)) return "nan";
    // to_chars, unlike printf, never writes the locale's decimal comma.
    char buffer[64];
    // In hex form to_chars writes no "0x", so the prefix is added below. The sign has to come
    // before that prefix, which is why the absolute value is formatted and the sign is taken from
    // signbit: -0.5 gives "-0x1p-1", and negative zero keeps its sign as "-0x0p+0".
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::hex);
    return (std::signbit(value) ? "-0x" : "0x") + std::string(buffer, written.ptr);
}

MLProgramBuilder::MLProgramBuilder(std::string opset) : opset_(std::move(opset)) {}

// Gives the hint itself on first use and a numbered form afterwards: "cast", "cast_1", "cast_2".
// The count is kept with the hint, so a later call goes on from the last number tried. Inputs,
// constants and operations share one set of names.
std::string MLProgramBuilder::uniqueName(const std::string& hint)
{
    auto [it, fresh] = usedNames_.try_emplace(hint, 0);
    if (fresh) return hint;
    for (;;) {
        // A candidate may already be taken as a hint of its own, so the loop goes on until one is
        // free. Inserting into a std::map leaves `it` valid, which the counter relies on.
        std::string candidate = hint + "_" + std::to_string(++it->second);
        if (usedNames_.try_emplace(candidate, 0).second) return candidate;
    }
}

MLProgramBuilder::Value MLProgramBuilder::input(const std::string& name, const std::string& dtype, const Shape& shape)
{
    // An input name is part of the model's interface and must stay exact, so a taken name is an
    // error here instead of getting a suffix. Inputs are best declared first, before an operation
    // or constant can claim the name.
    if (!usedNames_.try_emplace(name, 0).second) throw std::invalid_argument("Duplicate input " + name);
    inputs_.push_back({name, dtype, shape});
    return inputs_.back();
}

// Returns the name of an equal constant if there is one, otherwise appends a new statement. The
// earlier statement stands above the current position, so reusing its name keeps definitions
// before uses. The hint counts for the first request alone; later ones get the name chosen then.
std::string MLProgramBuilder::constant(const std::string& hint, const std::string& typeText, const std::string& valueText)
{
    // The type is part of the key, so equal digits of different types stay apart. The same text is
    // the right-hand side of the statement: ints({1, 1}) gives "tensor<int32, [2]>([1, 1])".
    const std::string key = typeText + "(" + valueText + ")";
    if (auto it = constantsByValue_.find(key); it != constantsByValue_.end()) return it->second;
    const std::string name = uniqueName(hint);
    statements_.push_back(std::string(statementIndent) + typeText + " " + name + " = const()[name = tensor<string, []>(\"" + name +
                          "\"), val = " + key + "];");
    constantsByValue_.emplace(key, name);
    return name;
}

std::string MLProgramBuilder::ints(const std::vector<std::int64_t>& values)
{
    const std::string type = tensorTypeText("int32", {static_cast<std::int64_t>(values.size())});
    return constant("const_ints", type, bracketed(shapeList(values, ", ")));
}

std::string MLProgramBuilder::intScalar(std::int64_t value) { return constant("const_int", "tensor<int32, []>", std::to_string(value)); }

std::string MLProgramBuilder::bools(const std::vector<bool>& values)
{
    std::string list;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) list += ", ";
        list += values[i] ? "true" : "false";
    }
    return constant("const_bools", tensorTypeText("bool", {static_cast<std::int64_t>(values.size())}), bracketed(list));
}

std::string MLProgramBuilder::boolScalar(bool value) { return constant("const_bool", "tensor<bool, []>", value ? "true" : "false"); }

std::string MLProgramBuilder::text(const std::string& value) { return constant("const_string", "tensor<string, []>", quoted(value)); }

MLProgramBuilder::Value MLProgramBuilder::floatScalar(const std::string& dtype, double value)
{
    // Rounding comes before the text is made, so the literal is the number the dtype can hold, and
    // two inputs that round alike share one constant. With "fp16", 0.1 becomes 0.0999755859375.
    const double stored = dtype == "fp16" ? roundToHalf(value) : dtype == "fp32" ? static_cast<double>(static_cast<float>(value)) : value;
    return {constant("const_" + dtype, "tensor<" + dtype + ", []>", floatLiteral(stored)), dtype, {}};
}

MLProgramBuilder::Value MLProgramBuilder::floatConstant(const std::string& hint, const std::string& dtype, const Shape& shape,
                                                        std::span<const float> values)
{
    // Both checks come before a name is taken or the blob grows, so a refused constant leaves the
    // builder as it was. The loops below also rely on the count matching the shape.
    if (static_cast<std::int64_t>(values.size()) != elementCount(shape))
        throw std::invalid_argument("Weight " + hint + " has the wrong size");
    if (dtype != "fp16" && dtype != "fp32") throw std::invalid_argument("No stored form for " + dtype);
    const bool half = dtype == "fp16";
    const std::string type = tensorTypeText(dtype, shape);
    // Weights are not looked up by value as parameter constants are: each call writes its own
    // statement, even for equal data.
    const std::string name = uniqueName(hint);
    std::string valueText;
    if (values.size() >= inlineLimit) {
        std::uint64_t offset = 0;
        if (half) {
            std::vector<std::uint16_t> bits(values.size());
            // Widening a float to double is exact, so the value is rounded once, on the way to
            // half precision.
            for (std::size_t i = 0; i < values.size(); ++i) bits[i] = halfBitsFromDouble(values[i]);
            offset = blob_.addFloat16(bits);
        } else {
            offset = blob_.addFloat32(values);
        }
        // The path must match the place where write() puts the blob. The offset is the one the
        // blob writer returned for this array, so the text is valid with this builder's blob
        // alone.
        valueText = type + "(BLOBFILE(path = tensor<string, []>(\"@model_path/weights/weight.bin\"), offset = tensor<uint64, []>(" +
                    std::to_string(offset) + ")))";
    } else {
        auto literal = [half](float value) { return floatLiteral(half ? roundToHalf(value) : value); };
        // Nested brackets, one level per dimension.
        std::string nested;
        // Runs on across the recursion, so values are taken in row-major order with the last
        // dimension fastest: shape [2, 3] with values a to f gives [[a, b, c], [d, e, f]].
        std::size_t index = 0;
        auto emit = [&](auto&& self, std::size_t dim) -> void {
            nested += "[";
            for (std::int64_t i = 0; i < shape[dim]; ++i) {
                if (i > 0) nested += ", ";
                if (dim + 1 == shape.size()) nested += literal(values[index++]);
                else self(self, dim + 1);
            }
            nested += "]";
        };
        // A scalar has no dimension to open a bracket for, and emit would read shape[0] of an
        // empty shape.
        if (shape.empty()) nested = literal(values[0]);
        else emit(emit, 0);
        valueText = type + "(" + nested + ")";
    }
    statements_.push_back(std::string(statementIndent) + type + " " + name + " = const()[name = tensor<string, []>(\"" + name +
                          "\"), val = " + valueText + "];");
    // Feeds the storage precision in the metadata. Scalars from floatScalar are not recorded, so
    // they do not influence it.
    storedTypes_.insert(dtype);
    return {name, dtype, shape};
}

MLProgramBuilder::Value MLProgramBuilder::weight(const std::string& hint, const std::string& storedType, const std::string& dtype,
                                                 const Shape& shape, std::span<const float> values)
{
    if (storedType == dtype) return floatConstant(hint, storedType, shape, values);
    // The cast takes the plain hint and the constant a longer name, so users of the weight see the
    // hint in either case. A weight "w" stored as fp16 for fp32 use becomes constant "w_to_fp16"
    // and cast "w", if those names are free.
    return cast(floatConstant(hint + "_to_" + storedType, storedType, shape, values), dtype, hint);
}

MLProgramBuilder::Value MLProgramBuilder::op(const std::string& type, const std::string& name, const std::string& dtype, const Shape& shape,
                                             Arguments arguments)
{
    // The pairs sort by parameter name, so callers may list arguments in whatever order they like.
    std::sort(arguments.begin(), arguments.end());
    std::string args;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) args += ", ";
        args += arguments[i].first + " = " + arguments[i].second;
    }
    // The name may have gained a suffix, so callers must use the returned Value and not the name
    // they passed in.
    const std::string var = uniqueName(name);
    statements_.push_back(std::string(statementIndent) + tensorTypeText(dtype, shape) + " " + var + " = " + type + "(" + args + ")" +
                          nameAttribute(var) + ";");
    // Counted under the opset and the camel-case type, "Ios17.layerNorm" for layer_norm. Constants
    // bypass this method and are not counted.
    ++histogram_[opset_ == "ios17" ? "Ios17." + camelName(type) : opset_ + "." + camelName(type)];
    return {var, dtype, shape};
}

MLProgramBuilder::Value MLProgramBuilder::cast(const Value& value, const std::string& dtype, const std::string& name)
{
    if (value.dtype == dtype) return value;
    // text(dtype) runs while the arguments are being built, so its constant is appended before the
    // cast statement that names it.
    return op("cast", name, dtype, value.shape, {{"dtype", text(dtype)}, {"x", value.name}});
}

void MLProgramBuilder::output(const Value& value) { outputs_.push_back(value); }

std::string MLProgramBuilder::programText() const
{
    // Sorts a copy: the parameters are printed by name, while the metadata's input schema keeps
    // the order of declaration. Outputs keep the order in which they were marked in both places.
    std::vector<Value> sorted = inputs_;
    std::sort(sorted.begin(), sorted.end(), [](const Value& a, const Value& b) { return a.name < b.name; });
    std::string params;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (i > 0) params += ", ";
        params += tensorTypeText(sorted[i].dtype, sorted[i].shape) + " " + sorted[i].name;
    }
    std::string outs;
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
        if (i > 0) outs += ", ";
        outs += outputs_[i].name;
    }

    std::string text = "program(1.0)\n"
                       "[buildInfo = dict<tensor<string, []>, tensor<string, []>>({{\"velmora-model-generator\", \"1\"}})]\n"
                       "{\n";
    text += "    func main<" + opset_ + ">(" + params + ") {\n";
    for (const auto& statement : statements_) text += statement + "\n";
    text += "        } -> (" + outs + ");\n}\n";
    return text;
}

std::string MLProgramBuilder::metadataText(const FolderInfo& info) const
{
    using nlohmann::json;
    auto schema = [](const std::vector<Value>& values) {
        json list = json::array();
        for (const auto& v : values) {
            list.push_back({{"name", v.name},
                            {"type", "MultiArray"},
                            {"dataType", metadataDataType(v.dtype)},
                            {"shape", bracketed(shapeList(v.shape, ", "))},
                            {"formattedType", "MultiArray (" + metadataDataType(v.dtype) + " " + shapeList(v.shape, " \u00d7 ") + ")"},
                            {"hasShapeFlexibility", "0"},
                            {"isOptional", "0"},
                            {"shortDescription", ""}});
        }
        return list;
    };
    json histogram = json::object();
    // Counts go in as JSON numbers, unlike many of the other fields, which hold numbers as
    // strings.
    for (const auto& [op, count] : histogram_) histogram[op] = count;
    json userDefined = json::object();
    for (const auto& [key, value] : info.userDefinedMetadata) userDefined[key] = value;
    // What the constants were written as.
    std::string storage = storedTypes_.size() == 1 ? metadataDataType(*storedTypes_.begin()) : "Float16";
    // With exactly one recorded type that type is named, with both the result is the mixed form,
    // and a program without float constants keeps the "Float16" default.
    if (storedTypes_.size() > 1) storage = "Mixed (Float16, Float32)";
    json model = {{"metadataOutputVersion", "3.0"},
                  {"specificationVersion", 8},
                  {"modelType", {{"name", "MLModelType_mlProgram"}}},
                  {"computePrecision", "Mixed (Float16, Float32, Int32)"},
                  {"storagePrecision", storage},
                  {"isUpdatable", "0"},
                  {"availability", {{"macOS", "14.0"}, {"iOS", "17.0"}, {"tvOS", "17.0"}, {"watchOS", "10.0"}, {"visionOS", "1.0"}}},
                  {"inputSchema", schema(inputs_)},
                  {"outputSchema", schema(outputs_)},
                  {"userDefinedMetadata", userDefined},
                  {"generatedClassName", info.generatedClassName},
                  {"shortDescription", info.shortDescription},
                  {"method", "predict"},
                  {"modelParameters", json::array()},
                  {"mlProgramOperationTypeHistogram", histogram}};
    // The file holds a list with one entry, the model; readers have to take element 0.
    return json::array({model}).dump(2) + "\n";
}

void MLProgramBuilder::write(const std::filesystem::path& folder, const FolderInfo& info) const
{
    namespace fs = std::filesystem;
    // Creates the outer folder along with "weights" and accepts folders that already exist. It
    // must come first, since opening a file does not create its parent.
    fs::create_directories(folder / "weights");
    auto writeText = [](const fs::path& file, const std::string& content) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("Cannot create " + file.string());
        out << content;
        if (!out) throw std::runtime_error("Cannot write " + file.string());
    };
    writeText(folder / "model.mil", programText());
    writeText(folder / "metadata.json", metadataText(info));
    blob_.write(folder / "weights" / "weight.bin");
}

} // namespace velmora::tools
