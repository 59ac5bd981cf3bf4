/*
 * Loads a compiled ML Program folder and runs predictions on it. Loading reads the program text
 * and the optional metadata, builds an executable, checks the two against each other and derives a
 * description for each input, output and state. A prediction turns the caller's arrays into
 * runtime tensors, borrowing their elements where the types allow, runs the executable and copies
 * the results into new arrays. State passes through an adapter that reads and writes the caller's
 * buffers by name. Errors of the runtime and of file reading are turned into MLModelError on the
 * way out.
 */
#include "Platform/CoreML/MLModel.hpp"

#include "Platform/CoreML/MLModelError.hpp"
#include "Platform/CoreML/Runtime/Executable.hpp"
#include "Platform/CoreML/Runtime/MILParser.hpp"
#include "Platform/CoreML/Runtime/ModelMetadata.hpp"
#include "Platform/CoreML/Runtime/ParallelFor.hpp"
#include "Platform/CoreML/Runtime/RuntimeError.hpp"
#include "Platform/CoreML/Runtime/VectorMath.hpp"
#include "Platform/Foundation/CancellationError.hpp"
#include "Platform/Foundation/RegularFile.hpp"
#include "Platform/Foundation/RegularFileError.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace platform::coreml {

namespace {

namespace fs = std::filesystem;
using runtime::DataType;
using runtime::Shape;
using runtime::StorageKind;
using runtime::Tensor;

// Gives the array element type for a runtime type. The empty result for other types is what makes
// describe() refuse a feature at load, so a loaded model has only ports with an array equivalent.
std::optional<MLMultiArrayDataType> ioDataType(DataType type)
{
    switch (type) {
    case DataType::fp16: return MLMultiArrayDataType::float16;
    case DataType::fp32: return MLMultiArrayDataType::float32;
    case DataType::fp64: return MLMultiArrayDataType::float64;
    case DataType::int32: return MLMultiArrayDataType::int32;
    case DataType::int8: return MLMultiArrayDataType::int8;
    default: return std::nullopt;
    }
}

// Largest model.mil or metadata.json read: a converted large speech model's program text is a
// few megabytes, so this bounds only what a hostile folder could make a load hold.
constexpr std::size_t kMaxTextBytes = std::size_t{256} << 20;

// Reads a whole text file and maps each kind of read failure to a model error. An unreadable file
// leaves the switch by break, so that the final throw can add the system's own message.
std::string readText(const fs::path& path)
{
    try {
        return readRegularFile(path, kMaxTextBytes);
    } catch (const RegularFileError& e) {
        switch (e.kind()) {
        case RegularFileError::Case::notRegular: throw MLModelError::io(path, "not a regular file");
        case RegularFileError::Case::tooLarge:
            throw MLModelError::invalidModel(path, 0, "file is larger than " + std::to_string(kMaxTextBytes >> 20) + " MB");
        case RegularFileError::Case::unreadable: break;
        }
        throw MLModelError::io(path, "cannot read file: " + e.code().message());
    }
}

constexpr std::int64_t kConversionGrain = 1 << 18;

// A prediction's input, read in place where its element type allows (key/value caches are
// megabytes per prediction; half-precision ones stay half precision, and kernels widen only
// the parts they use). `copy` for values that may change during the prediction (states).
Tensor tensorFromArray(const MLMultiArray& array, DataType type, bool copy = false)
{
    const Shape shape(array.shape().begin(), array.shape().end());
    // A float16 array can be borrowed for any type stored as f32, with the flag telling the tensor
    // that its elements are still halves.
    const bool half = storageKind(type) == StorageKind::f32 && array.dataType() == MLMultiArrayDataType::float16;
    // Wider numbers for an fp16 input are rounded to half precision below, as the model
    // would see them.
    const bool direct =
        (storageKind(type) == StorageKind::f32 && type != DataType::fp16 && array.dataType() == MLMultiArrayDataType::float32) ||
        (storageKind(type) == StorageKind::i32 && array.dataType() == MLMultiArrayDataType::int32);
    if (half || direct) {
        // The borrowed tensor reads the caller's own elements, so a later change to the array
        // would show in it. The clone cuts that tie for values that may be overwritten during the
        // run.
        const Tensor t = Tensor::borrowed(type, shape, array.sharedElements(), half);
        return copy ? t.clone() : t;
    }
    Tensor t = Tensor::allocate(type, shape);
    const std::size_t n = array.count();
    if (t.kind() == StorageKind::f32) {
        float* out = t.f();
        switch (array.dataType()) {
        case MLMultiArrayDataType::float32:
            // Only an fp16 port gets here with a float32 array, since other f32 types borrowed it
            // above; the copied values are rounded below. The n > 0 test keeps memcpy from getting
            // a null pointer for an empty array.
            if (n > 0) std::memcpy(out, array.dataPointer(), n * 4);
            break;
        default:
            for (std::size_t k = 0; k < n; ++k) out[k] = static_cast<float>(array.value(k));
            break;
        }
        // The tensor keeps 32-bit floats but must hold only values that half precision can
        // express: 0.1 becomes 0.0999755859375.
        if (type == DataType::fp16) {
            runtime::parallelFor(static_cast<std::int64_t>(n), kConversionGrain,
                                 [&](std::int64_t begin, std::int64_t end) { runtime::vectormath::roundToHalf(out + begin, end - begin); });
        }
    } else {
        std::int32_t* out = t.i();
        if (array.dataType() == MLMultiArrayDataType::int32) {
            if (n > 0) std::memcpy(out, array.dataPointer(), n * 4);
        } else {
            for (std::size_t k = 0; k < n; ++k) {
                const double v = array.value(k);
                // Written as a negated range test so that NaN, which fails both comparisons, is
                // refused as well. The cast below is then always defined; it drops fractions, so
                // 2.7 becomes 2.
                if (!(v >= -2147483648.0 && v <= 2147483647.0)) throw MLModelError::featureType("integer input value out of range");
                out[k] = static_cast<std::int32_t>(v);
            }
        }
    }
    return t;
}

// Copies a tensor into an existing array, converting to the array's element type. The count comes
// from the array, so the tensor must hold at least as many elements; both callers see to it, one
// by creating the array from the tensor's shape and the other by comparing shapes first.
void writeArray(const Tensor& t, MLMultiArray& array)
{
    const std::size_t n = array.count();
    if (t.kind() == StorageKind::f32) {
        const float* p = t.f();
        switch (array.dataType()) {
        case MLMultiArrayDataType::float32:
            if (n > 0) std::memcpy(array.dataPointer(), p, n * 4);
            break;
        case MLMultiArrayDataType::float16: {
            auto* out = static_cast<std::uint16_t*>(array.dataPointer());
            // Each range writes only its own part of the output, so the ranges can be converted
            // independently of each other.
            runtime::parallelFor(static_cast<std::int64_t>(n), kConversionGrain, [&](std::int64_t begin, std::int64_t end) {
                runtime::vectormath::narrowToHalves(p + begin, out + begin, end - begin);
            });
            break;
        }
        default:
            for (std::size_t k = 0; k < n; ++k) array.setValue(k, p[k]);
            break;
        }
    } else {
        const std::int32_t* p = t.i();
        if (array.dataType() == MLMultiArrayDataType::int32) {
            if (n > 0) std::memcpy(array.dataPointer(), p, n * 4);
        } else {
            for (std::size_t k = 0; k < n; ++k) array.setValue(k, p[k]);
        }
    }
}

// Builds a new array with the tensor's shape, so the result does not depend on the tensor's
// memory. The fallback by storage kind covers types without an array equivalent, which describe()
// has already refused for a model's ports.
MLMultiArray arrayFromTensor(const Tensor& t, DataType type)
{
    const MLMultiArrayDataType arrayType =
        ioDataType(type).value_or(t.kind() == StorageKind::f32 ? MLMultiArrayDataType::float32 : MLMultiArrayDataType::int32);
    MLMultiArray array(std::vector<std::int64_t>(t.shape().begin(), t.shape().end()), arrayType);
    writeArray(t, array);
    return array;
}

// Lets the executable read and write the caller's state during a run. It keeps only a reference to
// the state, so it must not outlive it; predict() creates one for a single run.
class StateAdapter : public runtime::StateStore {
public:
    StateAdapter(MLState& state, std::map<std::string, DataType> types) : state_(state), types_(std::move(types)) {}

