#pragma once

// A one-operation compiled model folder for tests of the model helpers:
// inputs x [1, 3, 1] and y [1, 1, 5] (fp32), output "product" = x * y [1, 3, 5].

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

namespace kestrow::fixtures {

class TinyModelFolder {
public:
    TinyModelFolder()
    {
        static std::atomic<int> counter{0};
        root_ = std::filesystem::temp_directory_path() /
                ("kestrow-tiny-model-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::remove_all(root_);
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
    ~TinyModelFolder() { std::filesystem::remove_all(root_); }
    TinyModelFolder(const TinyModelFolder&) = delete;
    TinyModelFolder& operator=(const TinyModelFolder&) = delete;

    [[nodiscard]] std::filesystem::path modelPath() const { return root_ / "Tiny.mlmodelc"; }

private:
    std::filesystem::path root_;
};

} // namespace kestrow::fixtures
