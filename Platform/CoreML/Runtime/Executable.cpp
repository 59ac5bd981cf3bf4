#include "Platform/CoreML/Runtime/Executable.hpp"

#include "Platform/CoreML/Float16.hpp"
#include "Platform/CoreML/MLModelError.hpp"
#include "Platform/CoreML/Runtime/BlobFile.hpp"
#include "Platform/CoreML/Runtime/FusedElementwise.hpp"
#include "Platform/CoreML/Runtime/Kernels.hpp"
#include "Platform/CoreML/Runtime/ParallelFor.hpp"
#include "Platform/CoreML/Runtime/VectorMath.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cctype>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <unordered_map>

namespace platform::coreml::runtime {

namespace {

// Whether two byte ranges are equal, compared on all threads: a decoder's encoder output is
// compared with the previous step's at every step (2.3 MB, over 100 us on one core).
bool equalBytes(const std::byte* a, const std::byte* b, std::size_t size)
{
    constexpr std::int64_t kPiece = 64 << 10;
    const auto pieces = static_cast<std::int64_t>((size + kPiece - 1) / kPiece);
    std::atomic<bool> differ{false};
    parallelFor(pieces, 1, [&](std::int64_t first, std::int64_t last) {
        for (std::int64_t p = first; p < last && !differ.load(std::memory_order_relaxed); ++p) {
            const auto begin = static_cast<std::size_t>(p * kPiece);
            if (std::memcmp(a + begin, b + begin, std::min<std::size_t>(kPiece, size - begin)) != 0) differ.store(true, std::memory_order_relaxed);
        }
    });
    return !differ.load();
}

} // namespace

std::optional<int> iosVersionOfOpset(const std::string& opset)
{
    std::string lower;
    for (const char c : opset) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto number = [](const std::string& digits) -> std::optional<int> {
        if (digits.empty() || digits.size() > 3) return std::nullopt;
        for (const char c : digits) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        }
        return std::stoi(digits);
    };
    if (lower.rfind("ios", 0) == 0) {
        const auto v = number(lower.substr(3));
        if (v && *v >= 15) return v;
        return std::nullopt;
    }
    if (lower.rfind("coreml", 0) == 0) {
        const auto v = number(lower.substr(6));
        if (!v || *v < 5) return std::nullopt;
        return *v >= 9 ? 26 : *v + 10;
    }
    return std::nullopt;
}

namespace {

// Smallest kept fp16 result stored as half-precision bits.
constexpr std::int64_t kHalfKeptElements = std::int64_t{1} << 16;
bool isHeavyOp(const std::string& type)
{
    return type == "conv" || type == "conv_transpose" || type == "matmul" || type == "linear" || type == "einsum";
}

bool isStatefulOp(const std::string& type) { return type == "read_state" || type == "write_state"; }

// Shape-only stand-in for states during the load-time check.
class ShapeOnlyStates : public StateStore {
public:
    explicit ShapeOnlyStates(std::map<std::string, Tensor> states) : states_(std::move(states)) {}
    [[nodiscard]] Tensor read(const std::string& name) const override
    {
        const auto it = states_.find(name);
        if (it == states_.end()) throw OpError("'" + name + "' is not a state");
        return it->second;
    }
    void write(const std::string& name, const Tensor&) override
    {
        if (states_.find(name) == states_.end()) throw OpError("'" + name + "' is not a state");
    }

private:
    std::map<std::string, Tensor> states_;
};

Shape concreteShape(const ValueType& type, const std::map<std::string, Shape>& defaults, const std::string& name)
{
    const auto it = defaults.find(name);
    if (it != defaults.end() && it->second.size() == type.dims.size()) return it->second;
    Shape shape;
    for (const auto& d : type.dims) shape.push_back(d ? *d : 1);
    return shape;
}

std::filesystem::path resolveBlobPath(const std::filesystem::path& folder, const std::string& path)
{
    static const std::string prefix = "@model_path/";
    if (path.rfind(prefix, 0) != 0) throw BlobError("weight path '" + path + "' does not start with @model_path/");
    const std::filesystem::path relative = std::filesystem::path(path.substr(prefix.size())).lexically_normal();
    if (relative.empty() || relative.is_absolute() || *relative.begin() == "..") {
        throw BlobError("weight path '" + path + "' leaves the model folder");
    }
    return folder / relative;
}

} // namespace

