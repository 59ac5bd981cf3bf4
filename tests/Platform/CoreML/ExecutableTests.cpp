#include "CoreMLTestSupport.hpp"

#include "Platform/CoreML/Float16.hpp"
#include "Platform/CoreML/Runtime/Executable.hpp"
#include "Platform/CoreML/Runtime/MILParser.hpp"
#include "Platform/CoreML/Runtime/RuntimeError.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace platform::coreml::testing {
namespace {

using runtime::Executable;

std::shared_ptr<const Executable> buildWithProducts(const std::string& text, bool absorb)
{
    Executable::Options options;
    options.folder = "/nonexistent";
    options.skip = absorb ? kElementwisePasses : passesOf(kElementwisePasses, kProductPasses);
    return Executable::build(runtime::parseProgram(text), options);
}

bool sameBits(float a, float b)
{
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Runs `text` with products absorbing the operations after them and without; returns how many
// elements of "z" differ in their bits (any NaN equals any NaN), reporting the first few.
std::size_t absorbedDifferences(const std::string& text, const std::map<std::string, Tensor>& inputs, std::size_t* fusedNodes = nullptr)
{
    const auto fused = buildWithProducts(text, true);
    const auto separate = buildWithProducts(text, false);
    EXPECT_LT(fused->nodeCount(), separate->nodeCount());
    if (fusedNodes != nullptr) *fusedNodes = fused->nodeCount();
    const auto got = values(fused->run(inputs, nullptr).at("z"));
    const auto want = values(separate->run(inputs, nullptr).at("z"));
    EXPECT_EQ(got.size(), want.size());
    if (got.size() != want.size()) return std::max(got.size(), want.size());
    std::size_t wrong = 0;
    for (std::size_t k = 0; k < got.size(); ++k) {
        if (!sameBits(got[k], want[k]) && ++wrong <= 3) ADD_FAILURE() << "element " << k << ": " << got[k] << " instead of " << want[k];
    }
    return wrong;
}

// A product followed by multiplications by powers of two is computed as one scaled product.
// Its results must stay those of the separate operations, each rounded to its declared type:
// also when two scales follow each other, and when the unscaled fp16 product lies outside the
// half-precision range or the scaled one is a half-precision subnormal.
TEST(ExecutableTest, ProductsThatAbsorbAScaleGiveTheSeparateOperationsResults)
{
    struct Case {
        std::string name;
        std::string dtype;
        Shape x, y;
        std::vector<float> xv, yv;
        // Operations after the product "p", ending in "z".
        std::string after;
        Shape out;
    };
    const auto line = [](const std::string& type, const std::string& result, const std::string& op) {
        return "            " + type + " " + result + " = " + op + "[name = string(\"" + result + "\")];\n";
    };
    // 1.5 * 2^-6 times (1367 / 1024) * 2^-7 is 2^-12 * (1 + 2^-10 + 2^-12): rounded to half
    // precision first it is 2^-12 + 2^-22, whose eighth is a tie between two half subnormals.
    const float a = 1.5f * std::ldexp(1.0f, -6);
    const float b = (1367.0f / 1024.0f) * std::ldexp(1.0f, -7);
    const std::vector<Case> cases = {
        {"two scales in a row",
         "fp32",
         {2, 3},
         {3, 4},
         {1, 2, 3, 4, 5, 6},
         {1, -1, 2, 0.5f, 3, 1, -2, 4, 0.25f, 2, 1, -3},
         line("tensor<fp32, [2, 4]>", "h", "mul(x = p, y = fp32(0x1p-1))") +
             line("tensor<fp32, [2, 4]>", "z", "mul(x = h, y = fp32(0x1p-2))"),
         {2, 4}},
        {"two scales in a row, fp16",
         "fp16",
         {1, 2},
         {2, 2},
         {1, 2},
         {3, 4, 5, 6},
         line("tensor<fp16, [1, 2]>", "h", "mul(x = fp16(0x1p-1), y = p)") +
             line("tensor<fp16, [1, 2]>", "z", "mul(x = h, y = fp16(0x1p+2))"),
         {1, 2}},
        {"fp16 product beyond the half-precision range",
         "fp16",
         {1, 1},
         {1, 2},
         {256},
         {256, 1},
         line("tensor<fp16, [1, 2]>", "z", "mul(x = p, y = fp16(0x1p-3))"),
         {1, 2}},
        {"fp16 scaled product in the subnormal range",
         "fp16",
         {1, 1},
         {1, 1},
         {a},
         {b},
         line("tensor<fp16, [1, 1]>", "z", "mul(x = p, y = fp16(0x1p-3))"),
         {1, 1}},
        {"fp16 scores beyond the range, then a softmax",
         "fp16",
         {1, 1},
         {1, 2},
         {256},
         {256, 1},
         line("tensor<fp16, [1, 2]>", "c", "mul(x = p, y = fp16(0x1p-3))") +
             line("tensor<fp16, [1, 2]>", "z", "softmax(axis = int32(-1), x = c)"),
         {1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DataType type = c.dtype == "fp16" ? DataType::fp16 : DataType::fp32;
        const std::string body = line(tensorType(c.out, c.dtype), "p", "matmul(x = x, y = y)") + c.after;
        const std::string text = program13(tensorType(c.x, c.dtype) + " x, " + tensorType(c.y, c.dtype) + " y", body, "z");
        EXPECT_EQ(absorbedDifferences(text, {{"x", f32(c.x, c.xv, type)}, {"y", f32(c.y, c.yv, type)}}), 0u);
    }
}

// A transposed batched product with a vector (large enough for one product per batch entry)
// that absorbed both a scale and the softmax after it: each must still be applied once.
TEST(ExecutableTest, ABatchedProductWithAVectorAppliesItsAbsorbedScaleAndSoftmax)
{
    const Shape xs = {2, 1024, 300};
    const std::string text =
        program13("tensor<fp16, [2, 1024, 300]> x, tensor<fp16, [1024]> y",
                  "            tensor<fp16, [2, 300]> p = matmul(transpose_x = bool(true), x = x, y = y)[name = string(\"p\")];\n"
                  "            tensor<fp16, [2, 300]> c = mul(x = p, y = fp16(0x1p-1))[name = string(\"c\")];\n"
                  "            tensor<fp16, [2, 300]> z = softmax(axis = int32(-1), x = c)[name = string(\"z\")];",
                  "z");
    auto xv = randomValues(2 * 1024 * 300, 31, 0.1f);
    auto yv = randomValues(1024, 32, 1.0f);
    for (auto& e : xv) e = roundToHalf(e);
    for (auto& e : yv) e = roundToHalf(e);
    std::size_t nodes = 0;
    EXPECT_EQ(absorbedDifferences(text, {{"x", f32(xs, xv, DataType::fp16)}, {"y", f32({1024}, yv, DataType::fp16)}}, &nodes), 0u);
    EXPECT_EQ(nodes, 1u);
}

// An encoder's attention: per head, products spread over the threads in blocks of rows (the
// scores, with their absorbed scale and softmax) or of columns (the weighted values, rounded
// to half precision), each block finished by the thread that made it. Every row and column
// must be finished once, as the separate operations would.
TEST(ExecutableTest, LargeBatchedProductsFinishEveryBlockOfTheirResult)
{
    const std::string text =
        program13("tensor<fp16, [1, 2, 64, 300]> q, tensor<fp16, [1, 2, 64, 260]> k, tensor<fp16, [1, 2, 64, 260]> v",
                  "            tensor<fp16, [1, 2, 300, 260]> p = matmul(transpose_x = bool(true), x = q, y = k)[name = string(\"p\")];\n"
                  "            tensor<fp16, [1, 2, 300, 260]> c = mul(x = p, y = fp16(0x1p-3))[name = string(\"c\")];\n"
                  "            tensor<fp16, [1, 2, 300, 260]> w = softmax(axis = int32(-1), x = c)[name = string(\"w\")];\n"
                  "            tensor<fp16, [1, 2, 64, 300]> z = matmul(transpose_y = bool(true), x = v, y = w)[name = string(\"z\")];",
                  "z");
    std::map<std::string, Tensor> inputs;
    unsigned seed = 51;
    for (const auto& [name, shape] :
         std::vector<std::pair<std::string, Shape>>{{"q", {1, 2, 64, 300}}, {"k", {1, 2, 64, 260}}, {"v", {1, 2, 64, 260}}}) {
        auto values = randomValues(static_cast<std::size_t>(runtime::elementCount(shape)), seed++, 1.0f);
        for (auto& e : values) e = roundToHalf(e);
        inputs[name] = f32(shape, values, DataType::fp16);
    }
    EXPECT_EQ(absorbedDifferences(text, inputs), 0u);
}

// One query against each head's half-precision keys (a decoder step's scores, with each head's
// rows split among threads): the absorbed scale, and softmax when there is one, are applied per
// head after the partial sums, with the same results as the separate operations.
TEST(ExecutableTest, AQueryAgainstHalfPrecisionKeysAppliesItsAbsorbedScaleAndSoftmax)
{
    const std::string head = "tensor<fp16, [1, 3, 1, 64]> q, tensor<fp16, [1, 3, 64, 50]> keys";
    const std::string product = "            tensor<fp16, [1, 3, 1, 50]> p = matmul(x = q, y = keys)[name = string(\"p\")];\n"
                                "            tensor<fp16, [1, 3, 1, 50]> c = mul(x = p, y = fp16(0x1p-3))[name = string(\"c\")];\n";
    const std::vector<std::string> bodies = {
        product + "            tensor<fp16, [1, 3, 1, 50]> z = softmax(axis = int32(-1), x = c)[name = string(\"z\")];",
        product + "            tensor<fp16, [1, 3, 1, 50]> z = add(x = c, y = fp16(0x1p-4))[name = string(\"z\")];"};
    auto qv = randomValues(3 * 64, 41, 4.0f);
    auto kv = randomValues(3 * 64 * 50, 42, 4.0f);
    for (auto& e : qv) e = roundToHalf(e);
    for (auto& e : kv) e = roundToHalf(e);
    const std::map<std::string, Tensor> inputs = {{"q", f32({1, 3, 1, 64}, qv, DataType::fp16)},
                                                  {"keys", f32({1, 3, 64, 50}, kv, DataType::fp16).toHalves()}};
    for (const auto& body : bodies) EXPECT_EQ(absorbedDifferences(program13(head, body, "z"), inputs), 0u);
}

// A layer's query, key and value projections: pointwise convolutions of one input with
// half-precision weights from the weight file. Grouped into one operation they give the
// separate convolutions' results bit for bit, for one position (one loop over all weights)
// and for several (the convolutions one by one); a convolution that absorbed a gelu, or one
// with another input, stays apart, and so do convolutions of a program input declared with
// several positions (grouped, all their results would be held at once).
TEST(ExecutableTest, PointwiseConvolutionsOfOneInputGiveTheSeparateResults)
{
    constexpr int c = 256; // 65536 weights each: kept as half-precision bits
    TempFolder folder;
    BlobWriter blob;
    std::vector<std::uint64_t> weights, biases;
    for (int k = 0; k < 4; ++k) {
        weights.push_back(blob.addFloat16(randomValues(c * c, 60 + k, 0.1f)));
        biases.push_back(blob.addFloat16(randomValues(c, 70 + k, 1.0f)));
    }
    writeFile(folder.path() / "weights" / "weight.bin", blob.bytes());
    const std::string file = "BLOBFILE(path = string(\"@model_path/weights/weight.bin\"), offset = uint64(";
    std::string body;
    for (int k = 0; k < 4; ++k) {
        const std::string n = std::to_string(k);
        body += "            tensor<fp16, [256, 256, 1, 1]> w" + n + " = const()[name = string(\"w" + n +
                "\"), val = tensor<fp16, [256, 256, 1, 1]>(" + file + std::to_string(weights[static_cast<std::size_t>(k)]) + ")))];\n";
        body += "            tensor<fp16, [256]> b" + n + " = const()[name = string(\"b" + n + "\"), val = tensor<fp16, [256]>(" + file +
                std::to_string(biases[static_cast<std::size_t>(k)]) + ")))];\n";
    }
    body += "            string pt = const()[name = string(\"pt\"), val = string(\"valid\")];\n"
            "            tensor<int32, [2]> st = const()[name = string(\"st\"), val = tensor<int32, [2]>([1, 1])];\n"
            "            tensor<int32, [4]> pd = const()[name = string(\"pd\"), val = tensor<int32, [4]>([0, 0, 0, 0])];\n"
            "            tensor<int32, [2]> dl = const()[name = string(\"dl\"), val = tensor<int32, [2]>([1, 1])];\n"
            "            int32 gr = const()[name = string(\"gr\"), val = int32(1)];\n";
    const auto conv = [](const std::string& result, const std::string& n, const std::string& x) {
        return "            tensor<fp16, [1, 256, 1, ?]> " + result + " = conv(bias = b" + n +
               ", dilations = dl, groups = gr, pad = pd, pad_type = pt, strides = st, weight = w" + n + ", x = " + x +
               ")[name = string(\"" + result + "\")];\n";
    };
    body += conv("q", "0", "x") + conv("k", "1", "x") + conv("v", "2", "x") + conv("h", "3", "x") + conv("other", "0", "y") +
            "            tensor<fp16, [1, 256, 1, ?]> g = gelu(mode = string(\"EXACT\"), x = h)[name = string(\"g\")];\n";
    // x declared with its positions flexible, or with several: then its convolutions stay apart.
    struct Run {
        std::string declared;
        std::int64_t positions;
        std::size_t fewer;
    };
    for (const Run& run : {Run{"?", 1, 3}, Run{"?", 5, 3}, Run{"5", 5, 1}}) {
        const std::int64_t positions = run.positions;
        SCOPED_TRACE(run.declared + ", " + std::to_string(positions));
        const std::string text =
            program13("tensor<fp16, [1, 256, 1, " + run.declared + "]> x, tensor<fp16, [1, 256, 1, ?]> y", body, "q, k, v, g, other");
        auto xv = randomValues(static_cast<std::size_t>(c * positions), 80, 2.0f);
        auto yv = randomValues(static_cast<std::size_t>(c * positions), 81, 2.0f);
        for (auto& e : xv) e = roundToHalf(e);
        for (auto& e : yv) e = roundToHalf(e);
        const std::map<std::string, Tensor> inputs = {{"x", f32({1, c, 1, positions}, xv, DataType::fp16)},
                                                      {"y", f32({1, c, 1, positions}, yv, DataType::fp16)}};
        Executable::Options options;
        options.folder = folder.path();
        const auto grouped = Executable::build(runtime::parseProgram(text), options);
        options.skip = kProductPasses;
        const auto separate = Executable::build(runtime::parseProgram(text), options);
        // q, k and v become one operation; the gelu joins h's convolution.
        EXPECT_EQ(grouped->nodeCount() + run.fewer, separate->nodeCount());
        const auto got = grouped->run(inputs, nullptr);
        const auto want = separate->run(inputs, nullptr);
        for (const char* name : {"q", "k", "v", "g", "other"}) {
            SCOPED_TRACE(name);
            const auto g = values(got.at(name));
            const auto w = values(want.at(name));
            ASSERT_EQ(g.size(), w.size());
            std::size_t wrong = 0;
            for (std::size_t i = 0; i < g.size(); ++i) wrong += sameBits(g[i], w[i]) ? 0 : 1;
            EXPECT_EQ(wrong, 0u);
        }
    }
}

// Attention over a batch with no entries (a flexible dimension of size 0), the softmax taken
// in by the scores' product or not: an empty result either way.
TEST(ExecutableTest, AttentionOverNoHeadsGivesAnEmptyResult)
{
    const std::string text =
        program13("tensor<fp32, [?, 2, 64, 600]> q, tensor<fp32, [?, 2, 64, 600]> k, tensor<fp32, [?, 2, 64, 600]> v",
                  "            tensor<fp32, [?, 2, 600, 600]> s = matmul(transpose_x = bool(true), x = q, y = k)[name = string(\"s\")];\n"
                  "            tensor<fp32, [?, 2, 600, 600]> w = softmax(axis = int32(-1), x = s)[name = string(\"w\")];\n"
                  "            tensor<fp32, [?, 2, 64, 600]> z = matmul(transpose_y = bool(true), x = v, y = w)[name = string(\"z\")];",
                  "z");
    const Shape shape = {0, 2, 64, 600};
    const std::map<std::string, Tensor> inputs = {{"q", f32(shape, {})}, {"k", f32(shape, {})}, {"v", f32(shape, {})}};
    for (const bool absorb : {false, true}) {
        SCOPED_TRACE(absorb ? "absorbed" : "separate");
        std::map<std::string, Tensor> out;
        ASSERT_NO_THROW(out = buildWithProducts(text, absorb)->run(inputs, nullptr));
        EXPECT_EQ(out.at("z").shape(), shape);
    }
}

// Attention scores with their softmax and the product that weights values with them run as one
// operation: where the products are cut into blocks of queries (many queries), each block's
// weights are made and used in cache; elsewhere (one query, fewer queries than keys, no heads)
// the products run one by one. Either way the results are the separate products' bit for bit,
// also for a prediction run beside others, with a scale and a mask before the softmax, fp16
// roundings, and a last block shorter than the others.
TEST(ExecutableTest, AttentionInBlocksOfQueriesGivesTheSeparateProductsResults)
{
    struct Case {
        std::string name;
        std::string dtype;
        std::int64_t heads, depth, queries, keys;
        bool scaled, masked;
    };
    const std::vector<Case> cases = {
        {"fp16, scaled", "fp16", 2, 64, 600, 600, true, false},
        {"fp16, scaled and masked, uneven blocks", "fp16", 3, 32, 601, 577, true, true},
        {"fp32", "fp32", 2, 16, 900, 900, false, false},
        {"fp16, one query", "fp16", 2, 64, 1, 600, true, true},
        {"fp16, fewer queries than keys", "fp16", 2, 64, 300, 600, true, false},
        {"fp32, no heads", "fp32", 0, 64, 600, 600, false, false},
    };
    unsigned seed = 300;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const auto type = [&](std::int64_t a, std::int64_t b) {
            return "tensor<" + k.dtype + ", [1, " + std::to_string(k.heads) + ", " + std::to_string(a) + ", " + std::to_string(b) + "]>";
        };
        const std::string scores = type(k.queries, k.keys);
        std::string body = "            " + scores + " s = matmul(transpose_x = bool(true), x = q, y = kk)[name = string(\"s\")];\n";
        std::string last = "s";
        if (k.scaled) {
            body += "            " + scores + " c = mul(x = s, y = " + k.dtype + "(0x1p-3))[name = string(\"c\")];\n";
            last = "c";
        }
        if (k.masked) {
            body += "            " + scores + " m = add(x = " + last + ", y = mask)[name = string(\"m\")];\n";
            last = "m";
        }
        body += "            " + scores + " w = softmax(axis = int32(-1), x = " + last + ")[name = string(\"w\")];\n";
        body += "            " + type(k.depth, k.queries) + " z = matmul(transpose_y = bool(true), x = v, y = w)[name = string(\"z\")];";
        const std::string maskType = "tensor<" + k.dtype + ", [1, 1, " + std::to_string(k.queries) + ", " + std::to_string(k.keys) + "]>";
        const std::string text = program13(type(k.depth, k.queries) + " q, " + type(k.depth, k.keys) + " kk, " + type(k.depth, k.keys) +
                                               " v" + (k.masked ? ", " + maskType + " mask" : ""),
                                           body, "z");
        const DataType dtype = k.dtype == "fp16" ? DataType::fp16 : DataType::fp32;
        const auto input = [&](const Shape& shape, float scale) {
            auto v = randomValues(static_cast<std::size_t>(runtime::elementCount(shape)), seed++, scale);
            if (dtype == DataType::fp16)
                for (auto& e : v) e = roundToHalf(e);
            return f32(shape, v, dtype);
        };
        std::map<std::string, Tensor> inputs = {{"q", input({1, k.heads, k.depth, k.queries}, 1.0f)},
                                                {"kk", input({1, k.heads, k.depth, k.keys}, 1.0f)},
                                                {"v", input({1, k.heads, k.depth, k.keys}, 2.0f)}};
        if (k.masked) {
            auto m = randomValues(static_cast<std::size_t>(k.queries * k.keys), seed++, 1.0f);
            for (std::size_t i = 0; i < m.size(); ++i) m[i] = i % 7 == 3 ? -10000.0f : roundToHalf(m[i]);
            inputs["mask"] = f32({1, 1, k.queries, k.keys}, m, dtype);
        }
        const auto build = [&](const std::set<runtime::Pass>& skip) {
            Executable::Options options;
            options.folder = "/nonexistent";
            options.skip = skip;
            return Executable::build(runtime::parseProgram(text), options);
        };
        const auto blocked = build(kElementwisePasses);
        const auto separate = build(passesOf(kElementwisePasses, {runtime::Pass::blockAttention}));
        EXPECT_EQ(blocked->nodeCount() + 1, separate->nodeCount());
        const auto want = values(separate->run(inputs, nullptr).at("z"));
        const auto differences = [&](const std::vector<float>& got) {
            std::size_t wrong = got.size() == want.size() ? 0 : got.size() + want.size();
            for (std::size_t i = 0; i < got.size() && i < want.size(); ++i) wrong += sameBits(got[i], want[i]) ? 0 : 1;
            return wrong;
        };
        EXPECT_EQ(differences(values(blocked->run(inputs, nullptr).at("z"))), 0u);
        // Each thread with a model of its own, so that no result is reused from another prediction.
        std::vector<std::shared_ptr<const Executable>> models;
        for (int t = 0; t < 3; ++t) models.push_back(build(kElementwisePasses));
        std::atomic<std::size_t> concurrentDifferences{0};
        std::vector<std::thread> threads;
        for (const auto& model : models)
            threads.emplace_back([&, model] {
                try {
                    concurrentDifferences += differences(values(model->run(inputs, nullptr).at("z")));
                } catch (...) {
                    concurrentDifferences += want.size() + 1; // a failed prediction counts as all wrong
                }
            });
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(concurrentDifferences.load(), 0u);
    }
}

// A residual addition after a convolution joins it: for one position its matrix-vector pieces
// add the residual, for several the pass after the product does, and a residual that
// broadcasts is added as the separate addition would. Results equal the separate operations'
// bit for bit. An addition of a value made after the convolution, or to a convolution that
// absorbed a gelu, stays apart, and so does a gelu of the sum.
TEST(ExecutableTest, ResidualAdditionsJoinTheConvolutionBeforeThem)
{
    constexpr int c = 256; // 65536 weights: kept as half-precision bits
    TempFolder folder;
    BlobWriter blob;
    const std::uint64_t weight = blob.addFloat16(randomValues(c * c, 90, 0.1f));
    const std::uint64_t bias = blob.addFloat16(randomValues(c, 91, 1.0f));
    writeFile(folder.path() / "weights" / "weight.bin", blob.bytes());
    const std::string file = "BLOBFILE(path = string(\"@model_path/weights/weight.bin\"), offset = uint64(";
    const std::string constants =
        "            tensor<fp16, [256, 256, 1, 1]> w = const()[name = string(\"w\"), val = tensor<fp16, [256, 256, 1, 1]>(" + file +
        std::to_string(weight) +
        ")))];\n"
        "            tensor<fp16, [256]> b = const()[name = string(\"b\"), val = tensor<fp16, [256]>(" +
        file + std::to_string(bias) +
        ")))];\n"
        "            string pt = const()[name = string(\"pt\"), val = string(\"valid\")];\n"
        "            tensor<int32, [2]> st = const()[name = string(\"st\"), val = tensor<int32, [2]>([1, 1])];\n"
        "            tensor<int32, [4]> pd = const()[name = string(\"pd\"), val = tensor<int32, [4]>([0, 0, 0, 0])];\n"
        "            tensor<int32, [2]> dl = const()[name = string(\"dl\"), val = tensor<int32, [2]>([1, 1])];\n"
        "            int32 gr = const()[name = string(\"gr\"), val = int32(1)];\n";
    const auto conv = [](const std::string& result, const std::string& x, std::int64_t positions) {
        return "            tensor<fp16, [1, 256, 1, " + std::to_string(positions) + "]> " + result +
               " = conv(bias = b, dilations = dl, groups = gr, pad = pd, pad_type = pt, strides = st, weight = w, x = " + x +
               ")[name = string(\"" + result + "\")];\n";
    };
    struct Case {
        std::string name;
        std::int64_t positions;
        std::string residualShape; // of input r
        std::string body;          // after p = conv(x)
        int absorbed;              // operations fewer with absorption
    };
    const auto sized = [](std::int64_t positions) { return "[1, 256, 1, " + std::to_string(positions) + "]"; };
    const auto geluOfSum = [&](std::int64_t positions) {
        return "            tensor<fp16, " + sized(positions) +
               "> s = add(x = p, y = r)[name = string(\"s\")];\n            tensor<fp16, " + sized(positions) +
               "> z = gelu(mode = string(\"EXACT\"), x = s)[name = string(\"z\")];\n";
    };
    const std::vector<Case> cases = {
        {"one position", 1, sized(1), "            tensor<fp16, [1, 256, 1, 1]> z = add(x = r, y = p)[name = string(\"z\")];\n", 1},
        {"several positions", 5, sized(5), "            tensor<fp16, [1, 256, 1, 5]> z = add(x = p, y = r)[name = string(\"z\")];\n", 1},
        {"a residual that broadcasts", 5, sized(1),
         "            tensor<fp16, [1, 256, 1, 5]> z = add(x = p, y = r)[name = string(\"z\")];\n", 1},
        {"a value made after the convolution", 1, sized(1),
         "            tensor<fp16, [1, 256, 1, 1]> e = exp(x = r)[name = string(\"e\")];\n"
         "            tensor<fp16, [1, 256, 1, 1]> z = add(x = p, y = e)[name = string(\"z\")];\n",
         0},
        {"a gelu of the sum, many positions", 40, sized(40), geluOfSum(40), 1},
        {"a gelu of the sum, a residual that broadcasts", 5, sized(1), geluOfSum(5), 1},
        {"after a gelu", 1, sized(1),
         "            tensor<fp16, [1, 256, 1, 1]> g = gelu(mode = string(\"EXACT\"), x = p)[name = string(\"g\")];\n"
         "            tensor<fp16, [1, 256, 1, 1]> z = add(x = g, y = r)[name = string(\"z\")];\n",
         1},
    };
    unsigned seed = 92;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string text = program13("tensor<fp16, " + sized(k.positions) + "> x, tensor<fp16, " + k.residualShape + "> r",
                                           constants + conv("p", "x", k.positions) + k.body, "z");
        Executable::Options options;
        options.folder = folder.path();
        options.skip = kElementwisePasses;
        const auto absorbed = Executable::build(runtime::parseProgram(text), options);
        options.skip = passesOf(kElementwisePasses, kProductPasses);
        const auto separate = Executable::build(runtime::parseProgram(text), options);
        EXPECT_EQ(absorbed->nodeCount() + static_cast<std::size_t>(k.absorbed), separate->nodeCount());
        const Shape residualShape = k.residualShape == sized(1) ? Shape{1, c, 1, 1} : Shape{1, c, 1, k.positions};
        auto xv = randomValues(static_cast<std::size_t>(c * k.positions), seed++, 2.0f);
        auto rv = randomValues(static_cast<std::size_t>(runtime::elementCount(residualShape)), seed++, 2.0f);
        for (auto& e : xv) e = roundToHalf(e);
        for (auto& e : rv) e = roundToHalf(e);
        const std::map<std::string, Tensor> inputs = {{"x", f32({1, c, 1, k.positions}, xv, DataType::fp16)},
                                                      {"r", f32(residualShape, rv, DataType::fp16)}};
        const auto g = values(absorbed->run(inputs, nullptr).at("z"));
        const auto w = values(separate->run(inputs, nullptr).at("z"));
        ASSERT_EQ(g.size(), w.size());
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < g.size(); ++i) wrong += sameBits(g[i], w[i]) ? 0 : 1;
        EXPECT_EQ(wrong, 0u);
    }
}

// Weight paths come from the model text: one that is missing, or a name the file system
// refuses, fails the build with the model's error instead of escaping as another exception.
TEST(ExecutableTest, UnreadableWeightPathsFailAsModelErrors)
{
    TempFolder folder;
    for (const std::string& name : {std::string("missing.bin"), std::string(5000, 'w') + ".bin"}) {
        SCOPED_TRACE(name.size());
        const std::string text =
            program13("tensor<fp32, [2]> x",
                      "            tensor<fp16, [2]> w = const()[name = string(\"w\"), val = tensor<fp16, [2]>(BLOBFILE(path = "
                      "string(\"@model_path/weights/" +
                          name +
                          "\"), offset = uint64(64)))];\n"
                          "            tensor<fp32, [2]> z = add(x = x, y = w)[name = string(\"z\")];\n",
                      "z");
        Executable::Options options;
        options.folder = folder.path();
        EXPECT_THROW((void)Executable::build(runtime::parseProgram(text), options), runtime::RuntimeError);
    }
}

} // namespace
} // namespace platform::coreml::testing
