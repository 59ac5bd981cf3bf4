/*
 * Writes small MIL programs as text, compiles each one twice, with and without a group of
 * optimisation passes, and checks that both executables give the same outputs for the same inputs.
 * Node counts or merge counters show whether an optimisation took place, so equal results can't
 * come from a pass that did nothing. Results are compared bit for bit, except where a product may
 * add its terms in another order; there a tolerance applies. Other tests compare with std::fmax
 * and std::fmin, with a freshly built executable, or expect the load to fail. Many tests run under
 * a process-wide switch between vector and plain loops, which has to be turned back on afterwards.
 */
#include "CoreMLTestSupport.hpp"

#include "Platform/CoreML/Float16.hpp"
#include "Platform/CoreML/Runtime/Executable.hpp"
#include "Platform/CoreML/Runtime/MILParser.hpp"
#include "Platform/CoreML/Runtime/RuntimeError.hpp"
#include "Platform/CoreML/Runtime/TestHooks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace platform::coreml::testing {
namespace {

using runtime::Executable;

// Compiles one program text. With `fuse` false, the passes in kElementwisePasses are left out and
// nothing else changes, so a pair of calls with the same text differs in fusion alone.
std::shared_ptr<const Executable> build(const std::string& text, bool fuse, const std::map<std::string, Shape>& defaults = {})
{
    Executable::Options options;
    // The programs in these tests write their constants into the text, so the folder doesn't have
    // to exist.
    options.folder = "/nonexistent";
    if (!fuse) options.skip = kElementwisePasses;
    options.defaultShapes = defaults;
    return Executable::build(runtime::parseProgram(text), options);
}

// "            tensor<fp16, [4, 3]> t = add(x = a, y = b)[name = string("t")];"
std::string line(const std::string& dtype, const std::string& dims, const std::string& result, const std::string& op)
{
    // `op` has to be a complete call, since the name attribute is put straight after its closing
    // parenthesis. Empty `dims` give "[]", a scalar. The newline at the end lets callers join
    // lines with + to make a body, in which an operation must come after those whose results it
    // reads.
    return "            tensor<" + dtype + ", [" + dims + "]> " + result + " = " + op + "[name = string(\"" + result + "\")];\n";
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Random values with awkward ones mixed in: NaN, infinities, signed zeros, values whose sum or
// product leaves the half-precision range, half subnormals and rounding ties.
std::vector<float> awkwardValues(std::size_t n, unsigned seed, float scale, bool half)
{
    // The random values are the base; the special ones then overwrite every eleventh element,
    // starting with element 0. A one-element input therefore holds nothing but a special value.
    std::vector<float> v = randomValues(n, seed, scale);
    // The order matters because inputs made with consecutive seeds are shifted by one entry: where
    // one input has +infinity the next has -infinity, so their sum is NaN. 2049 lies halfway
    // between 2048 and 2050, its neighbours in half precision, and -6.0e-8 is close to the
    // smallest half subnormal, 2^-24.
    const std::vector<float> special = {kNaN,      kInf,    -kInf,    0.0f,    -0.0f,       60000.0f,
                                        -65504.0f, 3.0e-6f, -6.0e-8f, 2049.0f, 1.0f / 3.0f, 1e-3f};
    // Element k takes entry (k / 11 + seed) % 12. With seed 500, element 0 gets entry 500 % 12 =
    // 8, which is -6.0e-8, and element 44 gets entry 504 % 12 = 0, the NaN.
    for (std::size_t k = 0; k < n; k += 11) v[k] = special[(k / 11 + seed) % special.size()];
    // Rounding comes last so that the special values are rounded too. An fp16 input held as floats
    // and one held as half bits then stand for the same numbers.
    if (half) {
        for (auto& e : v) e = roundToHalf(e);
    }
    return v;
}

// Comparing memory instead of using == tells 0.0 from -0.0, which == calls equal. NaNs are handled
// first because their payload and sign bits may differ between two correct computations.
bool sameBits(float a, float b)
{
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Counts elements that differ in their bits (any NaN equals any NaN), reporting the first few.
std::size_t differences(const Tensor& got, const Tensor& want)
{
    // EXPECT_EQ reports both shapes but doesn't leave the function, so the next line returns
    // before the loop could index past the shorter tensor. The returned 1 also makes the caller's
    // comparison with 0 fail.
    EXPECT_EQ(got.shape(), want.shape());
    if (got.shape() != want.shape()) return 1;
    const auto g = got.toFloats();
    const auto w = want.toFloats();
    std::size_t count = 0;
    for (std::size_t k = 0; k < g.size(); ++k) {
        if (sameBits(g[k], w[k])) continue;
        // Only the first three differences are printed, so a wholly wrong result of thousands of
        // elements doesn't flood the log. The count still goes on to the end.
        if (++count <= 3) ADD_FAILURE() << "element " << k << ": " << g[k] << " instead of " << w[k];
    }
    return count;
}

// Describes one program parameter and the tensor to pass for it. The case tables fill it by
// position and stop early, so the order of the members matters, and a new one belongs at the end
// with a default.
struct Input {
    std::string name;
    Shape shape;
    std::string dtype = "fp32";
    // Held as half-precision bits, as fp16 model inputs are.
    bool halves = false;
    // Passed to randomValues; the special elements of awkwardValues keep their size whatever the
    // scale.
    float scale = 4.0f;
    // Given elements instead of random ones (masks of 0s and 1s).
    std::vector<float> values = {};
};

// Turns a description into a tensor; the same description and seed give the same elements. An fp16
// input without `halves` is a tensor of floats that are already rounded and carry the fp16 type,
// so fused operations meet both ways of holding fp16 data.
Tensor makeInput(const Input& in, unsigned seed)
{
    const bool half = in.dtype == "fp16";
    const DataType type = half ? DataType::fp16 : DataType::fp32;
    // Given values are used as they are, without special elements and without rounding. An empty
    // list means that none were given. The element count comes from the shape, so a shape with a 0
    // in it gives an empty tensor.
    const auto v =
        !in.values.empty() ? in.values : awkwardValues(static_cast<std::size_t>(runtime::elementCount(in.shape)), seed, in.scale, half);
    if (!in.halves) return Tensor::floats(v, in.shape, type);
    // The random values were rounded above, so converting them to half bits loses nothing.
    std::vector<std::uint16_t> bits;
    for (const float e : v) bits.push_back(floatToHalfBits(e));
    return Tensor::halves(type, in.shape, bits.data());
}

// Makes the parameter list of the program from the same descriptions that later make the tensors,
// so that names, shapes and types in the text agree with what is passed to run.
std::string params(const std::vector<Input>& inputs)
{
    std::string text;
    for (const auto& in : inputs) {
        if (!text.empty()) text += ", ";
        text += tensorType(in.shape, in.dtype) + " " + in.name;
    }
    return text;
}

// Runs `check` with the AVX2 loops (where the CPU has them) and with the plain ones.
template <typename F>
void forBothPaths(F check)
{
    // The switch is global, so `check` has to do its runs inside the call for the setting to apply
    // to them. An ASSERT that fails in `check` returns from that lambda alone: the other path is
    // still tested and the switch is still restored.
    for (const bool vector : {true, false}) {
        SCOPED_TRACE(vector ? "vector loops" : "plain loops");
        runtime::testhooks::setVectorUnitsEnabled(vector);
        check();
    }
    // Without this, tests that run later in the same process would use the plain loops.
    runtime::testhooks::setVectorUnitsEnabled(true);
}

// The separate executable is the reference: each of its fp16 operations rounds its result to half
// precision. A fused loop that kept more precision between two steps would give different bits, so
// no tolerance is used here.
TEST(FusedElementwiseTest, FusedArithmeticGivesTheSeparateOperationsResultsBitForBit)
{
    // A program with the number of nodes it should have after fusion. The inputs become both the
    // parameter list and the tensors, and each name read in the body has to be an input or an
    // earlier result.
    struct Case {
        std::string name;
        std::vector<Input> inputs;
        std::string body;
        // Names separated by commas. Listing an intermediate here, as in "t, y", makes it a result
        // of the program, so fusion must leave it in a node of its own.
        std::string outputs;
        // Operations left after fusion (0: only "fewer than without").
        std::size_t fusedNodes;
    };
    // Shared by the operations of the first case; its inputs repeat the same sizes as a Shape and
    // have to change with it.
    const std::string s = "2, 2500"; // rows longer than one piece, pieces with vector tails
    // The count includes operations that can't join the arithmetic. The slice case leaves 2: the
    // slice and one node for the multiplication and addition. The case with a reshape leaves 5:
    // two fused pairs, two products and the reshape. A value with two readers ends a group: in "an
    // intermediate read twice stays", t is one node and u, v and y are the other. Reading a
    // computed value on both sides of one operation counts as two reads, so u stays in "a repeated
    // operand", while an input used twice, as in mul(x = a, y = a), costs nothing.
    const std::vector<Case> cases = {
        {"fp32 chain",
         {{"a", {2, 2500}}, {"b", {2, 2500}}, {"c", {2, 2500}}, {"d", {2, 2500}}},
         line("fp32", s, "t1", "add(x = a, y = b)") + line("fp32", s, "t2", "mul(x = t1, y = c)") +
             line("fp32", s, "t3", "sub(x = t2, y = a)") + line("fp32", s, "y", "real_div(x = t3, y = d)"),
         "y",
         1},
        {"fp16 chain rounds after every step",
         {{"a", {5, 77}, "fp16", false, 300.0f}, {"b", {5, 77}, "fp16", false, 0.01f}, {"c", {5, 77}, "fp16", false, 300.0f}},
         line("fp16", "5, 77", "t1", "add(x = a, y = b)") + line("fp16", "5, 77", "t2", "sub(x = t1, y = a)") +
             line("fp16", "5, 77", "t3", "mul(x = t2, y = c)") + line("fp16", "5, 77", "y", "real_div(x = t3, y = b)"),
         "y",
         1},
        {"half-bit operands broadcast every way",
         {{"a", {4, 1, 130}, "fp16", true}, {"b", {1, 3, 1}, "fp16", true}, {"c", {130}, "fp16", false}, {"d", {4, 3, 1}, "fp16", true}},
         line("fp16", "4, 3, 130", "t1", "add(x = a, y = b)") + line("fp16", "4, 3, 130", "t2", "mul(x = c, y = t1)") +
             line("fp16", "4, 3, 130", "t3", "real_div(x = t2, y = fp16(0x1.8p+1))") + line("fp16", "4, 3, 130", "y", "sub(x = d, y = t3)"),
         "y",
         1},
        {"scalar and column operands",
         {{"a", {}}, {"b", {7, 1}}, {"c", {7, 300}}},
         line("fp32", "7, 300", "t1", "mul(x = b, y = c)") + line("fp32", "7, 300", "t2", "add(x = t1, y = a)") +
             line("fp32", "7, 300", "y", "sub(x = a, y = t2)"),
         "y",
         1},
        {"scalars",
         {{"a", {}, "fp16", true}, {"b", {}, "fp16"}},
         line("fp16", "", "t", "mul(x = a, y = b)") + line("fp16", "", "y", "sub(x = t, y = a)"),
         "y",
         1},
        {"operands broadcast over merged dimensions",
         {{"a", {3, 1, 1}}, {"b", {1, 4, 5}}, {"c", {3, 4, 5}}, {"d", {3, 4, 1}}},
         line("fp32", "3, 4, 5", "t", "add(x = a, y = b)") + line("fp32", "3, 4, 5", "u", "mul(x = t, y = c)") +
             line("fp32", "3, 4, 5", "y", "real_div(x = u, y = d)"),
         "y",
         1},
        {"slices of a half-precision input",
         {{"a", {2, 8, 96}, "fp16", true}, {"b", {1, 8, 96}, "fp16", true}},
         line("fp16", "1, 8, 96", "s",
              "slice_by_index(begin = tensor<int32, [3]>([1, 0, 0]), end = tensor<int32, [3]>([2, 8, 96]), x = a)") +
             line("fp16", "1, 8, 96", "t", "mul(x = s, y = b)") + line("fp16", "1, 8, 96", "y", "add(x = t, y = s)"),
         "y",
         2},
        {"a repeated operand",
         {{"a", {3, 70}}, {"b", {3, 70}}},
         line("fp32", "3, 70", "u", "add(x = a, y = b)") + line("fp32", "3, 70", "q", "mul(x = u, y = u)") +
             line("fp32", "3, 70", "y", "sub(x = q, y = b)"),
         "y",
         2},
        {"the same input on both sides",
         {{"a", {3, 70}, "fp16", true}},
         line("fp16", "3, 70", "q", "mul(x = a, y = a)") + line("fp16", "3, 70", "y", "add(x = q, y = a)"),
         "y",
         1},
        {"maximum and minimum keep the number beside a NaN",
         {{"a", {3, 70}}, {"b", {3, 70}}, {"c", {70}}},
         line("fp32", "3, 70", "t", "maximum(x = a, y = b)") + line("fp32", "3, 70", "u", "minimum(x = t, y = c)") +
             line("fp32", "3, 70", "y", "add(x = u, y = a)"),
         "y",
         1},
        {"fp16 maximum and minimum",
         {{"a", {300}, "fp16", true}, {"b", {300}, "fp16"}},
         line("fp16", "300", "t", "minimum(x = a, y = b)") + line("fp16", "300", "y", "maximum(x = t, y = fp16(0x1p-1))"),
         "y",
         1},
        {"an intermediate that is also an output stays",
         {{"a", {4, 50}}, {"b", {4, 50}}, {"c", {4, 50}}},
         line("fp32", "4, 50", "t", "add(x = a, y = b)") + line("fp32", "4, 50", "u", "mul(x = t, y = c)") +
             line("fp32", "4, 50", "y", "sub(x = u, y = b)"),
         "t, y",
         2},
        {"an intermediate read twice stays",
         {{"a", {4, 50}}, {"b", {4, 50}}, {"c", {4, 50}}},
         line("fp32", "4, 50", "t", "add(x = a, y = b)") + line("fp32", "4, 50", "u", "mul(x = t, y = c)") +
             line("fp32", "4, 50", "v", "sub(x = t, y = c)") + line("fp32", "4, 50", "y", "real_div(x = u, y = v)"),
         "y",
         2},
        {"no fusion across a change of type",
         {{"a", {4, 50}, "fp16"}, {"b", {4, 50}, "fp16"}, {"d", {4, 50}}},
         line("fp16", "4, 50", "t", "add(x = a, y = b)") + line("fp32", "4, 50", "c", "cast(dtype = string(\"fp32\"), x = t)") +
             line("fp32", "4, 50", "y", "mul(x = c, y = d)"),
         "y",
         3},
        {"a tree with eight leaves",
         {{"a", {9, 65}}, {"b", {9, 65}}, {"c", {9, 65}}, {"d", {9, 65}}, {"e", {9, 65}}, {"f", {9, 65}}, {"g", {9, 65}}, {"h", {9, 65}}},
         line("fp32", "9, 65", "p1", "mul(x = a, y = b)") + line("fp32", "9, 65", "p2", "mul(x = c, y = d)") +
             line("fp32", "9, 65", "p3", "sub(x = e, y = f)") + line("fp32", "9, 65", "p4", "real_div(x = g, y = h)") +
             line("fp32", "9, 65", "s1", "add(x = p1, y = p2)") + line("fp32", "9, 65", "s2", "add(x = p3, y = p4)") +
             line("fp32", "9, 65", "y", "mul(x = s1, y = s2)"),
         "y",
         1},
        {"a chain longer than one fused operation holds",
         {{"a", {5, 40}, "fp16", true}, {"b", {5, 40}, "fp16"}},
         line("fp16", "5, 40", "t1", "add(x = a, y = b)") + line("fp16", "5, 40", "t2", "mul(x = t1, y = a)") +
             line("fp16", "5, 40", "t3", "sub(x = t2, y = b)") + line("fp16", "5, 40", "t4", "real_div(x = t3, y = a)") +
             line("fp16", "5, 40", "t5", "add(x = t4, y = t4)") + line("fp16", "5, 40", "t6", "mul(x = b, y = t5)") +
             line("fp16", "5, 40", "t7", "sub(x = t6, y = a)") + line("fp16", "5, 40", "t8", "maximum(x = t7, y = b)") +
             line("fp16", "5, 40", "t9", "add(x = t8, y = a)") + line("fp16", "5, 40", "t10", "mul(x = t9, y = b)") +
             line("fp16", "5, 40", "y", "sub(x = t10, y = a)"),
         "y",
         0},
        {"large fp16 values over many threads",
         {{"a", {64, 1600}, "fp16", true}, {"b", {64, 1600}, "fp16", true}, {"c", {64, 1}, "fp16", true}},
         line("fp16", "64, 1600", "t", "mul(x = a, y = c)") + line("fp16", "64, 1600", "u", "add(x = t, y = b)") +
             line("fp16", "64, 1600", "y", "sub(x = u, y = a)"),
         "y",
         1},
        {"fp16 result read only by products, directly and through a reshape",
         {{"a", {8, 16}, "fp16", true}, {"b", {8, 16}, "fp16"}, {"w", {16, 4}, "fp16"}, {"v", {2, 16, 5}, "fp16"}},
         line("fp16", "8, 16", "t", "mul(x = a, y = b)") + line("fp16", "8, 16", "u", "add(x = t, y = a)") +
             line("fp16", "8, 4", "p", "matmul(x = u, y = w)") + line("fp16", "8, 16", "t2", "sub(x = a, y = b)") +
             line("fp16", "8, 16", "u2", "mul(x = t2, y = b)") +
             line("fp16", "2, 4, 16", "r", "reshape(shape = tensor<int32, [3]>([2, 4, 16]), x = u2)") +
             line("fp16", "2, 4, 5", "q", "matmul(x = r, y = v)"),
         "p, q",
         5},
        // Read only by products, but not a cache merge (x * m1 + y * m2): computed as it is.
        {"a difference of masked terms read by a product",
         {{"a", {1, 2, 1, 4}, "fp16", true},
          {"b", {1, 2, 1, 1}, "fp16"},
          {"keep", {1, 1, 1, 4}, "fp16", false, 1.0f, {1, 1, 1, 0}},
          {"update", {1, 1, 1, 4}, "fp16", false, 1.0f, {0, 0, 0, 1}},
          {"w", {1, 2, 4, 1}, "fp16"}},
         line("fp16", "1, 2, 1, 4", "t", "mul(x = a, y = keep)") + line("fp16", "1, 2, 1, 4", "u", "mul(x = b, y = update)") +
             line("fp16", "1, 2, 1, 4", "d", "sub(x = t, y = u)") + line("fp16", "1, 2, 1, 1", "y", "matmul(x = d, y = w)"),
         "y",
         2},
        {"a masked term plus another value read by a product",
         {{"a", {1, 2, 1, 4}, "fp16", true},
          {"c", {1, 2, 1, 4}, "fp16"},
          {"keep", {1, 1, 1, 4}, "fp16", false, 1.0f, {1, 1, 1, 0}},
          {"w", {1, 2, 4, 1}, "fp16"}},
         line("fp16", "1, 2, 1, 4", "t", "mul(x = a, y = keep)") + line("fp16", "1, 2, 1, 4", "d", "add(x = t, y = c)") +
             line("fp16", "1, 2, 1, 1", "y", "matmul(x = d, y = w)"),
         "y",
         2},
        {"scalar factors of a one-column sum read by a product",
         {{"a", {1, 2, 4, 1}, "fp16", true},
          {"b", {1, 2, 4, 1}, "fp16", true},
          {"s", {}, "fp16", false, 1.0f, {1}},
          {"r", {}, "fp16", false, 1.0f, {0}},
          {"w", {1, 2, 4, 1}, "fp16"}},
         line("fp16", "1, 2, 4, 1", "t", "mul(x = a, y = s)") + line("fp16", "1, 2, 4, 1", "u", "mul(x = b, y = r)") +
             line("fp16", "1, 2, 4, 1", "d", "add(x = t, y = u)") +
             line("fp16", "1, 2, 1, 1", "y", "matmul(transpose_x = bool(true), x = w, y = d)"),
         "y",
         2},
        {"fp16 result read by a product and by arithmetic",
         {{"a", {8, 16}, "fp16", true}, {"b", {8, 16}, "fp16"}, {"w", {16, 4}, "fp16"}},
         line("fp16", "8, 16", "t", "mul(x = a, y = b)") + line("fp16", "8, 16", "u", "add(x = t, y = a)") +
             line("fp16", "8, 4", "p", "matmul(x = u, y = w)") + line("fp16", "8, 16", "e", "exp(x = u)"),
         "p, e",
         3},
    };
    forBothPaths([&] {
        // Starting again at 500 for each path gives the vector loops and the plain loops the same
        // inputs.
        unsigned seed = 500;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string text = program13(params(c.inputs), c.body, c.outputs);
            // Both executables are built under the path being tested and from the same text, so
            // the fusion passes are the one difference between them.
            const auto fused = build(text, true);
            const auto separate = build(text, false);
            if (c.fusedNodes > 0) {
                // EXPECT is enough here: the results are still compared when the count is wrong,
                // which shows whether the extra or missing fusion also changed values.
                EXPECT_EQ(fused->nodeCount(), c.fusedNodes);
            } else {
                // Used for the chain of eleven operations, where the number of nodes depends on
                // how many steps one fused operation can hold. The test asks just for some fusion,
                // so that limit can change without breaking it.
                EXPECT_LT(fused->nodeCount(), separate->nodeCount());
            }
            // The second round runs the same executables on new values, so anything wrongly
            // carried over from the first run would show as a difference.
            for (int round = 0; round < 2; ++round) {
                std::map<std::string, Tensor> inputs;
                // A seed for each input moves the special values against each other. In the first
                // case and round, a to d get seeds 500 to 503, so at element 44 a is NaN, b is
                // +infinity, c is -infinity and d is 0. At element 55 a is +infinity and b is
                // -infinity, so their sum is NaN.
                for (const auto& in : c.inputs) inputs[in.name] = makeInput(in, seed++);
                const auto got = fused->run(inputs, nullptr);
                const auto want = separate->run(inputs, nullptr);
                ASSERT_EQ(got.size(), want.size());
                // Walks the outputs of the reference. Together with the equal sizes checked above,
                // the lookup by name makes sure that both results hold the same names.
                for (const auto& [name, value] : want) {
                    SCOPED_TRACE(name);
                    EXPECT_EQ(differences(got.at(name), value), 0u);
                }
            }
        }
    });
}

TEST(FusedElementwiseTest, CacheMergesReadByAttentionProductsGiveTheMergedValuesResults)
{
    // merged = cache * keep + current * update, read by the scores and the weighted values of
    // attention (and, through a reshape across its rows, by another product). With 0/1 masks
    // that are never both 1 the products read the cache and this step's column apart; otherwise
    // the merge is computed. Either way the results are those of the separate operations, up to
    // the order of the products' sums.
    const auto body = [](const std::string& t) {
        // The first reshape splits the 8 rows into 2 heads of 4 and keeps the 6 columns as the
        // last axis, so each mask value still belongs to one column. The second, to [1, 2, 6, 4],
        // cuts the rows of 6 into rows of 4: a column no longer matches a mask value, and the
        // product reading it needs the merged numbers.
        return line(t, "1, 8, 1, 6", "kept", "mul(x = cache, y = keep)") + line(t, "1, 8, 1, 6", "placed", "mul(x = current, y = update)") +
               line(t, "1, 8, 1, 6", "merged", "add(x = kept, y = placed)") +
               line(t, "1, 2, 4, 6", "heads", "reshape(shape = tensor<int32, [4]>([1, 2, 4, 6]), x = merged)") +
               line(t, "1, 2, 1, 6", "scores", "matmul(transpose_x = bool(true), x = q, y = heads)") +
               line(t, "1, 2, 4, 1", "attended", "matmul(transpose_y = bool(true), x = heads, y = w)") +
               line(t, "1, 2, 6, 4", "across", "reshape(shape = tensor<int32, [4]>([1, 2, 6, 4]), x = heads)") +
               line(t, "1, 2, 1, 4", "other", "matmul(transpose_x = bool(true), x = q6, y = across)");
    };
    // The pairs hold a flat element index and the value to put there. In the cache, element k is
    // row k / 6 and column k % 6: 3 and 9 are in column 3, which `keep` drops, while 13 and 20 are
    // in the kept columns 1 and 2.
    struct Case {
        std::string name;
        // One value per column, broadcast over the 8 rows by the multiplications.
        std::vector<float> keep, update;
        // Elements of the cache, the current column, the query and the weights set to a value.
        std::vector<std::pair<std::size_t, float>> cache, current;
        // Indexes 2 heads of 4 values, so element 5 is in the second head. The query is read by
        // the `scores` product and by neither of the others.
        std::vector<std::pair<std::size_t, float>> query = {};
        // Indexes 2 heads of 6 columns: element 9 is column 3 of the second head, the updated
        // column, and element 1 is column 1 of the first head, a kept one. The weights are read by
        // the `attended` product alone.
        std::vector<std::pair<std::size_t, float>> weights = {};
        std::string dtype = "fp16";
        // Whether the merge is left as terms for the products (with a half-precision cache; the
        // product after the reshape across rows always computes it), and how many of the two
        // attention products then find non-finite operands and compute it too.
        bool terms = true;
        // A non-finite current value reaches both attention products, so 2 decline. A non-finite
        // query value or weight reaches one of them, so 1 declines.
        int declined = 0;
        // Current values that are not half-precision values, which the merge rounds.
        bool unroundedCurrent = false;
    };
    const std::vector<float> keep = {1, 1, 1, 0, 1, 1};
    const std::vector<float> update = {0, 0, 0, 1, 0, 0};
    // The masks need not be complementary: a column that is 0 in both is still left as terms,
    // while a column with 1 in both, or a value such as 0.5, makes the merge ordinary arithmetic.
    // Non-finite cache values don't make a product decline. An infinity in a dropped column still
    // has to come out as NaN, because infinity times 0 is NaN in the separate operations.
    const std::vector<Case> cases = {
        {"complementary masks", keep, update, {}, {}},
        {"a column neither keeps nor updates", {1, 1, 0, 0, 1, 1}, update, {}, {}},
        {"masks both 1 in a column", {1, 1, 1, 1, 1, 1}, update, {}, {}, {}, {}, "fp16", false},
        {"a mask value other than 0 and 1", {1, 1, 0.5f, 0, 1, 1}, update, {}, {}, {}, {}, "fp16", false},
        {"non-finite cache values, dropped and kept", keep, update, {{3, kInf}, {9, -kInf}, {13, kNaN}, {20, kInf}}, {}},
        {"a non-finite current value", keep, update, {}, {{2, kInf}}, {}, {}, "fp16", true, 2},
        {"a non-finite query value", keep, update, {}, {}, {{5, -kInf}}, {}, "fp16", true, 1},
        {"a non-finite weight on the updated column", keep, update, {}, {}, {}, {{9, kInf}}, "fp16", true, 1},
        {"a NaN weight on a kept column", keep, update, {}, {}, {}, {{1, kNaN}}, "fp16", true, 1},
        {"current values between half-precision values", keep, update, {}, {}, {}, {}, "fp16", true, 0, true},
        {"fp32", keep, update, {{3, kInf}}, {}, {}, {}, "fp32", false},
    };
    // The terms are expected with the cache held as half bits. With a cache of floats each case
    // runs again and must give the same results with both counters unchanged.
    for (const bool halves : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name + (halves ? ", half-precision cache" : ""));
            const std::string& t = c.dtype;
            // The parameter names and shapes here have to match the keys and shapes of the
            // `inputs` map below.
            const std::string text =
                program13("tensor<" + t + ", [1, 8, 1, 6]> cache, tensor<" + t + ", [1, 8, 1, 1]> current, tensor<" + t +
                              ", [1, 1, 1, 6]> keep, tensor<" + t + ", [1, 1, 1, 6]> update, tensor<" + t + ", [1, 2, 4, 1]> q, tensor<" +
                              t + ", [1, 2, 1, 6]> w, tensor<" + t + ", [1, 2, 6, 1]> q6",
                          body(t), "scores, attended, other");
            const DataType type = t == "fp16" ? DataType::fp16 : DataType::fp32;
            // Does nothing for fp32, so the same lines prepare the data for both types.
            auto rounded = [&](std::vector<float> v) {
                if (type == DataType::fp16) {
                    for (auto& e : v) e = roundToHalf(e);
                }
                return v;
            };
            // Each size is the product of the tensor's shape: 48 is 8 rows of 6 columns, and 12 is
            // 2 heads of 6. The seeds are fixed, so the cases start from the same random numbers
            // and differ by their masks, type, rounding and the elements set below.
            auto cache = rounded(randomValues(48, 801, 2.0f));
            auto current = randomValues(8, 802, 2.0f);
            // Left unrounded, the values are floats in a tensor of type fp16, which the separate
            // multiplication rounds. A product that reads the column directly must still agree
            // with that result.
            if (!c.unroundedCurrent) current = rounded(current);
            auto query = rounded(randomValues(8, 803));
            auto weights = rounded(randomValues(12, 804));
            // The replacements come after the rounding. Those in the table are infinities and NaN,
            // which need none.
            for (const auto& [k, v] : c.cache) cache[k] = v;
            for (const auto& [k, v] : c.current) current[k] = v;
            for (const auto& [k, v] : c.query) query[k] = v;
            for (const auto& [k, v] : c.weights) weights[k] = v;
            Tensor cacheTensor = Tensor::floats(cache, {1, 8, 1, 6}, type);
            // The cache alone changes its form; the other inputs stay floats whatever `halves` is.
            if (halves && type == DataType::fp16) cacheTensor = cacheTensor.toHalves();
            const std::map<std::string, Tensor> inputs = {{"cache", cacheTensor},
                                                          {"current", Tensor::floats(current, {1, 8, 1, 1}, type)},
                                                          {"keep", Tensor::floats(c.keep, {1, 1, 1, 6}, type)},
                                                          {"update", Tensor::floats(c.update, {1, 1, 1, 6}, type)},
                                                          {"q", Tensor::floats(query, {1, 2, 4, 1}, type)},
                                                          {"w", Tensor::floats(weights, {1, 2, 1, 6}, type)},
                                                          {"q6", Tensor::floats(rounded(randomValues(12, 805)), {1, 2, 6, 1}, type)}};
            const auto fused = build(text, true);
            // The counters are running totals for the process, so the test takes the difference
            // around this single run. The reference is built and run after the second reading, so
            // that nothing it does can enter the difference.
            const auto before = runtime::testhooks::cacheMergeCounts();
            const auto got = fused->run(inputs, nullptr);
            const auto after = runtime::testhooks::cacheMergeCounts();
            // Puts the three conditions together: the masks allow it, the cache is held as half
            // bits, and the type is fp16.
            const bool terms = c.terms && halves && type == DataType::fp16;
            // One merge left as terms serves all the products that read it, so the count is 1 and
            // not one per product.
            EXPECT_EQ(after.made - before.made, terms ? 1u : 0u);
            // By the product after the reshape across rows, and by products that declined the terms.
            EXPECT_EQ(after.computed - before.computed, terms ? 1u + static_cast<unsigned>(c.declined) : 0u);
            const auto want = build(text, false)->run(inputs, nullptr);
            for (const char* name : {"scores", "attended", "other"}) {
                SCOPED_TRACE(name);
                const auto g = values(got.at(name));
                const auto w = values(want.at(name));
                ASSERT_EQ(g.size(), w.size());
                for (std::size_t k = 0; k < g.size(); ++k) {
                    // A difference of two equal infinities is NaN, which fails any tolerance, so
                    // non-finite results are compared separately: any NaN matches any NaN, and an
                    // infinity must have the same sign.
                    if (std::isnan(w[k]) || std::isinf(w[k])) {
                        EXPECT_TRUE(sameBits(g[k], w[k])) << "element " << k << ": " << g[k] << " instead of " << w[k];
                    } else {
                        // The relative part covers rounding in sums made in another order, and the
                        // small constant covers results near 0, where terms cancel. For a
                        // reference of 2 the allowed difference is 0.0041. A NaN in place of a
                        // finite value fails too, since no comparison with NaN is true.
                        EXPECT_NEAR(g[k], w[k], 2e-3 * std::fabs(w[k]) + 1e-4) << "element " << k;
                    }
                }
            }
        }
    }
}