    [[nodiscard]] Tensor read(const std::string& name) const override
    {
        Tensor t;
        // Asks for a copy, because a later write to the same state changes the buffer in place and
        // would otherwise alter a tensor already read.
        state_.withMultiArray(name, [&](MLMultiArray& array) { t = tensorFromArray(array, types_.at(name), true); });
        return t;
    }
    void write(const std::string& name, const Tensor& value) override
    {
        state_.withMultiArray(name, [&](MLMultiArray& array) {
            // The shape must match exactly: writeArray takes its element count from the array and
            // does not look at the value's size.
            if (std::vector<std::int64_t>(value.shape().begin(), value.shape().end()) != array.shape()) {
                throw runtime::OpError("state '" + name + "' written with shape " + runtime::shapeText(value.shape()));
            }
            writeArray(value, array);
        });
    }

private:
    MLState& state_;
    std::map<std::string, DataType> types_;
};

bool isPackage(const fs::path& folder)
{
    return folder.extension() == ".mlpackage" || fs::exists(folder / "Manifest.json") ||
           fs::exists(folder / "Data" / "com.apple.CoreML" / "model.mlmodel") || folder.extension() == ".mlmodel";
}

// Combines what the program says about a port with what the metadata says. The program decides the
// element type, and the metadata must agree with it; the metadata may add optionality, a default
// shape and the allowed shapes. With no schema the description comes from the program alone.
MLFeatureDescription describe(const runtime::Executable::Port& port, const runtime::FeatureSchema* schema, const fs::path& metadataFile,
                              bool isState)
{
    const auto dataType = ioDataType(port.type.dataType);
    if (!dataType) {
        throw MLModelError::invalidModel(metadataFile.parent_path() / "model.mil", 0,
                                         "feature '" + port.name + "' has type " + std::string(runtime::name(port.type.dataType)) +
                                             ", which cannot be a multi-array");
    }
    MLFeatureDescription description;
    description.name = port.name;
    description.type = isState ? MLFeatureType::state : MLFeatureType::multiArray;
    MLMultiArrayConstraint constraint;
    constraint.dataType = *dataType;
    const auto& dims = port.type.dims;
    if (schema != nullptr) {
        description.isOptional = schema->isOptional;
        if (!schema->dataType.empty()) {
            const auto declared = dataTypeFromName(schema->dataType);
            if (!declared || *declared != *dataType) {
                throw MLModelError::invalidModel(metadataFile, 0,
                                                 "feature '" + port.name + "' is " + schema->dataType + " in metadata.json but " +
                                                     std::string(runtime::name(port.type.dataType)) + " in model.mil");
            }
        }
        if (schema->shape) {
            bool fits = schema->shape->size() == dims.size();
            // A dimension the program leaves open matches any size. For a program shape of [?,
            // 80], a metadata shape of [1, 80] fits, while [1, 64] or a shape of another rank does
            // not.
            for (std::size_t k = 0; fits && k < dims.size(); ++k) fits = !dims[k] || *dims[k] == (*schema->shape)[k];
            if (!fits) {
                throw MLModelError::invalidModel(metadataFile, 0,
                                                 "feature '" + port.name + "' has shape " + runtime::shapeText(*schema->shape) +
                                                     " in metadata.json but " + port.type.text() + " in model.mil");
            }
            constraint.shape = std::vector<std::int64_t>(schema->shape->begin(), schema->shape->end());
        }
        // Ranges count only when there is one for each dimension of the program's shape; otherwise
        // the enumerated shapes are considered.
        if (schema->shapeRange.size() == dims.size() && !schema->shapeRange.empty()) {
            constraint.shapeConstraint.type = MLMultiArrayShapeConstraint::Type::range;
            for (const auto& r : schema->shapeRange)
                constraint.shapeConstraint.sizeRangeForDimension.push_back({r.lowerBound, r.upperBound});
        } else if (!schema->enumeratedShapes.empty()) {
            constraint.shapeConstraint.type = MLMultiArrayShapeConstraint::Type::enumerated;
            for (const auto& s : schema->enumeratedShapes) constraint.shapeConstraint.enumeratedShapes.emplace_back(s.begin(), s.end());
        }
    }
    // Picks a default shape when the metadata gave none, from the most to the least certain
    // source: the program's fixed sizes, the shape resolved by the executable, the lower bounds of
    // the ranges, and last the program's sizes with 1 for each open one. A scalar has no
    // dimensions and keeps its empty shape.
    if (constraint.shape.empty() && !dims.empty()) {
        const std::optional<Shape>& resolved = port.resolvedShape;
        bool known = true;
        for (const auto& d : dims) known = known && d.has_value();
        if (known) {
            for (const auto& d : dims) constraint.shape.push_back(*d);
        } else if (resolved) {
            constraint.shape.assign(resolved->begin(), resolved->end());
        } else if (!constraint.shapeConstraint.sizeRangeForDimension.empty()) {
            for (const auto& r : constraint.shapeConstraint.sizeRangeForDimension) constraint.shape.push_back(r.lowerBound);
        } else {
            for (const auto& d : dims) constraint.shape.push_back(d ? *d : 1);
        }
    }
    bool flexible = false;
    for (const auto& d : dims) flexible = flexible || !d.has_value();
    // Open dimensions without declared limits still need a range. [?, 80] becomes 1...-1 and
    // 80...80, where an upper bound of -1 means no limit; predict() tests for that before
    // comparing.
    if (flexible && constraint.shapeConstraint.type == MLMultiArrayShapeConstraint::Type::unspecified) {
        constraint.shapeConstraint.type = MLMultiArrayShapeConstraint::Type::range;
        for (const auto& d : dims)
            constraint.shapeConstraint.sizeRangeForDimension.push_back(d ? MLDimensionRange{*d, *d} : MLDimensionRange{1, -1});
    }
    description.multiArrayConstraint = constraint;
    return description;
}

} // namespace

