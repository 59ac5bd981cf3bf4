#pragma once

// A one-operation compiled model folder for tests of the model helpers:
// inputs x [1, 3, 1] and y [1, 1, 5] (fp32), output "product" = x * y [1, 3, 5].

#include "tests/Support/TemporaryFolder.hpp"

#include <filesystem>
#include <fstream>

namespace kestrow::fixtures {

class TinyModelFolder {
public:
    TinyModelFolder()
    {
        std::filesystem::create_directories(modelPath());
        std::ofstream(modelPath() / "model.mil")
            << "program(1.0)\n"
               "[buildInfo = dict<tensor<string, []>, tensor<string, []>>({{\"coremlc-version\", \"3402.4.1\"}})]\n"
               "{\n"
               "    func main<ios16>(tensor<fp32, [1, 3, 1]> x, tensor<fp32, [1, 1, 5]> y) {\n"
               "            tensor<fp32, [1, 3, 5]> product = mul(x = x, y = y)[name = tensor<string, []>(\"op_1\")];\n"
               "        } -> (product);\n"
               "}\n";
    }

    [[nodiscard]] std::filesystem::path modelPath() const { return root_.path() / "Tiny.mlmodelc"; }

private:
    testsupport::TemporaryFolder root_;
};

} // namespace kestrow::fixtures