TEST(FusedElementwiseTest, AMaskThatWouldWidenAProductIsRejectedAtLoad)
{
    // The separate addition would make a larger result than the product's declared shape.
    const std::string text =
        program13("tensor<fp32, [1, 2, 3, 4]> a, tensor<fp32, [1, 2, 4, 5]> b, tensor<fp32, [7]> m",
                  line("fp32", "1, 2, 3, 5", "s", "matmul(x = a, y = b)") + line("fp32", "1, 2, 3, 5", "z", "add(x = s, y = m)") +
                      line("fp32", "1, 2, 3, 5", "y", "softmax(axis = int32(-1), x = z)"),
                  "y");
    for (const bool absorb : {false, true}) {
        SCOPED_TRACE(absorb ? "absorbed" : "separate");
        Executable::Options options;
        options.folder = "/nonexistent";
        // Leaves out the passes that let a product absorb what follows it, so the check is made
        // once with the addition as an operation of its own and once with those passes at work.
        if (!absorb) options.skip = kProductPasses;
        // Nothing is run: the exception has to come while the program is parsed or built, before
        // inputs exist.
        EXPECT_THROW((void)Executable::build(runtime::parseProgram(text), options), runtime::RuntimeError);
    }
}

// A fault shared by the fused and the separate loops would go unseen when they are compared with
// each other, so the expected values here come from the standard library.
TEST(FusedElementwiseTest, MaximumAndMinimumTreatNaNLikeFmaxAndFmin)
{
    // Checked against the definition too, not only against the separate operations.
    const std::vector<float> a = {kNaN, 1.0f, kNaN, -0.0f, -kInf, 3.0f, kNaN};
    // The pairs put a number beside a NaN on either side, two NaNs, zeros of both signs and
    // infinities. For the zeros std::fmax may return either sign, but the final result is 0 / 0, a
    // NaN, whichever it picks.
    const std::vector<float> b = {2.0f, kNaN, kNaN, 0.0f, 5.0f, kInf, -1.0f};
    // The last three operations bring both results into one output: w = (hi + lo) / (hi - lo).
    const std::string text = program13("tensor<fp32, [7]> a, tensor<fp32, [7]> b",
                                       line("fp32", "7", "hi", "maximum(x = a, y = b)") + line("fp32", "7", "lo", "minimum(x = a, y = b)") +
                                           line("fp32", "7", "y", "add(x = hi, y = lo)") + line("fp32", "7", "z", "sub(x = hi, y = lo)") +
                                           line("fp32", "7", "w", "real_div(x = y, y = z)"),
                                       "w");
    forBothPaths([&] {
        const auto exe = build(text, true);
        // The maximum and the minimum are a node each, and y, z and w form the third.
        EXPECT_EQ(exe->nodeCount(), 3u); // hi and lo are read twice
        const auto got = values(exe->run({{"a", f32({7}, a)}, {"b", f32({7}, b)}}, nullptr).at("w"));
        for (std::size_t k = 0; k < a.size(); ++k) {
            SCOPED_TRACE(k);
            const float hi = std::fmax(a[k], b[k]);
            const float lo = std::fmin(a[k], b[k]);
            // Element 0 has NaN and 2, so hi and lo are both 2 and the result is 4 / 0, +infinity;
            // element 6 has NaN and -1 and gives -2 / 0, -infinity. A maximum that passed the NaN
            // on would give NaN in both places.
            EXPECT_TRUE(sameBits(got[k], (hi + lo) / (hi - lo))) << got[k];
        }
    });
}