std::shared_ptr<MLModel> MLModel::load(const std::filesystem::path& folder, MLComputeUnits computeUnits)
{
    // Comes before the folder check because a .mlmodel is normally a single file, which would
    // otherwise be reported as a missing folder.
    if (isPackage(folder)) {
        throw MLModelError::unsupportedModel(folder, "this is an uncompiled .mlpackage; only compiled .mlmodelc folders run here");
    }
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) throw MLModelError::io(folder, "model folder not found");
    const fs::path programFile = folder / "model.mil";
    if (!fs::exists(programFile, ec)) {
        // These entries mark the older compiled format, so the caller learns that the kind of
        // model is the problem and not a lost file.
        if (fs::exists(folder / "model.espresso.net", ec) || fs::exists(folder / "model" / "coremldata.bin", ec) ||
            fs::exists(folder / "neural_network_optionals", ec)) {
            throw MLModelError::unsupportedModel(folder, "this is a compiled neural-network model; only ML Program models run here");
        }
        throw MLModelError::io(programFile, "model.mil not found");
    }
    const std::string text = readText(programFile);

    runtime::ModelMetadata metadata;
    const fs::path metadataFile = folder / "metadata.json";
    // The metadata is optional. Without it the lists stay empty and the descriptions below come
    // from the program alone.
    if (fs::exists(metadataFile, ec)) {
        try {
            metadata = runtime::parseMetadata(readText(metadataFile));
        } catch (const std::runtime_error& e) {
            // An MLModelError from readText already carries its path and cause, so it passes
            // unchanged; other runtime errors come from parsing and are tied to the metadata file
            // here.
            if (dynamic_cast<const MLModelError*>(&e) != nullptr) throw;
            throw MLModelError::invalidModel(metadataFile, 0, e.what());
        }
    }

    runtime::Program program;
    try {
        program = runtime::parseProgram(text);
    } catch (const runtime::ParseError& e) {
        throw MLModelError::invalidModel(programFile, e.line(), e.what());
    }

    runtime::Executable::Options options;
    options.folder = folder;
    options.programFile = programFile;
    options.functionName = metadata.defaultFunctionName;
    for (const auto& input : metadata.inputs) {
        // Inputs with a declared shape hand it to the build as their default, by name; the others
        // get no entry.
        if (input.shape) options.defaultShapes[input.name] = *input.shape;
    }
    std::shared_ptr<MLModel> model(new MLModel());
    model->folder_ = folder;
    model->computeUnits_ = computeUnits;
    try {
        model->executable_ = runtime::Executable::build(program, options);
    } catch (const runtime::RuntimeError& e) {
        throw MLModelError::fromRuntime(e);
    } catch (const std::bad_alloc&) {
        throw MLModelError::invalidModel(programFile, 0, "out of memory while loading the program");
    }
    const auto& exe = *model->executable_;

    auto findSchema = [](const std::vector<runtime::FeatureSchema>& list, const std::string& name) -> const runtime::FeatureSchema* {
        for (const auto& s : list) {
            if (s.name == name) return &s;
        }
        return nullptr;
    };
    auto hasPort = [](const std::vector<runtime::Executable::Port>& ports, const std::string& name) {
        for (const auto& p : ports) {
            if (p.name == name) return true;
        }
        return false;
    };
    // The check runs one way: a name in the metadata that the program lacks is an error, while a
    // port the metadata does not mention is accepted and described from the program.
    for (const auto& s : metadata.inputs) {
        if (!hasPort(exe.inputs(), s.name)) {
            throw MLModelError::invalidModel(metadataFile, 0,
                                             "metadata.json describes input '" + s.name + "' that model.mil does not have");
        }
    }
    for (const auto& s : metadata.outputs) {
        if (!hasPort(exe.outputs(), s.name)) {
            throw MLModelError::invalidModel(metadataFile, 0,
                                             "metadata.json describes output '" + s.name + "' that model.mil does not have");
        }
    }

    MLModelDescription& d = model->description_;
    for (const auto& port : exe.inputs())
        d.inputDescriptionsByName[port.name] = describe(port, findSchema(metadata.inputs, port.name), metadataFile, false);
    for (const auto& port : exe.outputs())
        d.outputDescriptionsByName[port.name] = describe(port, findSchema(metadata.outputs, port.name), metadataFile, false);
    for (const auto& port : exe.states())
        d.stateDescriptionsByName[port.name] = describe(port, findSchema(metadata.states, port.name), metadataFile, true);
    // Names keep the metadata's order, and ports it does not mention follow in the program's
    // order. With b, a in the metadata and a, b, c in the program, the list is b, a, c. Outputs
    // are ordered the same way.
    for (const auto& s : metadata.inputs) d.inputNames.push_back(s.name);
    for (const auto& port : exe.inputs()) {
        if (findSchema(metadata.inputs, port.name) == nullptr) d.inputNames.push_back(port.name);
    }
    for (const auto& s : metadata.outputs) d.outputNames.push_back(s.name);
    for (const auto& port : exe.outputs()) {
        if (findSchema(metadata.outputs, port.name) == nullptr) d.outputNames.push_back(port.name);
    }
    d.metadata = metadata.fields;
    return model;
}