std::shared_ptr<const Executable> Executable::build(const Program& program, const Options& options)
{
    const auto& file = options.programFile;
    const Function* fn = nullptr;
    const std::string wanted = options.functionName.empty() ? "main" : options.functionName;
    for (const auto& f : program.functions) {
        if (f.name == wanted) fn = &f;
    }
    if (fn == nullptr && options.functionName.empty() && program.functions.size() == 1) fn = &program.functions[0];
    if (fn == nullptr) throw MLModelError::invalidModel(file, 0, "the program has no function '" + wanted + "'");

    const auto ios = iosVersionOfOpset(fn->opset);
    if (!ios) throw MLModelError::invalidModel(file, fn->line, "unknown opset '" + fn->opset + "'");

    std::shared_ptr<Executable> exe(new Executable());
    exe->programFile_ = file;
    exe->opset_ = fn->opset;
    auto& slots = exe->initialSlots_;
    std::vector<char> isConst;
    std::unordered_map<std::string, int> vars;
    std::unordered_map<std::string, ValueType> varTypes;
    std::map<std::filesystem::path, std::shared_ptr<const BlobFile>> blobs;
    std::map<std::string, Tensor> dryStates;

    auto newSlot = [&](Tensor value, bool constant) {
        slots.push_back(std::move(value));
        isConst.push_back(constant ? 1 : 0);
        return static_cast<int>(slots.size() - 1);
    };
    auto define = [&](const NamedType& named, int line, Tensor value, bool constant) {
        if (vars.count(named.name) != 0) throw MLModelError::invalidModel(file, line, "variable '" + named.name + "' is defined twice");
        const int slot = newSlot(std::move(value), constant);
        vars.emplace(named.name, slot);
        varTypes.emplace(named.name, named.type);
        return slot;
    };
    auto decode = [&](const Literal& literal) -> Tensor {
        if (literal.kind == Literal::Kind::composite || !literal.type.isTensor()) {
            throw OpError("tuple, list and dict values are not supported here");
        }
        Shape shape;
        for (const auto& d : literal.type.dims) shape.push_back(*d);
        if (!checkedElementCount(shape)) throw OpError("value of type " + literal.type.text() + " is too large");
        const DataType type = literal.type.dataType;
        if (literal.kind == Literal::Kind::blobFile) {
            const auto path = resolveBlobPath(options.folder, literal.blobPath);
            auto it = blobs.find(path);
            if (it == blobs.end()) {
                if (!std::filesystem::exists(path)) throw MLModelError::io(path, "weight file not found");
                it = blobs.emplace(path, BlobFile::open(path)).first;
            }
            return it->second->read(literal.blobOffset, type, shape);
        }
        if (type == DataType::string) return Tensor::strings(literal.strings, shape);
        Tensor t = Tensor::allocate(type, shape);
        if (t.kind() == StorageKind::f32) {
            for (std::size_t k = 0; k < literal.numbers.size(); ++k) t.f()[k] = static_cast<float>(literal.numbers[k]);
        } else {
            for (std::size_t k = 0; k < literal.numbers.size(); ++k) {
                const double v = literal.numbers[k];
                if (v < -2147483648.0 || v > 2147483647.0) throw OpError("integer constant exceeds the 32-bit range");
                t.i()[k] = static_cast<std::int32_t>(v);
            }
        }
        return t;
    };

    auto checkSize = [&](const ValueType& type, int line, const std::string& name) {
        Shape known;
        for (const auto& d : type.dims) known.push_back(d ? *d : 1);
        if (!checkedElementCount(known)) throw MLModelError::invalidModel(file, line, "'" + name + "' has a type too large to hold: " + type.text());
    };
    auto concreteOk = [&](const std::string& name, const Shape& shape, int line) {
        if (!checkedElementCount(shape)) throw MLModelError::invalidModel(file, line, "default shape of '" + name + "' is too large");
    };
    for (const auto& param : fn->parameters) {
        checkSize(param.type, fn->line, param.name);
        if (param.type.isTensor()) concreteOk(param.name, concreteShape(param.type, options.defaultShapes, param.name), fn->line);
        if (param.type.kind == ValueType::Kind::state) {
            define(param, fn->line, Tensor(), false);
            exe->states_.push_back({param.name, param.type.elements[0], std::nullopt});
            Shape shape;
            for (const auto& d : param.type.dims) shape.push_back(d ? *d : 1);
            dryStates.emplace(param.name, Tensor::shapeOnly(param.type.dataType, shape));
        } else if (param.type.isTensor()) {
            if (param.type.dataType == DataType::string) {
                throw MLModelError::invalidModel(file, fn->line, "string input '" + param.name + "' is not supported");
            }
            exe->inputSlots_.push_back(define(param, fn->line, Tensor(), false));
            exe->inputs_.push_back({param.name, param.type, std::nullopt});
        } else {
            throw MLModelError::invalidModel(file, fn->line, "input '" + param.name + "' has unsupported type " + param.type.text());
        }
    }

    const OpTable& table = opTable();
    for (const auto& op : fn->operations) {
        const int line = op.line;
        try {
            if (op.type == "const") {
                if (op.results.size() != 1) throw OpError("const must have one result");
                const Literal* val = nullptr;
                for (const auto& [key, literal] : op.attributes) {
                    if (key == "val") val = &literal;
                }
                for (const auto& arg : op.arguments) {
                    if (arg.name == "val" && arg.bindings.size() == 1 && arg.bindings[0].literal) val = &*arg.bindings[0].literal;
                }
                if (val == nullptr) throw OpError("const without a value");
                const ValueType& declared = op.results[0].type;
                if (!declared.isTensor() || declared.dataType != val->type.dataType || declared.dims != val->type.dims) {
                    throw OpError("value of type " + val->type.text() + " does not match the declared type " + declared.text());
                }
                define(op.results[0], line, decode(*val), true);
                continue;
            }
            const auto kernel = table.find(op.type);
            if (kernel == table.end()) throw MLModelError::unsupportedOperation(op.type, file, line);

            Node node;
            node.type = op.type;
            node.line = line;
            node.kernel = kernel->second;
            node.iosVersion = *ios;
            std::set<std::string> names;
            for (const auto& arg : op.arguments) {
                if (!names.insert(arg.name).second) throw OpError("input '" + arg.name + "' is given twice");
                Node::Input input;
                input.name = arg.name;
                input.isTuple = arg.isTuple;
                for (const auto& binding : arg.bindings) {
                    if (binding.literal) {
                        input.slots.push_back(newSlot(decode(*binding.literal), true));
                        input.variables.emplace_back();
                    } else {
                        const auto it = vars.find(binding.variable);
                        if (it == vars.end()) {
                            throw OpError("'" + binding.variable + "' is used before it is defined (unknown variable or a cycle)");
                        }
                        input.slots.push_back(it->second);
                        input.variables.push_back(binding.variable);
                    }
                }
                node.inputs.push_back(std::move(input));
            }
            for (const auto& [key, literal] : op.attributes) {
                if (key == "name") continue;
                if (!names.insert(key).second) throw OpError("input '" + key + "' is given twice");
                Node::Input input;
                input.name = key;
                input.slots.push_back(newSlot(decode(literal), true));
                input.variables.emplace_back();
                node.inputs.push_back(std::move(input));
            }
            for (const auto& result : op.results) {
                if (!result.type.isTensor()) throw OpError("result '" + result.name + "' has unsupported type " + result.type.text());
                checkSize(result.type, line, result.name);
            }
            bool constant = !isStatefulOp(op.type) && !op.results.empty();
            for (const auto& input : node.inputs) {
                for (const int slot : input.slots) constant = constant && isConst[static_cast<std::size_t>(slot)] != 0;
            }
            for (const auto& result : op.results) {
                node.outputs.push_back(define(result, line, Tensor(), constant));
                node.outputTypes.push_back(result.type);
                node.outputNames.push_back(result.name);
            }
            if (constant) {
                // Everything it reads is known now: run it once at load, unless its result is too
                // large to keep, in which case it runs with each prediction.
                try {
                    OpContext context(node, slots, OpContext::Phase::fold, nullptr);
                    node.kernel(context);
                } catch (const DeferToPrediction&) {
                    constant = false;
                    for (const int slot : node.outputs) isConst[static_cast<std::size_t>(slot)] = 0;
                }
            }
            if (constant) {
                for (std::size_t k = 0; k < node.outputs.size(); ++k) {
                    Tensor& t = slots[static_cast<std::size_t>(node.outputs[k])];
                    if (node.outputTypes[k].dataType == DataType::fp16 && t.kind() == StorageKind::f32 && t.halfBits() == nullptr) {
                        t = t.clone();
                        vectormath::roundToHalf(t.f(), t.numel());
                    }
                }
            } else {
                exe->nodes_.push_back(std::move(node));
            }
        } catch (const OpError& e) {
            throw MLModelError::invalidModel(file, line, "operation '" + op.type + "': " + e.what());
        } catch (const BlobError& e) {
            throw MLModelError::invalidModel(file, line, e.what());
        } catch (const MissingData&) {
            throw MLModelError::invalidModel(file, line, "operation '" + op.type + "' reads a value that is not known");
        }
    }

    for (const auto& name : fn->outputs) {
        const auto it = vars.find(name);
        if (it == vars.end()) throw MLModelError::invalidModel(file, fn->line, "output '" + name + "' is not defined");
        const ValueType& type = varTypes.at(name);
        if (type.kind != ValueType::Kind::tensor) throw MLModelError::invalidModel(file, fn->line, "output '" + name + "' is not a tensor");
        exe->outputSlots_.push_back(it->second);
        exe->outputs_.push_back({name, type, std::nullopt});
    }

    // A matrix product scaled by a power of two (attention scores times 1/sqrt(head size)) is
    // one operation: sgemm's alpha for an fp32 result (exact), the rounding pass of an fp16
    // one. It saves two passes over the largest values of the program.
    if (options.fuseProducts) {
        std::vector<int> readers(slots.size(), 0);
        std::vector<int> producer(slots.size(), -1);
        for (std::size_t n = 0; n < exe->nodes_.size(); ++n) {
            for (const auto& input : exe->nodes_[n].inputs) {
                for (const int slot : input.slots) ++readers[static_cast<std::size_t>(slot)];
            }
            for (const int slot : exe->nodes_[n].outputs) producer[static_cast<std::size_t>(slot)] = static_cast<int>(n);
        }
        for (const int slot : exe->outputSlots_) ++readers[static_cast<std::size_t>(slot)];
        auto powerOfTwo = [&](int slot) {
            const Tensor& t = slots[static_cast<std::size_t>(slot)];
            if (isConst[static_cast<std::size_t>(slot)] == 0 || !t.hasData() || t.kind() != StorageKind::f32 || t.rank() != 0) return false;
            int exponent = 0;
            const double v = t.number(0);
            return std::isfinite(v) && std::fabs(std::frexp(v, &exponent)) == 0.5 && exponent > -100 && exponent < 100;
        };
        std::vector<char> removed(exe->nodes_.size(), 0);
        for (std::size_t n = 0; n < exe->nodes_.size(); ++n) {
            Node& mul = exe->nodes_[n];
            if (mul.type != "mul" || mul.inputs.size() != 2 || mul.outputs.size() != 1) continue;
            const Node::Input* x = nullptr;
            const Node::Input* y = nullptr;
            for (const auto& input : mul.inputs) (input.name == "x" ? x : y) = &input;
            if (x == nullptr || y == nullptr || x->slots.size() != 1 || y->slots.size() != 1) continue;
            int factor = y->slots[0];
            int product = x->slots[0];
            if (!powerOfTwo(factor)) std::swap(factor, product);
            if (!powerOfTwo(factor)) continue;
            const int from = producer[static_cast<std::size_t>(product)];
            if (from < 0 || readers[static_cast<std::size_t>(product)] != 1) continue;
            Node& matmul = exe->nodes_[static_cast<std::size_t>(from)];
            if (matmul.type != "matmul" || matmul.outputs.size() != 1 || matmul.outputTypes[0].dataType != mul.outputTypes[0].dataType) continue;
            // One scale per product: a second one in a row stays an operation of its own.
            if (std::any_of(matmul.inputs.begin(), matmul.inputs.end(), [](const Node::Input& input) { return input.name == kMatmulScale; })) continue;
            matmul.inputs.push_back({std::string(kMatmulScale), {factor}, {std::string()}, false});
            matmul.outputs[0] = mul.outputs[0];
            matmul.outputTypes[0] = mul.outputTypes[0];
            matmul.outputNames[0] = mul.outputNames[0];
            producer[static_cast<std::size_t>(mul.outputs[0])] = from;
            removed[n] = 1;
        }
        // Node n (reading slot x) joins the operation of type `type` that made x, which applies
        // it (told by the marker input) while its result is still in cache.
        auto absorb = [&](std::size_t n, int x, const char* type, std::string_view marker) {
            if (x < 0 || readers[static_cast<std::size_t>(x)] != 1) return;
            const int from = producer[static_cast<std::size_t>(x)];
            if (from < 0 || removed[static_cast<std::size_t>(from)] != 0) return;
            Node& follower = exe->nodes_[n];
            Node& product = exe->nodes_[static_cast<std::size_t>(from)];
            if (product.type != type || product.outputs.size() != 1 || product.outputTypes[0].dataType != follower.outputTypes[0].dataType) return;
            // Not after an absorbed residual: it would then apply before the residual.
            for (const auto& input : product.inputs) {
                if (input.name == marker || input.name == kConvResidual) return;
            }
            product.inputs.push_back({std::string(marker), {}, {}, false});
            product.outputs[0] = follower.outputs[0];
            product.outputNames[0] = follower.outputNames[0];
            product.outputTypes[0] = follower.outputTypes[0];
            producer[static_cast<std::size_t>(follower.outputs[0])] = from;
            removed[n] = 1;
        };
        // Whether `node` reads only "x" (its slot into `x`) and at most a one-element constant
        // `parameter` that `accepts`.
        auto readsOnlyX = [&](const Node& node, std::string_view parameter, const std::function<bool(const Tensor&)>& accepts, int& x) {
            x = -1;
            for (const auto& input : node.inputs) {
                if (input.slots.size() != 1 || input.isTuple) return false;
                const auto slot = static_cast<std::size_t>(input.slots[0]);
                if (input.name == "x") x = input.slots[0];
                else if (input.name != parameter || isConst[slot] == 0 || !slots[slot].hasData() || slots[slot].numel() != 1 || !accepts(slots[slot])) return false;
            }
            return x >= 0;
        };
        // An addition to such a product that a softmax reads (an attention mask, between the
        // scale and the softmax) joins it when both results are declared with the same known
        // shape and the mask is computed before the product.
        auto known = [](const ValueType& type) { return std::all_of(type.dims.begin(), type.dims.end(), [](const auto& d) { return d.has_value(); }); };
        auto readBySoftmax = [&](int slot) {
            if (readers[static_cast<std::size_t>(slot)] != 1) return false;
            for (const Node& node : exe->nodes_) {
                for (const auto& input : node.inputs) {
                    if (std::find(input.slots.begin(), input.slots.end(), slot) != input.slots.end()) return node.type == "softmax";
                }
            }
            return false;
        };
        // An addition of a value made before a product of type `type` joins it as the hidden
        // input `marker`, when the addition alone reads the product, both results are declared
        // with the same known shape and the product has absorbed none of `after`.
        auto absorbAddition = [&](std::size_t n, const char* type, std::string_view marker, std::initializer_list<std::string_view> after) {
            const Node& follower = exe->nodes_[n];
            for (int side = 0; side < 2; ++side) {
                const int product = follower.inputs[static_cast<std::size_t>(side)].slots[0];
                const int other = follower.inputs[static_cast<std::size_t>(1 - side)].slots[0];
                const int from = producer[static_cast<std::size_t>(product)];
                if (from < 0 || removed[static_cast<std::size_t>(from)] != 0 || readers[static_cast<std::size_t>(product)] != 1 ||
                    producer[static_cast<std::size_t>(other)] >= from) {
                    continue;
                }
                Node& node = exe->nodes_[static_cast<std::size_t>(from)];
                const bool absorbedAfter = std::any_of(node.inputs.begin(), node.inputs.end(), [&](const Node::Input& input) {
                    return std::find(after.begin(), after.end(), input.name) != after.end();
                });
                if (node.type != type || node.outputs.size() != 1 || absorbedAfter || !known(node.outputTypes[0]) ||
                    node.outputTypes[0].dims != follower.outputTypes[0].dims || node.outputTypes[0].dataType != follower.outputTypes[0].dataType) {
                    continue;
                }
                node.inputs.push_back({std::string(marker), {other}, {std::string()}, false});
                node.outputs[0] = follower.outputs[0];
                node.outputNames[0] = follower.outputNames[0];
                producer[static_cast<std::size_t>(follower.outputs[0])] = from;
                removed[n] = 1;
                return;
            }
        };
        for (std::size_t n = 0; n < exe->nodes_.size(); ++n) {
            const Node& follower = exe->nodes_[n];
            if (follower.outputs.size() != 1) continue;
            int x = -1;
            const bool addition = follower.type == "add" && follower.inputs.size() == 2 &&
                                  std::all_of(follower.inputs.begin(), follower.inputs.end(), [](const Node::Input& input) { return input.slots.size() == 1 && !input.isTuple; });
            if (addition && readBySoftmax(follower.outputs[0])) {
                absorbAddition(n, "matmul", kMatmulMask, {kMatmulMask, kMatmulSoftmax});
            } else if (addition) {
                // A residual addition to a convolution's result (a transformer block's output
                // projection or second MLP product).
                absorbAddition(n, "conv", kConvResidual, {kConvGelu, kConvResidual});
            } else if (follower.type == "softmax") {
                // A softmax over the last axis of such a product is applied right after each
                // head's product, while its scores are still in cache.
                const auto last = static_cast<double>(follower.outputTypes[0].dims.size()) - 1;
                const auto lastAxis = [last](const Tensor& axis) {
                    return axis.kind() != StorageKind::text && (axis.number(0) == -1 || axis.number(0) == last);
                };
                if (readsOnlyX(follower, "axis", lastAxis, x)) absorb(n, x, "matmul", kMatmulSoftmax);
            } else if (follower.type == "gelu") {
                // An exact gelu of a convolution (a transformer's MLP) joins the pass that adds
                // its bias and rounds it.
                const auto exact = [](const Tensor& mode) { return mode.kind() == StorageKind::text && mode.texts()[0] == "EXACT"; };
                if (readsOnlyX(follower, "mode", exact, x)) absorb(n, x, "conv", kConvGelu);
            }
        }
        // Pointwise convolutions of one input with constant half-precision weights (a layer's
        // query, key and value projections) become one operation, placed where the first was:
        // for one position, one loop over all their weights instead of one each.
        auto constant = [&](int slot) { return isConst[static_cast<std::size_t>(slot)] != 0 && slots[static_cast<std::size_t>(slot)].hasData(); };
        auto pointwise = [&](const Node& node) -> int {
            if (node.type != "conv" || node.outputs.size() != 1 || node.program) return -1;
            int x = -1;
            for (const auto& input : node.inputs) {
                if (input.isTuple || input.slots.size() != 1) return -1;
                const int slot = input.slots[0];
                const Tensor& t = slots[static_cast<std::size_t>(slot)];
                if (input.name == "x") {
                    x = slot;
                } else if (input.name == "weight") {
                    if (!constant(slot) || t.halfBits() == nullptr || t.rank() != 4 || t.dim(2) != 1 || t.dim(3) != 1) return -1;
                } else if (input.name == "bias") {
                    if (!constant(slot)) return -1;
                } else if (input.name == "strides" || input.name == "dilations" || input.name == "pad") {
                    if (!constant(slot) || t.kind() != StorageKind::i32) return -1;
                    for (std::int64_t i = 0; i < t.numel(); ++i) {
                        if (t.i()[i] != (input.name == "pad" ? 0 : 1)) return -1;
                    }
                } else if (input.name == "groups") {
                    if (!constant(slot) || t.kind() != StorageKind::i32 || t.numel() != 1 || t.i()[0] != 1) return -1;
                } else if (input.name == "pad_type") {
                    if (!constant(slot) || t.kind() != StorageKind::text || t.texts().empty()) return -1;
                    const std::string& type = t.texts()[0];
                    if (type != "valid" && type != "same" && type != "same_lower" && type != "custom") return -1;
                } else {
                    return -1; // an absorbed gelu, or anything else
                }
            }
            return x;
        };
        std::map<int, std::vector<std::size_t>> byInput;
        for (std::size_t n = 0; n < exe->nodes_.size(); ++n) {
            if (removed[n] != 0) continue;
            if (const int x = pointwise(exe->nodes_[n]); x >= 0) byInput[x].push_back(n);
        }
        for (const auto& [x, members] : byInput) {
            if (members.size() < 2) continue;
            Node group;
            const Node& head = exe->nodes_[members[0]];
            group.type = head.type;
            group.line = head.line;
            group.iosVersion = head.iosVersion;
            group.kernel = kernels::convGroupKernel;
            group.inputs.push_back({"x", {x}, {std::string()}, false});
            auto parts = std::make_shared<std::vector<Node>>();
            for (std::size_t k = 0; k < members.size(); ++k) {
                const Node& member = exe->nodes_[members[k]];
                for (const auto& input : member.inputs) {
                    if (input.name == "weight" || input.name == "bias") group.inputs.push_back({input.name + std::to_string(k), input.slots, input.variables, false});
                }
                group.outputs.push_back(member.outputs[0]);
                group.outputTypes.push_back(member.outputTypes[0]);
                group.outputNames.push_back(member.outputNames[0]);
                parts->push_back(member);
            }
            group.parts = std::move(parts);
            exe->nodes_[members[0]] = std::move(group);
            for (std::size_t k = 1; k < members.size(); ++k) removed[members[k]] = 1;
        }
        std::vector<Node> kept;
        for (std::size_t n = 0; n < exe->nodes_.size(); ++n) {
            if (removed[n] == 0) kept.push_back(std::move(exe->nodes_[n]));
        }
        exe->nodes_ = std::move(kept);
    }

    // Shape check: run the graph once on shapes alone (nothing is freed, so every value's
    // shape stays for the fusion below).
    std::vector<Tensor> drySlots = slots;
    for (std::size_t k = 0; k < exe->inputs_.size(); ++k) {
        const auto& port = exe->inputs_[k];
        const Shape shape = concreteShape(port.type, options.defaultShapes, port.name);
        // Small integer inputs (token ids, lengths) get zeros so index arithmetic can be followed.
        drySlots[static_cast<std::size_t>(exe->inputSlots_[k])] =
            storageKind(port.type.dataType) == StorageKind::i32 && elementCount(shape) <= 4096 ? Tensor::zeros(port.type.dataType, shape)
                                                                                               : Tensor::shapeOnly(port.type.dataType, shape);
    }
    ShapeOnlyStates states(std::move(dryStates));
    exe->execute(drySlots, &states, true, {});
    for (std::size_t k = 0; k < exe->outputs_.size(); ++k) {
        const Tensor& t = drySlots[static_cast<std::size_t>(exe->outputSlots_[k])];
        if (!t.unknown() && t.rank() == exe->outputs_[k].type.dims.size()) exe->outputs_[k].resolvedShape = t.shape();
    }

    std::vector<char> isOutput(slots.size(), 0);
    for (const int slot : exe->outputSlots_) isOutput[static_cast<std::size_t>(slot)] = 1;
    if (options.fuseElementwise) fuseElementwise(exe->nodes_, drySlots, isOutput);

    // Free each computed value after its last reader.
    std::vector<int> lastUse(slots.size(), -1);
    for (std::size_t n = 0; n < exe->nodes_.size(); ++n) {
        for (const auto& input : exe->nodes_[n].inputs) {
            for (const int slot : input.slots) lastUse[static_cast<std::size_t>(slot)] = static_cast<int>(n);
        }
    }
    for (std::size_t s = 0; s < slots.size(); ++s) {
        if (isConst[s] != 0) {
            if (lastUse[s] < 0 && isOutput[s] == 0) slots[s] = Tensor(); // folded away
            continue;
        }
        if (lastUse[s] >= 0 && isOutput[s] == 0) exe->nodes_[static_cast<std::size_t>(lastUse[s])].release.push_back(static_cast<int>(s));
        exe->variableSlots_.push_back(static_cast<int>(s));
    }

    // Which inputs each operation depends on, for reusing results across predictions.
    constexpr std::uint64_t kVolatile = std::uint64_t{1} << 63;
    exe->memoize_ = exe->inputs_.size() >= 2 && exe->inputs_.size() < 63;
    if (exe->memoize_) {
        std::vector<std::uint64_t> slotInputs(slots.size(), 0);
        for (std::size_t k = 0; k < exe->inputSlots_.size(); ++k) slotInputs[static_cast<std::size_t>(exe->inputSlots_[k])] = std::uint64_t{1} << k;
        for (const Node& node : exe->nodes_) {
            // A blend's terms may be views of a caller's arrays: never kept for a later prediction.
            std::uint64_t depends = isStatefulOp(node.type) || node.outputs.empty() || (node.program && node.program->blend) ? kVolatile : 0;
            for (const auto& input : node.inputs) {
                for (const int slot : input.slots) depends |= slotInputs[static_cast<std::size_t>(slot)];
            }
            for (const int slot : node.outputs) slotInputs[static_cast<std::size_t>(slot)] = depends;
            exe->nodeInputs_.push_back(depends);
            if (isHeavyOp(node.type) && depends != 0 && (depends & kVolatile) == 0 &&
                std::find(exe->heavyInputs_.begin(), exe->heavyInputs_.end(), depends) == exe->heavyInputs_.end()) {
                exe->heavyInputs_.push_back(depends);
            }
        }
    }

    return exe;
}