TEST(FusedElementwiseTest, ShapesThatBroadcastOnlyAtRunTimeGiveTheSeparateResults)
{
    // Flexible sizes are 1 at load, where every value has the result's shape; at run time an
    // inner result can be smaller than the final one.
    const std::string text = program13("tensor<fp16, [?, 8]> a, tensor<fp16, [1, 8]> b, tensor<fp16, [?, 8]> c",
                                       line("fp16", "?, 8", "t", "add(x = a, y = b)") + line("fp16", "?, 8", "u", "mul(x = t, y = c)") +
                                           line("fp16", "?, 8", "y", "real_div(x = u, y = a)"),
                                       "y");
    // The number of rows given to a and to c at run time.
    struct Sizes {
        std::int64_t a, c;
    };
    // With 1 and 5, t has one row and is repeated over the 5 rows of u, as is a in the division.
    // With 5 and 1 it is c that is repeated. With 0 and 1 the result has no rows, so the
    // comparison comes down to the shapes and to running without a failure.
    const std::vector<Sizes> sizes = {{1, 1}, {1, 5}, {5, 1}, {5, 5}, {1, 300}, {0, 1}};
    forBothPaths([&] {
        // Built once for all the sizes, so a single executable has to cope with shapes that grow,
        // shrink and become empty from one run to the next.
        const auto fused = build(text, true);
        const auto separate = build(text, false);
        // Confirms that the three operations were fused at load even though their run-time shapes
        // can differ. Otherwise the comparisons below would test nothing new.
        EXPECT_EQ(fused->nodeCount(), 1u);
        unsigned seed = 700;
        for (const auto& n : sizes) {
            SCOPED_TRACE(std::to_string(n.a) + " and " + std::to_string(n.c) + " rows");
            for (const bool halves : {false, true}) {
                SCOPED_TRACE(halves ? "half bits" : "floats");
                // c is held as floats in both rounds, so with `halves` set one fused operation
                // reads half bits and floats together.
                const std::map<std::string, Tensor> inputs = {{"a", makeInput({"a", {n.a, 8}, "fp16", halves, 300.0f}, seed++)},
                                                              {"b", makeInput({"b", {1, 8}, "fp16", halves}, seed++)},
                                                              {"c", makeInput({"c", {n.c, 8}, "fp16", false}, seed++)}};
                const auto got = fused->run(inputs, nullptr);
                const auto want = separate->run(inputs, nullptr);
                EXPECT_EQ(differences(got.at("y"), want.at("y")), 0u);
            }
        }
    });
}

