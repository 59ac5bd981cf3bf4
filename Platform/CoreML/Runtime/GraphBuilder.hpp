#pragma once

#include "Platform/CoreML/Runtime/BlobFile.hpp"
#include "Platform/CoreML/Runtime/Graph.hpp"
#include "Platform/CoreML/Runtime/Program.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

namespace platform::coreml::runtime {

// Makes the graph of one program function: its inputs, states and outputs, a node per
// operation with its kind resolved from the name, and every literal decoded into a constant
// slot (weights read from the blob files of the model folder).
class GraphBuilder {
public:
    struct Options {
        // The model folder that "@model_path" names.
        std::filesystem::path folder;
        // Name used in error messages.
        std::filesystem::path programFile = "model.mil";
        // Function to compile; empty: "main", else the only function.
        std::string functionName;
        // Shapes for inputs with flexible dimensions, used by the load-time shape check.
        std::map<std::string, Shape> defaultShapes;
    };

    // Throws RuntimeError for faults of the program or its weights.
    [[nodiscard]] static Graph build(const Program& program, const Options& options);

private:
    explicit GraphBuilder(const Options& options) : options_(options) {}
    [[nodiscard]] const Function& function(const Program& program) const;
    void addParameters(const Function& fn);
    void addOperation(const Operation& op, int iosVersion);
    void addOutputs(const Function& fn);
    int define(const NamedType& named, int line, Tensor value, bool constant);
    [[nodiscard]] Tensor decode(const Literal& literal);
    void checkSize(const ValueType& type, int line, const std::string& name) const;

    const Options& options_;
    Graph graph_;
    std::unordered_map<std::string, int> variables_;
    std::unordered_map<std::string, ValueType> variableTypes_;
    std::map<std::filesystem::path, std::shared_ptr<const BlobFile>> blobs_;
};

} // namespace platform::coreml::runtime