Executable::Comparison::Comparison(const Memo* previous, const std::vector<Tensor>& current) : previous_(previous), current_(current)
{
    for (std::size_t k = 0; previous != nullptr && k < current.size(); ++k) {
        // Compared with a private copy: the caller may refill the same buffer between predictions.
        const Tensor& now = current[k];
        const Tensor& before = previous->inputs[k];
        if (before.hasData() && before.shape() == now.shape() && before.kind() == now.kind()) pending_ |= std::uint64_t{1} << k;
    }
}

std::uint64_t Executable::Comparison::unchanged(std::uint64_t inputs)
{
    for (std::uint64_t ask = inputs & pending_; ask != 0; ask &= ask - 1) {
        const int k = std::countr_zero(ask);
        const auto a = previous_->inputs[static_cast<std::size_t>(k)].elementBytes();
        const auto b = current_[static_cast<std::size_t>(k)].elementBytes();
        if (a.size() == b.size() && equalBytes(a.data(), b.data(), a.size())) unchanged_ |= std::uint64_t{1} << k;
        pending_ &= ~(std::uint64_t{1} << k);
    }
    return unchanged_ & inputs;
}

void Executable::execute(std::vector<Tensor>& slots, StateStore* states, bool dryRun, const std::stop_token& stop, const Memo* reuse,
                         Comparison* comparison, Memo* keep) const
{
    constexpr std::uint64_t kVolatile = std::uint64_t{1} << 63;
    for (std::size_t index = 0; index < nodes_.size(); ++index) {
        const Node& node = nodes_[index];
        if (!dryRun && stop.stop_requested()) throw MLModelError::predictionCancelled();
        // An operation that reads only unchanged inputs gives what it gave last time.
        const bool stable = memoize_ && !dryRun && comparison != nullptr && nodeInputs_[index] != 0 && (nodeInputs_[index] & kVolatile) == 0 &&
                            comparison->unchanged(nodeInputs_[index]) == nodeInputs_[index];
        if (stable && reuse != nullptr && !reuse->results[index].empty()) {
            for (std::size_t k = 0; k < node.outputs.size(); ++k) slots[static_cast<std::size_t>(node.outputs[k])] = reuse->results[index][k];
            if (keep != nullptr) keep->results[index] = reuse->results[index];
            for (const int slot : node.release) slots[static_cast<std::size_t>(slot)] = Tensor();
            continue;
        }
        if (dryRun) {
            bool unknown = false;
            for (const auto& input : node.inputs) {
                for (const int slot : input.slots) unknown = unknown || slots[static_cast<std::size_t>(slot)].unknown();
            }
            if (unknown) {
                for (const int slot : node.outputs) {
                    slots[static_cast<std::size_t>(slot)] = Tensor();
                    slots[static_cast<std::size_t>(slot)].setUnknown();
                }
                continue;
            }
        }
        OpContext context(node, slots, dryRun ? OpContext::Phase::check : OpContext::Phase::predict, states);
        try {
            node.kernel(context);
        } catch (const OpError& e) {
            const std::string message = "operation '" + node.type + "': " + e.what();
            if (dryRun) throw MLModelError::invalidModel(programFile_, node.line, message);
            throw MLModelError::predictionFailed(programFile_.string() + ":" + std::to_string(node.line) + ": " + message);
        } catch (const MissingData&) {
            if (!dryRun) {
                throw MLModelError::predictionFailed(programFile_.string() + ":" + std::to_string(node.line) + ": operation '" +
                                                     node.type + "' read a value that was never computed");
            }
            for (const int slot : node.outputs) {
                slots[static_cast<std::size_t>(slot)] = Tensor();
                slots[static_cast<std::size_t>(slot)].setUnknown();
            }
            continue;
        }
        for (std::size_t k = 0; k < node.outputs.size(); ++k) {
            Tensor& t = slots[static_cast<std::size_t>(node.outputs[k])];
            if (node.outputTypes[k].dataType != DataType::fp16 || !t.hasData() || t.kind() != StorageKind::f32 || t.halfBits() != nullptr ||
                context.rounded(k)) {
                continue;
            }
            bool aliased = false;
            for (const auto& input : node.inputs) {
                for (const int slot : input.slots) aliased = aliased || t.sharesStorage(slots[static_cast<std::size_t>(slot)]);
            }
            if (!aliased) {
                float* values = t.f();
                parallelFor(t.numel(), 4 * kernels::kElementGrain, [values](std::int64_t begin, std::int64_t end) {
                    vectormath::roundToHalf(values + begin, end - begin);
                });
            }
        }
        if (stable && keep != nullptr) {
            for (std::size_t k = 0; k < node.outputs.size(); ++k) {
                Tensor& t = slots[static_cast<std::size_t>(node.outputs[k])];
                // Kept results are read again at every prediction (a decoder's cross-attention
                // keys and values at every token): fp16 ones are kept as half-precision bits,
                // which halves the memory they take and the bytes each later read moves.
                if (node.outputTypes[k].dataType == DataType::fp16 && t.hasData() && t.kind() == StorageKind::f32 && t.halfBits() == nullptr &&
                    t.numel() >= kHalfKeptElements) {
                    t = t.toHalves();
                }
                // A view of an input (read in place from the caller's array) is copied: the
                // caller may change that array before the result is reused.
                bool borrowed = false;
                for (const Tensor& input : keep->current) borrowed = borrowed || t.sharesStorage(input);
                keep->results[index].push_back(borrowed ? t.clone() : t);
            }
        }
        for (const int slot : node.release) slots[static_cast<std::size_t>(slot)] = Tensor();
    }
}