// The reference is an executable built anew for each call with the same `fuse` setting. A
// difference therefore points to what the long-lived executable kept and not to fusion.
TEST(FusedElementwiseTest, ResultsKeptBetweenPredictionsMatchAFreshExecutable)
{
    // kA depends on A alone and is large, so it is kept (as half-precision bits) while A stays
    // the same; it is then read by arithmetic (also through a slice) and by a product together
    // with B, which changes every time.
    const std::string body = line("fp16", "8, 64, 128", "kA", "mul(x = A, y = A)") +
                             line("fp16", "1, 64, 128", "s",
                                  "slice_by_index(begin = tensor<int32, [3]>([2, 0, 0]), end = tensor<int32, [3]>([3, 64, 128]), x = kA)") +
                             line("fp16", "8, 64, 128", "e", "add(x = kA, y = B)") + line("fp16", "8, 64, 128", "f", "mul(x = s, y = B)") +
                             line("fp16", "8, 64, 128", "y", "sub(x = e, y = f)") +
                             line("fp16", "8, 1, 128", "scores", "matmul(x = q, y = kA)");
    const std::string text =
        program13("tensor<fp16, [8, 64, 128]> A, tensor<fp16, [8, 64, 1]> B, tensor<fp16, [8, 1, 64]> q", body, "y, scores");
    // Numbers that choose the contents of A and B: equal numbers mean equal elements, though the
    // tensors are made anew for each call.
    struct Call {
        unsigned a, b;
    };
    // The order covers the ways a kept value can be used or go stale: A unchanged while B changes,
    // A changing while B stays, a call repeated exactly, and A going back to earlier contents
    // after others were seen.
    const std::vector<Call> calls = {{1, 1}, {1, 2}, {1, 3}, {2, 3}, {2, 4}, {2, 4}, {1, 4}};
    for (const bool fuse : {true, false}) {
        for (const bool halves : {false, true}) {
            SCOPED_TRACE(std::string(fuse ? "fused" : "separate") + (halves ? ", half bits" : ", floats"));
            // Lives through all the calls of this combination, which gives it the chance to keep
            // kA from one call to the next.
            const auto exe = build(text, fuse);
            auto qv = randomValues(512, 99);
            for (auto& e : qv) e = roundToHalf(e);
            // q is the same in each call, so changes in `scores` come from A alone.
            const Tensor q = Tensor::floats(qv, {8, 1, 64}, DataType::fp16);
            for (std::size_t n = 0; n < calls.size(); ++n) {
                SCOPED_TRACE(n);
                // The bases 1000 and 2000 keep the seeds of A and B apart, so equal numbers in a
                // call don't give both inputs the same random sequence.
                std::map<std::string, Tensor> inputs = {{"A", makeInput({"A", {8, 64, 128}, "fp16", halves, 2.0f}, 1000 + calls[n].a)},
                                                        {"B", makeInput({"B", {8, 64, 1}, "fp16", halves, 2.0f}, 2000 + calls[n].b)},
                                                        {"q", q}};
                // NaN and infinities in A would make the product's comparison meaningless.
                for (auto* name : {"A", "B"}) {
                    auto v = inputs[name].toFloats();
                    // Limiting A to 100 keeps A * A at 10000 or less, inside the half-precision
                    // range that ends at 65504; the special value 60000 squared would be an
                    // infinity. Both 1 and 100 are exact in half precision, so the values stay
                    // properly rounded.
                    for (auto& e : v) e = std::isfinite(e) ? std::clamp(e, -100.0f, 100.0f) : 1.0f;
                    // Editing goes through floats, so the tensor is built again in the form it
                    // had. Otherwise the round for half bits would pass floats.
                    if (!halves) {
                        inputs[name] = Tensor::floats(v, inputs[name].shape(), DataType::fp16);
                    } else {
                        std::vector<std::uint16_t> bits;
                        for (const float e : v) bits.push_back(floatToHalfBits(e));
                        inputs[name] = Tensor::halves(DataType::fp16, inputs[name].shape(), bits.data());
                    }
                }
                const auto got = exe->run(inputs, nullptr);
                // Has never run before, so it computes kA from the inputs of this call.
                const auto want = build(text, fuse)->run(inputs, nullptr);
                // y comes from elementwise arithmetic without sums, so a kept kA must lead to the
                // same bits as a new one.
                EXPECT_EQ(differences(got.at("y"), want.at("y")), 0u);
                // Kept fp16 values go to the product as half bits: another summation order.
                const auto g = values(got.at("scores"));
                const auto w = values(want.at("scores"));
                ASSERT_EQ(g.size(), w.size());
                // For references below 1 the tolerance stays at 2e-3, so results near 0, where the
                // terms of a sum cancel, don't need an impossible precision.
                for (std::size_t k = 0; k < g.size(); ++k) EXPECT_NEAR(g[k], w[k], 2e-3f * std::max(1.0f, std::fabs(w[k]))) << k;
            }
        }
    }
}

