/*
 * Turns a parsed program function into a graph of nodes over numbered slots. Parameters are
 * defined first, then operations in the order given, then outputs, and each name is looked up
 * among those defined so far, so that order also enforces definition before use. Constants are
 * decoded into slots of their own while building, with weight files opened on first use and kept
 * for later reads. Problems with a value or a weight path are raised without a position and
 * rethrown with the operation's line.
 */
#include "Platform/CoreML/Runtime/GraphBuilder.hpp"

#include "Platform/CoreML/Runtime/OpContext.hpp"
#include "Platform/CoreML/Runtime/RuntimeError.hpp"

#include <cctype>
#include <set>

namespace platform::coreml::runtime {

namespace {

// Major iOS version of an opset name ("ios17", "CoreML7"); absent when unknown.
std::optional<int> iosVersionOfOpset(const std::string& opset)
{
    std::string lower;
    for (const char c : opset) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto number = [](const std::string& digits) -> std::optional<int> {
        // The limit of three digits keeps stoi within range; anything but digits, such as "17.0",
        // makes the opset unknown.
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
        // Versions 5 to 8 are ten below their iOS release, so "CoreML7" gives 17. From 9 on the
        // answer is 26.
        return *v >= 9 ? 26 : *v + 10;
    }
    return std::nullopt;
}

std::filesystem::path resolveBlobPath(const std::filesystem::path& folder, const std::string& path)
{
    static const std::string prefix = "@model_path/";
    if (path.rfind(prefix, 0) != 0) throw BlobError("weight path '" + path + "' does not start with @model_path/");
    // Normalised before the test, so that a climb hidden in the middle shows up at the front:
    // "a/../../b" becomes "../b" and is refused, while "a/../b" becomes "b" and is accepted. The
    // test is on the text of the path alone.
    const std::filesystem::path relative = std::filesystem::path(path.substr(prefix.size())).lexically_normal();
    if (relative.empty() || relative.is_absolute() || *relative.begin() == "..") {
        throw BlobError("weight path '" + path + "' leaves the model folder");
    }
    return folder / relative;
}

} // namespace

// Throws for an opset whose version cannot be told, since each node records that version.
Graph GraphBuilder::build(const Program& program, const Options& options)
{
    GraphBuilder builder(options);
    const Function& fn = builder.function(program);
    const auto ios = iosVersionOfOpset(fn.opset);
    if (!ios) throw RuntimeError::invalidModel(options.programFile, fn.line, "unknown opset '" + fn.opset + "'");
    Graph& graph = builder.graph_;
    graph.programFile = options.programFile;
    graph.defaultShapes = options.defaultShapes;
    builder.addParameters(fn);
    for (const auto& op : fn.operations) builder.addOperation(op, *ios);
    builder.addOutputs(fn);
    return std::move(builder.graph_);
}

// Looks for the requested name, or "main" if none was requested. A program with a single function
// may call it anything as long as no name was requested. The reference points into program, which
// must outlive its use.
const Function& GraphBuilder::function(const Program& program) const
{
    const Function* fn = nullptr;
    const std::string wanted = options_.functionName.empty() ? "main" : options_.functionName;
    for (const auto& f : program.functions) {
        if (f.name == wanted) fn = &f;
    }
    if (fn == nullptr && options_.functionName.empty() && program.functions.size() == 1) fn = &program.functions[0];
    if (fn == nullptr) throw RuntimeError::invalidModel(options_.programFile, 0, "the program has no function '" + wanted + "'");
    return *fn;
}

// Each name is bound once, to a new slot. Both maps are filled together, so a name found in one is
// also in the other.
int GraphBuilder::define(const NamedType& named, int line, Tensor value, bool constant)
{
    if (variables_.count(named.name) != 0)
        throw RuntimeError::invalidModel(options_.programFile, line, "variable '" + named.name + "' is defined twice");
    const int slot = graph_.addSlot(std::move(value), constant);
    variables_.emplace(named.name, slot);
    variableTypes_.emplace(named.name, named.type);
    return slot;
}

// Reports bad values as OpError, which has no line; addOperation supplies it.
Tensor GraphBuilder::decode(const Literal& literal)
{
    if (literal.kind == Literal::Kind::composite || !literal.type.isTensor())
        throw OpError("tuple, list and dict values are not supported here");
    Shape shape;
    for (const auto& d : literal.type.dims) shape.push_back(*d);
    // Checked before anything is allocated or read, because the sizes come from the model text.
    if (!checkedElementCount(shape)) throw OpError("value of type " + literal.type.text() + " is too large");
    const DataType type = literal.type.dataType;
    if (literal.kind == Literal::Kind::blobFile) {
        const auto path = resolveBlobPath(options_.folder, literal.blobPath);
        // Many constants can share one weight file, so an open file is kept under its resolved
        // path and only the offset differs between reads.
        auto it = blobs_.find(path);
        if (it == blobs_.end()) {
            // The path comes from the model text: a name the system refuses must read as a bad model, not throw.
            std::error_code error;
            if (!std::filesystem::exists(path, error)) {
                throw RuntimeError::io(path, error ? "weight file unreadable: " + error.message() : "weight file not found");
            }
            it = blobs_.emplace(path, BlobFile::open(path)).first;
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
            // The range is tested on the double, as converting an out-of-range value to a 32-bit
            // integer is undefined: 2147483647 is kept, 2147483648 refused. The cast drops any
            // fraction.
            if (v < -2147483648.0 || v > 2147483647.0) throw OpError("integer constant exceeds the 32-bit range");
            t.i()[k] = static_cast<std::int32_t>(v);
        }
    }
    return t;
}

// Flexible dimensions count as 1, so {?,4,8} is tested as 32 elements. This refuses types whose
// fixed sizes alone are too large and says nothing about the sizes met at run time.
void GraphBuilder::checkSize(const ValueType& type, int line, const std::string& name) const
{
    Shape known;
    for (const auto& d : type.dims) known.push_back(d ? *d : 1);
    if (!checkedElementCount(known)) {
        throw RuntimeError::invalidModel(options_.programFile, line, "'" + name + "' has a type too large to hold: " + type.text());
    }
}

void GraphBuilder::addParameters(const Function& fn)
{
    const auto& file = options_.programFile;
    for (const auto& param : fn.parameters) {
        checkSize(param.type, fn.line, param.name);
        // A default shape can give a flexible dimension a large size that checkSize counted as 1,
        // so it is tested separately.
        if (param.type.isTensor() && !checkedElementCount(graph_.loadShape(param.type, param.name))) {
            throw RuntimeError::invalidModel(file, fn.line, "default shape of '" + param.name + "' is too large");
        }
        // A state gets a slot and a name like an input but is listed apart from the inputs, with
        // its first element type as the type of the port.
        if (param.type.kind == ValueType::Kind::state) {
            define(param, fn.line, Tensor(), false);
            graph_.states.push_back({param.name, param.type.elements[0], std::nullopt});
        } else if (param.type.isTensor()) {
            if (param.type.dataType == DataType::string) {
                throw RuntimeError::invalidModel(file, fn.line, "string input '" + param.name + "' is not supported");
            }
            // Slot and port are appended as a pair, so entry k of inputSlots belongs to entry k of
            // inputs.
            graph_.inputSlots.push_back(define(param, fn.line, Tensor(), false));
            graph_.inputs.push_back({param.name, param.type, std::nullopt});
        } else {
            throw RuntimeError::invalidModel(file, fn.line, "input '" + param.name + "' has unsupported type " + param.type.text());
        }
    }
}

// A const becomes a constant slot and no node. Any other operation becomes one node whose inputs
// are its arguments followed by its attributes.
void GraphBuilder::addOperation(const Operation& op, int iosVersion)
{
    const auto& file = options_.programFile;
    const int line = op.line;
    try {
        if (op.type == "const") {
            if (op.results.size() != 1) throw OpError("const must have one result");
            const Literal* val = nullptr;
            for (const auto& [key, literal] : op.attributes) {
                if (key == "val") val = &literal;
            }
            // Scanned after the attributes, so a literal argument named val wins over an attribute
            // of that name.
            for (const auto& arg : op.arguments) {
                if (arg.name == "val" && arg.bindings.size() == 1 && arg.bindings[0].literal) val = &*arg.bindings[0].literal;
            }
            if (val == nullptr) throw OpError("const without a value");
            const ValueType& declared = op.results[0].type;
            // The value is decoded by the literal's own type, so a differing declaration would
            // give the slot a type its contents do not have.
            if (!declared.isTensor() || declared.dataType != val->type.dataType || declared.dims != val->type.dims) {
                throw OpError("value of type " + val->type.text() + " does not match the declared type " + declared.text());
            }
            define(op.results[0], line, decode(*val), true);
            return;
        }
        const auto kind = opKindNamed(op.type);
        // A known name without a kernel in the table is refused here, at load, rather than when
        // the node would run.
        if (!kind || opTable()[*kind] == nullptr) throw RuntimeError::unsupportedOperation(op.type, file, line);

        Node node;
        node.kind = *kind;
        node.type = op.type;
        node.line = line;
        node.iosVersion = iosVersion;
        // Shared by arguments and attributes, so an attribute cannot repeat an argument's name.
        std::set<std::string> names;
        for (const auto& arg : op.arguments) {
            if (!names.insert(arg.name).second) throw OpError("input '" + arg.name + "' is given twice");
            Node::Input input;
            input.name = arg.name;
            input.isTuple = arg.isTuple;
            for (const auto& binding : arg.bindings) {
                if (binding.literal) {
                    // A literal written in place gets an unnamed constant slot. The empty variable
                    // name beside it keeps variables and slots the same length.
                    input.slots.push_back(graph_.addSlot(decode(*binding.literal), true));
                    input.variables.emplace_back();
                } else {
                    const auto it = variables_.find(binding.variable);
                    if (it == variables_.end()) {
                        throw OpError("'" + binding.variable + "' is used before it is defined (unknown variable or a cycle)");
                    }
                    input.slots.push_back(it->second);
                    input.variables.push_back(binding.variable);
                }
            }
            node.inputs.push_back(std::move(input));
        }
        for (const auto& [key, literal] : op.attributes) {
            // This attribute is left out of the node's inputs, and it may stand beside an argument
            // called name.
            if (key == "name") continue;
            if (!names.insert(key).second) throw OpError("input '" + key + "' is given twice");
            Node::Input input;
            input.name = key;
            input.slots.push_back(graph_.addSlot(decode(literal), true));
            input.variables.emplace_back();
            node.inputs.push_back(std::move(input));
        }
        for (const auto& result : op.results) {
            if (!result.type.isTensor()) throw OpError("result '" + result.name + "' has unsupported type " + result.type.text());
            checkSize(result.type, line, result.name);
        }
        for (const auto& result : op.results) {
            // Results are defined after the arguments were resolved, so an operation that reads
            // its own result fails as using an unknown variable. The four lists stay parallel, one
            // entry per result.
            node.outputs.push_back(define(result, line, Tensor(), false));
            node.outputTypes.push_back(result.type);
            node.outputNames.push_back(result.name);
            node.epilogues.push_back(Epilogue::forResult(result.type.dataType));
        }
        graph_.append(std::move(node));
    } catch (const OpError& e) {
        throw RuntimeError::invalidModel(file, line, "operation '" + op.type + "': " + e.what());
    } catch (const BlobError& e) {
        throw RuntimeError::invalidModel(file, line, e.what());
    }
}

void GraphBuilder::addOutputs(const Function& fn)
{
    // An output may name anything defined, including an input or a constant. A name listed twice
    // gives two ports on the same slot, and each counts as a use of it.
    for (const auto& name : fn.outputs) {
        const auto it = variables_.find(name);
        if (it == variables_.end()) throw RuntimeError::invalidModel(options_.programFile, fn.line, "output '" + name + "' is not defined");
        const ValueType& type = variableTypes_.at(name);
        if (type.kind != ValueType::Kind::tensor)
            throw RuntimeError::invalidModel(options_.programFile, fn.line, "output '" + name + "' is not a tensor");
        graph_.addOutput({name, type, std::nullopt}, it->second);
    }
}

} // namespace platform::coreml::runtime
