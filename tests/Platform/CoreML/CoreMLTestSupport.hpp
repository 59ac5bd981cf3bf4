/*
 * Supplies the runtime tests with weight files, program text, tensors and comparisons. A typical
 * test writes a body of operations, with tensorType() and intVector() spelling the types and
 * constants, wraps it with program13() and passes it to run(), which parses, builds and executes
 * it on named tensors. When the program has weights, BlobWriter lays them out first, writeFile()
 * stores bytes() in a folder, and that folder goes to compile() or run(). The offsets returned by
 * add() are the ones the program text must name.
 */
#pragma once

#include "Platform/CoreML/Float16.hpp"
#include "Platform/CoreML/Runtime/Executable.hpp"
#include "Platform/CoreML/Runtime/MILParser.hpp"
#include "Platform/CoreML/Runtime/Tensor.hpp"
#include "tests/Support/RuntimePasses.hpp"
#include "tests/Support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace platform::coreml::testing {

using runtime::DataType;
using runtime::Shape;
using runtime::Tensor;

// Writes a weight blob file the way the converter does: 64-byte header (count, version 2),
// then per blob a 64-byte record at a 64-byte boundary followed by its payload.
class BlobWriter {
public:
    // The header starts with a count of zero at byte 0 and the version at byte 4.
    BlobWriter() : bytes_(64, 0) { put32(4, 2); }

    // Returns the record offset (what BLOBFILE offsets name).
    std::uint64_t add(std::uint32_t typeCode, const void* data, std::size_t size, std::uint64_t paddingBits = 0)
    {
        while (bytes_.size() % 64 != 0) bytes_.push_back(0);
        // Padding goes before a record, not after a payload: with a payload ending at 140, the
        // next record starts at 192.
        const std::uint64_t offset = bytes_.size();
        bytes_.resize(bytes_.size() + 64, 0);
        put32(offset, 0xDEADBEEFu);
        put32(offset + 4, typeCode);
        put64(offset + 8, size);
        // The payload position is counted from the start of the file, so a record at 64 stores
        // 128.
        put64(offset + 16, offset + 64);
        put64(offset + 24, paddingBits);
        const auto* p = static_cast<const std::uint8_t*>(data);
        bytes_.insert(bytes_.end(), p, p + size);
        ++count_;
        // Rewriting the count on each add keeps bytes() a complete file at every point between
        // calls.
        put32(0, count_);
        return offset;
    }
    std::uint64_t addFloat32(const std::vector<float>& v) { return add(2, v.data(), v.size() * 4); }
    std::uint64_t addFloat16(const std::vector<float>& v)
    {
        std::vector<std::uint16_t> h;
        for (const float x : v) h.push_back(floatToHalfBits(x));
        return add(1, h.data(), h.size() * 2);
    }

    // Handed out as a mutable reference so that tests can damage single bytes. Pointers into the
    // data may dangle after another add(), which can reallocate.
    [[nodiscard]] std::vector<std::uint8_t>& bytes() { return bytes_; }

    // Overwrites bytes in place and never grows the vector, so the whole field must already exist.
    // That is why add() resizes before it fills in a record.
    void put32(std::uint64_t at, std::uint32_t v) { std::memcpy(bytes_.data() + at, &v, 4); }
    void put64(std::uint64_t at, std::uint64_t v) { std::memcpy(bytes_.data() + at, &v, 8); }

private:
    std::vector<std::uint8_t> bytes_;
    std::uint32_t count_ = 0;
};

using TempFolder = testsupport::TemporaryFolder;

inline void writeFile(const std::filesystem::path& path, const std::string& text)
{
    // An output stream does not create missing folders, so they are made first.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A program(1.3) text with one main function.
inline std::string program13(const std::string& params, const std::string& body, const std::string& outputs,
                             const std::string& opset = "ios18")
{
    return "program(1.3)\n[buildInfo = dict<string, string>({{\"coremlc-version\", \"3505.4.1\"}})]\n{\n    func main<" + opset + ">(" +
           params + ") {\n" + body + "\n        } -> (" + outputs + ");\n}\n";
}

using testsupport::kElementwisePasses;
using testsupport::kProductPasses;
using testsupport::passesOf;

// Parses and compiles a program whose weights (if any) live in `folder`.
inline std::shared_ptr<const runtime::Executable> compile(const std::string& text, const std::filesystem::path& folder = "/nonexistent")
{
    runtime::Executable::Options options;
    options.folder = folder;
    return runtime::Executable::build(runtime::parseProgram(text), options);
}

inline std::map<std::string, Tensor> run(const std::string& text, const std::map<std::string, Tensor>& inputs,
                                         const std::filesystem::path& folder = "/nonexistent")
{
    // Builds the program on each call. To run one program several times, keep the result of
    // compile() instead.
    return compile(text, folder)->run(inputs, nullptr);
}

inline Tensor f32(Shape shape, std::vector<float> values, DataType type = DataType::fp32)
{
    return Tensor::floats(values, std::move(shape), type);
}

inline Tensor i32(Shape shape, const std::vector<std::int32_t>& values, DataType type = DataType::int32)
{
    Tensor t = Tensor::ints(values, type);
    return t.reshaped(std::move(shape));
}

inline std::vector<float> values(const Tensor& t) { return t.toFloats(); }

inline std::vector<float> randomValues(std::size_t n, unsigned seed, float scale = 1.0f)
{
    // The generator is seeded from the argument alone, so the same count, seed and scale repeat
    // the same values.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-scale, scale);
    std::vector<float> v(n);
    for (auto& x : v) x = dist(rng);
    return v;
}

inline void expectNear(const std::vector<float>& actual, const std::vector<float>& expected, float tolerance = 1e-4f)
{
    // A size mismatch ends only this helper, before any element is read out of range; the calling
    // test goes on.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t k = 0; k < actual.size(); ++k) {
        // The tolerance is relative above magnitude 1 and absolute below it. With 1e-4, an
        // expected 1000 may be off by 0.1 and an expected 0.01 by 0.0001.
        EXPECT_NEAR(actual[k], expected[k], tolerance * std::max(1.0f, std::fabs(expected[k]))) << "element " << k;
    }
}

// "tensor<fp32, [2, 3]>"
inline std::string tensorType(const Shape& shape, const std::string& dtype = "fp32")
{
    std::string t = "tensor<" + dtype + ", [";
    // An empty shape adds nothing between the brackets, which gives the scalar form "tensor<fp32,
    // []>".
    for (std::size_t i = 0; i < shape.size(); ++i) t += (i ? ", " : "") + std::to_string(shape[i]);
    return t + "]>";
}

// "tensor<int32, [3]>([1, 2, 3])"
inline std::string intVector(const std::vector<std::int64_t>& v)
{
    // The length is taken from the vector itself, so the declared shape always agrees with the
    // listed values.
    std::string t = "tensor<int32, [" + std::to_string(v.size()) + "]>([";
    for (std::size_t i = 0; i < v.size(); ++i) t += (i ? ", " : "") + std::to_string(v[i]);
    return t + "])";
}

} // namespace platform::coreml::testing