// Programs whose products absorb the operation after them (a power-of-two scale, a softmax over
// the last axis, an exact gelu) give the results of the separate operations, bit for bit.
TEST(FusedElementwiseTest, ProductsThatAbsorbTheNextOperationGiveTheSeparateResults)
{
    // `absorbed` is a difference between two builds, not a number of nodes left. 0 marks programs
    // whose operations must stay apart, and their results are compared all the same.
    struct Case {
        std::string name;
        std::vector<Input> inputs;
        std::string body;
        // Operations fewer with absorption than without (arithmetic fused in both).
        std::size_t absorbed;
    };
    // One operation more is absorbed than in the other cases: the scores join the product that
    // weights the values.
    auto attention = [](const std::string& t, const std::string& tokens, const std::string& keys, const std::string& mask) {
        const std::string scores = "1, 2, " + tokens + ", " + keys;
        // Transposing q gives [tokens, 64] times [64, keys], hence scores of [tokens, keys]. The
        // scale 0x1p-3 is 1/8, a power of two: it changes the exponent alone, so as long as values
        // stay in the normal range it gives the same digits before and after rounding to half
        // precision.
        std::string body = line(t, scores, "s", "matmul(transpose_x = bool(true), transpose_y = bool(false), x = q, y = k)") +
                           line(t, scores, "c", "mul(x = s, y = " + t + "(0x1p-3))");
        // Holds the name of the value the softmax reads: the scaled scores, or their sum with the
        // mask when there is one.
        std::string weights = "c";
        if (!mask.empty()) {
            body += line(t, scores, "m", "add(x = c, y = " + mask + ")");
            weights = "m";
        }
        // The weights are transposed, so [64, keys] times [keys, tokens] gives one column of 64
        // for each token.
        return body + line(t, scores, "w", "softmax(axis = int32(-1), x = " + weights + ")") +
               line(t, "1, 2, 64, " + tokens, "y", "matmul(transpose_x = bool(false), transpose_y = bool(true), x = v, y = w)");
    };
    // Without a mask the attention has four operations, s, c, w and y, and absorbing 3 leaves one.
    // With a mask there are five, but c and m are already one fused node in both builds, so the
    // difference is 3 again. The cases with 0 each break one condition: the mask comes after the
    // product, the softmax is over another axis, the scores have a second reader, or the gelu is
    // approximate.
    const std::vector<Case> cases = {
        // 600 x 600 and 300 x 300 per head: large products, one head after the other.
        {"encoder attention, fp16",
         {{"q", {1, 2, 64, 600}, "fp16", false, 1.0f},
          {"k", {1, 2, 64, 600}, "fp16", false, 1.0f},
          {"v", {1, 2, 64, 600}, "fp16", true, 1.0f}},
         attention("fp16", "600", "600", ""),
         3},
        {"encoder attention, fp32",
         {{"q", {1, 2, 64, 300}, "fp32", false, 1.0f},
          {"k", {1, 2, 64, 300}, "fp32", false, 1.0f},
          {"v", {1, 2, 64, 300}, "fp32", false, 1.0f}},
         attention("fp32", "300", "300", ""),
         3},
        // One token against half-precision keys: the small batched path.
        {"decoder cross-attention",
         {{"q", {1, 2, 64, 1}, "fp16", false, 1.0f},
          {"k", {1, 2, 64, 150}, "fp16", true, 1.0f},
          {"v", {1, 2, 64, 150}, "fp16", true, 1.0f}},
         attention("fp16", "1", "150", ""),
         3},
        // A mask between the product and the softmax: added per head with the scale and the
        // softmax (one value per key), or after the product (other mask shapes, large products).
        {"masked self-attention",
         {{"q", {1, 2, 64, 1}, "fp16", false, 1.0f},
          {"k", {1, 2, 64, 40}, "fp16", true, 1.0f},
          {"v", {1, 2, 64, 40}, "fp16", true, 1.0f},
          {"mask", {1, 1, 1, 40}, "fp16", false, 1.0f}},
         attention("fp16", "1", "40", "mask"),
         3},
        {"a mask for each head",
         {{"q", {1, 2, 64, 1}, "fp16", false, 1.0f},
          {"k", {1, 2, 64, 40}, "fp16", true, 1.0f},
          {"v", {1, 2, 64, 40}, "fp16", true, 1.0f},
          {"mask", {1, 2, 1, 1}, "fp16", false, 1.0f}},
         attention("fp16", "1", "40", "mask"),
         3},
        {"masked encoder attention, fp32",
         {{"q", {1, 2, 64, 300}, "fp32", false, 1.0f},
          {"k", {1, 2, 64, 300}, "fp32", false, 1.0f},
          {"v", {1, 2, 64, 300}, "fp32", false, 1.0f},
          {"mask", {300}, "fp32", false, 1.0f}},
         attention("fp32", "300", "300", "mask"),
         3},
        {"a mask computed after the product",
         {{"q", {1, 2, 64, 1}, "fp16", false, 1.0f},
          {"k", {1, 2, 64, 40}, "fp16", true, 1.0f},
          {"v", {1, 2, 64, 40}, "fp16", true, 1.0f},
          {"raw", {1, 1, 1, 40}, "fp16", false, 1.0f}},
         line("fp16", "1, 2, 1, 40", "s", "matmul(transpose_x = bool(true), x = q, y = k)") +
             line("fp16", "1, 2, 1, 40", "c", "mul(x = s, y = fp16(0x1p-3))") +
             line("fp16", "1, 1, 1, 40", "mask", "mul(x = raw, y = fp16(0x1p+1))") +
             line("fp16", "1, 2, 1, 40", "m", "add(x = c, y = mask)") +
             line("fp16", "1, 2, 1, 40", "w", "softmax(axis = int32(-1), x = m)") +
             line("fp16", "1, 2, 64, 1", "y", "matmul(transpose_x = bool(false), transpose_y = bool(true), x = v, y = w)"),
         0},
        // The product, 1 + 2^-11 - 2^-20, is 1 in half precision; adding 2^-11 to it stays 1,
        // adding it to the unrounded product would give 1 + 2^-10.
        {"an fp16 product rounded before its mask",
         {{"x", {1, 1, 1, 3}, "fp16", false, 1.0f, {1, 1, 1}},
          {"k",
           {1, 1, 3, 2},
           "fp16",
           false,
           1.0f,
           {1, 1, std::ldexp(1.0f, -11), std::ldexp(1.0f, -11), -std::ldexp(1.0f, -20), -std::ldexp(1.0f, -20)}},
          {"mask", {2}, "fp16", false, 1.0f, {std::ldexp(1.0f, -11), 0}}},
         line("fp16", "1, 1, 1, 2", "s", "matmul(x = x, y = k)") + line("fp16", "1, 1, 1, 2", "m", "add(x = s, y = mask)") +
             line("fp16", "1, 1, 1, 2", "y", "softmax(axis = int32(-1), x = m)"),
         2},
        {"one key and a scalar mask",
         {{"q", {1, 3, 1, 64}, "fp16", false, 1.0f}, {"k", {1, 3, 64, 1}, "fp16", true, 1.0f}},
         line("fp16", "1, 3, 1, 1", "s", "matmul(x = q, y = k)") + line("fp16", "1, 3, 1, 1", "c", "mul(x = s, y = fp16(0x1p-3))") +
             line("fp16", "1, 3, 1, 1", "m", "add(x = c, y = fp16(0x1p-4))") +
             line("fp16", "1, 3, 1, 1", "y", "softmax(axis = int32(-1), x = m)"),
         2},
        // A cache merge used as the mask, not as an operand: it is computed.
        {"a merged cache as the mask",
         {{"q", {1, 2, 1, 8}, "fp16", false, 1.0f},
          {"k", {1, 2, 8, 4}, "fp16", true, 1.0f},
          {"old", {1, 1, 1, 4}, "fp16", true, 1.0f},
          {"cur", {1, 1, 1, 1}, "fp16", false, 1.0f},
          {"keep", {1, 1, 1, 4}, "fp16", false, 1.0f, {1, 1, 1, 0}},
          {"update", {1, 1, 1, 4}, "fp16", false, 1.0f, {0, 0, 0, 1}}},
         line("fp16", "1, 1, 1, 4", "kept", "mul(x = old, y = keep)") + line("fp16", "1, 1, 1, 4", "placed", "mul(x = cur, y = update)") +
             line("fp16", "1, 1, 1, 4", "merged", "add(x = kept, y = placed)") + line("fp16", "1, 2, 1, 4", "s", "matmul(x = q, y = k)") +
             line("fp16", "1, 2, 1, 4", "m", "add(x = s, y = merged)") +
             line("fp16", "1, 2, 1, 4", "y", "softmax(axis = int32(-1), x = m)"),
         2},
        {"softmax over another axis stays separate",
         {{"a", {1, 2, 40, 64}, "fp16", false, 1.0f}, {"b", {1, 2, 64, 30}, "fp16", false, 1.0f}},
         line("fp16", "1, 2, 40, 30", "s", "matmul(x = a, y = b)") + line("fp16", "1, 2, 40, 30", "y", "softmax(axis = int32(2), x = s)"),
         0},
        {"a product read twice keeps its softmax separate",
         {{"a", {1, 2, 40, 64}, "fp32", false, 1.0f}, {"b", {1, 2, 64, 30}, "fp32", false, 1.0f}},
         line("fp32", "1, 2, 40, 30", "s", "matmul(x = a, y = b)") + line("fp32", "1, 2, 40, 30", "w", "softmax(axis = int32(-1), x = s)") +
             line("fp32", "1, 2, 40, 30", "y", "mul(x = w, y = s)"),
         0},
        {"convolution with an exact gelu, fp16",
         {{"x", {1, 64, 1, 20}, "fp16", false, 1.0f}, {"w", {96, 64, 1, 1}, "fp16", false, 0.2f}, {"b", {96}, "fp16", false, 1.0f}},
         line("fp16", "1, 96, 1, 20", "h", "conv(bias = b, weight = w, x = x)") +
             line("fp16", "1, 96, 1, 20", "y", "gelu(mode = string(\"EXACT\"), x = h)"),
         1},
        {"convolution with a default gelu, fp32",
         {{"x", {1, 64, 1, 1}, "fp32", false, 1.0f}, {"w", {96, 64, 1, 1}, "fp32", false, 0.2f}},
         line("fp32", "1, 96, 1, 1", "h", "conv(weight = w, x = x)") + line("fp32", "1, 96, 1, 1", "y", "gelu(x = h)"),
         1},
        {"an approximate gelu stays separate",
         {{"x", {1, 64, 1, 20}, "fp16", false, 1.0f}, {"w", {96, 64, 1, 1}, "fp16", false, 0.2f}},
         line("fp16", "1, 96, 1, 20", "h", "conv(weight = w, x = x)") +
             line("fp16", "1, 96, 1, 20", "y", "gelu(mode = string(\"TANH_APPROXIMATION\"), x = h)"),
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = program13(params(c.inputs), c.body, "y");
        // Unlike build(), this leaves out the product passes and keeps the elementwise ones on
        // both sides, so the node counts differ by absorption alone.
        auto compiled = [&](bool absorb) {
            Executable::Options options;
            options.folder = "/nonexistent";
            if (!absorb) options.skip = kProductPasses;
            return Executable::build(runtime::parseProgram(text), options);
        };
        const auto fused = compiled(true);
        const auto separate = compiled(false);
        // Checked before anything is run, because equal results mean little if the operations were
        // not absorbed as expected.
        EXPECT_EQ(separate->nodeCount() - fused->nodeCount(), c.absorbed);
        std::map<std::string, Tensor> inputs;
        // Each case starts from the same seed, so adding or removing a case doesn't change the
        // numbers of the others.
        unsigned seed = 700;
        for (const auto& in : c.inputs) {
            // Finite values: a NaN or infinity makes a whole softmax row NaN either way.
            auto v =
                !in.values.empty() ? in.values : randomValues(static_cast<std::size_t>(runtime::elementCount(in.shape)), seed, in.scale);
            ++seed;
            // Given values are rounded here as well. Those of the case about rounding before the
            // mask survive it: 2^-11 and 2^-20 are powers of two above 2^-24, the smallest
            // half-precision step.
            if (in.dtype == "fp16") {
                for (auto& e : v) e = roundToHalf(e);
            }
            const DataType type = in.dtype == "fp16" ? DataType::fp16 : DataType::fp32;
            if (in.halves) {
                std::vector<std::uint16_t> bits;
                for (const float e : v) bits.push_back(floatToHalfBits(e));
                inputs[in.name] = Tensor::halves(type, in.shape, bits.data());
            } else {
                inputs[in.name] = Tensor::floats(v, in.shape, type);
            }
        }
        // The tensors and both executables were made once, outside this call, so the two paths
        // work on identical data. The runs themselves are inside, where the switch applies to
        // them.
        forBothPaths([&] { EXPECT_EQ(differences(fused->run(inputs, nullptr).at("y"), separate->run(inputs, nullptr).at("y")), 0u); });
    }
}

} // namespace
} // namespace platform::coreml::testing