std::map<std::string, Tensor> Executable::run(const std::map<std::string, Tensor>& inputs, StateStore* states,
                                               std::stop_token stop, bool privateInputs) const
{
    if (stop.stop_requested()) throw MLModelError::predictionCancelled();
    wakeWorkers(); // while the inputs are checked and the first, serial operations run
    const BufferPool::Scope scope(pool_.get());
    std::vector<Tensor> slots;
    {
        std::lock_guard lock(spareMutex_);
        slots = std::move(spareSlots_);
        spareSlots_.clear();
    }
    if (slots.size() != initialSlots_.size()) slots = initialSlots_;
    for (std::size_t k = 0; k < inputs_.size(); ++k) {
        const auto& port = inputs_[k];
        const auto it = inputs.find(port.name);
        if (it == inputs.end()) throw MLModelError::featureType("missing input '" + port.name + "'");
        const Tensor& t = it->second;
        bool ok = t.rank() == port.type.dims.size();
        for (std::size_t d = 0; ok && d < t.rank(); ++d) ok = !port.type.dims[d] || *port.type.dims[d] == t.dim(d);
        if (!ok) {
            throw MLModelError::featureType("input '" + port.name + "' has shape " + shapeText(t.shape()) + ", the model expects " +
                                            port.type.text());
        }
        if (t.kind() != storageKind(port.type.dataType)) {
            throw MLModelError::featureType("input '" + port.name + "' has the wrong element type");
        }
        slots[static_cast<std::size_t>(inputSlots_[k])] = t.retyped(port.type.dataType);
    }
    if (!states_.empty() && states == nullptr) throw MLModelError::featureType("this model has states and needs a state object");
    if (!memoize_) {
        execute(slots, states, false, stop);
    } else {
        std::shared_ptr<const Memo> previous;
        {
            std::lock_guard lock(memoMutex_);
            previous = memo_;
        }
        auto next = std::make_shared<Memo>();
        next->results.resize(nodes_.size());
        for (const int slot : inputSlots_) next->current.push_back(slots[static_cast<std::size_t>(slot)]);
        // Inputs equal to those of the previous prediction (same shape and elements).
        Comparison comparison(previous.get(), next->current);
        execute(slots, states, false, stop, previous.get(), &comparison, next.get());
        const std::uint64_t unchanged = comparison.unchanged((std::uint64_t{1} << inputs_.size()) - 1);
        const std::vector<Tensor> inputTensors = std::move(next->current);
        next->current.clear();
        for (std::size_t k = 0; k < inputs_.size(); ++k) {
            // A changed input is copied for the next comparison only when that comparison can pay
            // off: some matrix product or convolution reads it and no other input that changed
            // (a decoder's encoder output, but not its key/value caches, which are read only
            // together with this step's token).
            const std::uint64_t bit = std::uint64_t{1} << k;
            bool worth = false;
            for (const std::uint64_t depends : heavyInputs_) worth = worth || ((depends & bit) != 0 && (depends & ~bit & ~unchanged) == 0);
            const Tensor& now = inputTensors[k];
            next->inputs.push_back((unchanged & bit) != 0 ? previous->inputs[k] : !worth ? Tensor() : privateInputs ? now : now.clone());
        }
        std::lock_guard lock(memoMutex_);
        memo_ = std::move(next);
    }
    std::map<std::string, Tensor> out;
    for (std::size_t k = 0; k < outputs_.size(); ++k) out[outputs_[k].name] = slots[static_cast<std::size_t>(outputSlots_[k])];
    for (const int slot : variableSlots_) slots[static_cast<std::size_t>(slot)] = Tensor();
    std::lock_guard lock(spareMutex_);
    spareSlots_ = std::move(slots);
    return out;
}

} // namespace platform::coreml::runtime
