#pragma once

#include "Platform/CoreML/Runtime/DataType.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::coreml::runtime {

// A type written in program text.
struct ValueType {
    enum class Kind { tensor, state, list, tuple, dict };
    Kind kind = Kind::tensor;
    DataType dataType = DataType::fp32;
    // Dimensions of a tensor; absent for '?'.
    std::vector<std::optional<std::int64_t>> dims;
    // Element types of state, list, tuple and dict.
    std::vector<ValueType> elements;

    [[nodiscard]] bool isTensor() const noexcept { return kind == Kind::tensor; }
    [[nodiscard]] std::string text() const;
};

// A literal value written in program text.
struct Literal {
    enum class Kind { tensor, blobFile, composite };
    ValueType type;
    Kind kind = Kind::tensor;
    // Tensor literals, flattened row-major: numbers (bool as 0/1) or strings.
    std::vector<double> numbers;
    std::vector<std::string> strings;
    // BLOBFILE(path = ..., offset = ...).
    std::string blobPath;
    std::uint64_t blobOffset = 0;
};

// One value bound to an operation input: a variable or an inline literal.
struct Binding {
    std::string variable;
    std::optional<Literal> literal;
};

struct Argument {
    std::string name;
    std::vector<Binding> bindings;
    // Written as a parenthesised tuple (variadic inputs such as concat's values).
    bool isTuple = false;
};

struct NamedType {
    ValueType type;
    std::string name;
};

struct Operation {
    std::string type;
    std::vector<NamedType> results;
    std::vector<Argument> arguments;
    std::vector<std::pair<std::string, Literal>> attributes;
    int line = 0;
};

struct Function {
    std::string name;
    std::string opset;
    std::vector<NamedType> parameters;
    std::vector<Operation> operations;
    std::vector<std::string> outputs;
    int line = 0;
};

struct Program {
    std::string version;
    std::vector<Function> functions;
};

} // namespace platform::coreml::runtime