std::shared_ptr<MLFeatureProvider> MLModel::prediction(const MLFeatureProvider& input, const MLPredictionOptions&,
                                                       std::stop_token stop) const
{
    return run(input, nullptr, std::move(stop));
}

// The state is updated in place through the adapter, so passing the same object to the next call
// continues from where this one ended.
std::shared_ptr<MLFeatureProvider> MLModel::prediction(const MLFeatureProvider& input, MLState& state, const MLPredictionOptions&,
                                                       std::stop_token stop) const
{
    return run(input, &state, std::move(stop));
}

std::shared_ptr<MLFeatureProvider> MLModel::run(const MLFeatureProvider& input, MLState* state, std::stop_token stop) const
{
    // The runtime turns what the budget does not catch into errors naming the operation; this
    // catches the rest (the caller's inputs converted, the outputs copied out).
    try {
        return predict(input, state, std::move(stop));
    } catch (const std::bad_alloc&) {
        throw MLModelError::predictionFailed("out of memory");
    }
}

// Converts the inputs, runs the executable and copies the outputs out. Memory failures are left to
// run(), which wraps this call.
std::shared_ptr<MLFeatureProvider> MLModel::predict(const MLFeatureProvider& input, MLState* state, std::stop_token stop) const
{
    platform::CancellationError::throwIfRequested(stop);
    // Declared before the tensor maps so that it is destroyed after them, and the tensors are
    // released while the scope is still open.
    const runtime::BufferPool::Scope pool(executable_->bufferPool());
    std::map<std::string, Tensor> inputs;
    for (const auto& port : executable_->inputs()) {
        const auto value = input.featureValue(port.name);
        if (!value || !value->multiArrayValue()) throw MLModelError::featureType("missing multi-array input '" + port.name + "'");
        // This refers into value, which lives for one pass of the loop. A tensor that borrows
        // takes the array's shared elements, not this reference.
        const MLMultiArray& array = *value->multiArrayValue();
        const auto& description = description_.inputDescriptionsByName.at(port.name);
        const auto& constraint = *description.multiArrayConstraint;
        // Only ranges of the same rank as the array are checked here. With a range of 1...3000 a
        // size of 3001 is refused, while a negative upper bound lets any size from the lower bound
        // up through.
        if (constraint.shapeConstraint.type == MLMultiArrayShapeConstraint::Type::range &&
            constraint.shapeConstraint.sizeRangeForDimension.size() == array.shape().size()) {
            for (std::size_t k = 0; k < array.shape().size(); ++k) {
                const auto& r = constraint.shapeConstraint.sizeRangeForDimension[k];
                const auto size = array.shape()[k];
                if (size < r.lowerBound || (r.upperBound >= 0 && size > r.upperBound)) {
                    throw MLModelError::featureType("input '" + port.name + "' dimension " + std::to_string(k) + " is " +
                                                    std::to_string(size) + ", outside " + std::to_string(r.lowerBound) + "..." +
                                                    std::to_string(r.upperBound));
                }
            }
        }
        inputs[port.name] = tensorFromArray(array, port.type.dataType);
    }
    std::map<std::string, Tensor> outputs;
    try {
        if (state != nullptr) {
            std::map<std::string, DataType> types;
            // The adapter needs each state's program type, because the array's own element type
            // does not tell whether values must be rounded to half precision.
            for (const auto& port : executable_->states()) types[port.name] = port.type.dataType;
            StateAdapter adapter(*state, std::move(types));
            outputs = executable_->run(inputs, &adapter, stop);
        } else {
            outputs = executable_->run(inputs, nullptr, stop);
        }
    } catch (const runtime::RuntimeError& e) {
        throw MLModelError::fromRuntime(e);
    }
    std::map<std::string, MLFeatureValue> values;
    // Each result is copied into an array of the port's declared type, so what the caller receives
    // holds no pooled tensor.
    for (const auto& port : executable_->outputs())
        values.emplace(port.name, MLFeatureValue(arrayFromTensor(outputs.at(port.name), port.type.dataType)));
    return std::make_shared<MLDictionaryFeatureProvider>(std::move(values));
}

// The limit is passed on without naming a model, so it belongs to the runtime and not to one
// loaded model.
void MLModel::setMaximumThreadCount(int n) { runtime::setThreadLimit(n); }

int MLModel::maximumThreadCount() { return runtime::threadLimit(); }

// Allocates a separate set of buffers on each call, so two sequences can use one model without
// mixing their state.
std::unique_ptr<MLState> MLModel::makeState() const
{
    std::map<std::string, MLMultiArray> buffers;
    for (const auto& port : executable_->states()) {
        std::vector<std::int64_t> shape;
        // An open dimension is given size 1, so [1, ?, 64] becomes [1, 1, 64]. The size matters
        // later, since StateAdapter::write accepts only values of exactly this shape.
        for (const auto& d : port.type.dims) shape.push_back(d ? *d : 1);
        buffers.emplace(port.name, MLMultiArray(shape, ioDataType(port.type.dataType).value_or(MLMultiArrayDataType::float16)));
    }
    return std::make_unique<MLState>(std::move(buffers));
}

} // namespace platform::coreml
