// The model runtime on the shapes of a small Whisper encoder (width 384, 1500 positions).
// Every case reports GFLOP/s; the reference is the machine's cblas_sgemm on the same
// matrix product, measured in the same run.
#include <benchmark/benchmark.h>

#include <cblas.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "OpenBlasThreads.hpp"
#include "Platform/CoreML/Runtime/Executable.hpp"
#include "Platform/CoreML/Runtime/MILParser.hpp"
#include "Platform/CoreML/Runtime/ParallelFor.hpp"

namespace {

using platform::coreml::runtime::DataType;
using platform::coreml::runtime::Executable;
using platform::coreml::runtime::Pass;
using platform::coreml::runtime::Shape;
using platform::coreml::runtime::Tensor;

// Builds small model programs as text, compiles each once outside the timed loop and runs it
// repeatedly on random tensors. Weights are passed as program inputs next to the activation, so no
// weight file is involved. Before each run one activation element is changed in place, which
// forces the runtime to compute again. Most cases turn a hand-derived operation count into a rate
// that can be held against the plain matrix product; the last case instead times two builds of one
// program against each other and reports milliseconds and their ratio.
constexpr std::int64_t kWidth = 384;
// Several program texts below spell 384 and 1500 as literals, so changing either constant means
// changing those texts too.
constexpr std::int64_t kPositions = 1500;

// A fixed seed gives the same values on each run; they lie between -0.1 and 0.1 and are generated
// as floats whatever the requested type.
Tensor randomTensor(const Shape& shape, unsigned seed, DataType type = DataType::fp32)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-0.1f, 0.1f);
    // Starting from 1 makes an empty shape yield one element, a scalar.
    std::int64_t n = 1;
    for (const auto d : shape) n *= d;
    std::vector<float> v(static_cast<std::size_t>(n));
    for (auto& x : v) x = dist(rng);
    return Tensor::floats(v, shape, type);
}

// The program of one main function, built with every optimisation pass but those in `skip`.
std::shared_ptr<const Executable> compile(const std::string& params, const std::string& body, const std::string& outputs,
                                          const std::set<Pass>& skip = {})
{
    // The pieces are pasted in unchecked: outputs must name variables assigned in body, not the
    // strings in their name attributes, and the input map passed to run must use the names in
    // params.
    const std::string text = "program(1.3)\n{\n    func main<ios18>(" + params + ") {\n" + body + "\n        } -> (" + outputs + ");\n}\n";
    Executable::Options options;
    // None of the programs here refers to a file, so the folder need not exist.
    options.folder = "/nonexistent";
    // An empty set leaves all passes on; a pass listed here is left out, which lets a case compare
    // builds with and without it.
    options.skip = skip;
    return Executable::build(platform::coreml::runtime::parseProgram(text), options);
}

// The runtime reuses results whose inputs did not change since the last prediction; each
// iteration nudges one element of the activation so that everything is computed again.
std::map<std::string, Tensor>& changed(std::map<std::string, Tensor>& inputs, const std::string& name)
{
    // The change is made in the caller's tensor and adds up: after 1000 calls the element has
    // grown by about 1. The weights stay as they are, so results that depend on them alone may
    // still be reused. An unknown name throws.
    inputs.at(name).f()[0] += 1e-3f;
    return inputs;
}

// Call this after the timed loop, when iterations() holds the full count. kIsRate divides the
// total by the elapsed time: 0.442 GFLOP per iteration at 2 ms each shows as about 221 GFLOP/s.
void setFlops(benchmark::State& state, double flopsPerIteration)
{
    state.counters["GFLOPS"] =
        benchmark::Counter(flopsPerIteration * static_cast<double>(state.iterations()) / 1e9, benchmark::Counter::kIsRate);
}

// Reference: C[384 x 1500] = A[384 x 384] * B[384 x 1500].
void BM_ReferenceSgemm(benchmark::State& state)
{
    const Tensor a = randomTensor({kWidth, kWidth}, 1);
    const Tensor b = randomTensor({kWidth, kPositions}, 2);
    std::vector<float> c(static_cast<std::size_t>(kWidth * kPositions));
    // On all the runtime's threads (the runtime itself runs OpenBLAS single-threaded in its loops).
    const OpenBlasThreads threads(platform::coreml::runtime::threadLimit());
    for (auto _ : state) {
        // In row-major order each leading dimension is the column count: 384 for a, 1500 for b and
        // c. With beta 0 the old content of c is ignored, so iterations do not accumulate.
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, kWidth, kPositions, kWidth, 1.0f, a.f(), kWidth, b.f(), kPositions, 0.0f,
                    c.data(), kPositions);
        benchmark::DoNotOptimize(c.data());
    }
    // Each of the 384 x 1500 results takes 384 multiplications and as many additions, together
    // 442,368,000 operations.
    setFlops(state, 2.0 * kWidth * kWidth * kPositions);
}
// The work is spread over threads, so the rate has to rest on wall time; the CPU time of the
// calling thread would miss the other threads' share.
BENCHMARK(BM_ReferenceSgemm)->Unit(benchmark::kMillisecond)->UseRealTime();

// The encoder's "linear" layer: a 1x1 conv over [1, 384, 1, 1500], fp16 like converted models.
void BM_PointwiseConvFp16(benchmark::State& state)
{
    const auto exe = compile("tensor<fp16, [1, 384, 1, 1500]> x, tensor<fp16, [384, 384, 1, 1]> w",
                             "            tensor<fp16, [1, 384, 1, 1500]> y = conv(weight = w, x = x)[name = string(\"y\")];", "y");
    // The weight's shape is output channels, input channels, then the kernel's height and width.
    std::map<std::string, Tensor> inputs = {{"x", randomTensor({1, kWidth, 1, kPositions}, 3, DataType::fp16)},
                                            {"w", randomTensor({kWidth, kWidth, 1, 1}, 4, DataType::fp16)}};
    for (auto _ : state) benchmark::DoNotOptimize(exe->run(changed(inputs, "x"), nullptr));
    // A 1x1 kernel multiplies the same 384 x 384 matrix with each of the 1500 positions, exactly
    // the product of the reference, so the two rates compare directly.
    setFlops(state, 2.0 * kWidth * kWidth * kPositions);
}
BENCHMARK(BM_PointwiseConvFp16)->Unit(benchmark::kMillisecond)->UseRealTime();

// The second front-end conv: kernel 3, stride 2 over [1, 384, 3000].
void BM_StridedConv1d(benchmark::State& state)
{
    // One element of padding on each side gives (3000 + 2 - 3) / 2 + 1 = 1500 output positions
    // with integer division, which must agree with the result type written in the text.
    const auto exe = compile(
        "tensor<fp32, [1, 384, 3000]> x, tensor<fp32, [384, 384, 3]> w",
        "            tensor<fp32, [1, 384, 1500]> y = conv(pad = tensor<int32, [2]>([1, 1]), pad_type = string(\"custom\"), strides = "
        "tensor<int32, [1]>([2]), weight = w, x = x)[name = string(\"y\")];",
        "y");
    std::map<std::string, Tensor> inputs = {{"x", randomTensor({1, kWidth, 2 * kPositions}, 5)},
                                            {"w", randomTensor({kWidth, kWidth, 3}, 6)}};
    for (auto _ : state) benchmark::DoNotOptimize(exe->run(changed(inputs, "x"), nullptr));
    // The kernel's three taps triple the work per output compared with the 1x1 case: about 1.33
    // GFLOP per iteration.
    setFlops(state, 2.0 * kWidth * kWidth * 3 * kPositions);
}
BENCHMARK(BM_StridedConv1d)->Unit(benchmark::kMillisecond)->UseRealTime();

// One attention block in the converted-model style (fp16, [1, C, 1, T] layout): layer norm over
// channels, three 1x1 projections, per-head scores via einsum, softmax, the weighted sum, output
// projection, gelu MLP of width 4C. FLOPs count the matrix products only.
void BM_EncoderBlockFp16(benchmark::State& state)
{
    // The head count must divide the width exactly, here 384 / 6 = 64, or the reshapes below would
    // not keep the element count.
    const std::int64_t heads = 6;
    const std::int64_t dh = kWidth / heads;
    const std::string t = std::to_string(kPositions);
    const std::string c = std::to_string(kWidth);
    const std::string h = std::to_string(heads);
    const std::string d = std::to_string(dh);
    // These two types describe the same elements: 384 channels in one piece, or 6 heads of 64
    // channels, with positions last in both.
    const std::string act = "tensor<fp16, [1, " + c + ", 1, " + t + "]>";
    const std::string heads4 = "tensor<fp16, [1, " + h + ", " + d + ", " + t + "]>";
    // Queries are transposed to [1500, 64] per head, so row i of the scores belongs to query i and
    // the softmax runs over the keys. The values are stored as [64, 1500], so the weights are
    // transposed in the second product: column i of the result sums the value columns weighted by
    // row i. The result is folded back to 384 channels, projected and added to x; the MLP output
    // is then added to that sum. Each declared result type has to match the shape its operation
    // yields.
    const std::string body = "            " + act +
                             " ln = layer_norm(axes = tensor<int32, [1]>([1]), epsilon = fp16(0x1.4f8p-17), gamma = g, beta = b, x = "
                             "x)[name = string(\"ln\")];\n"
                             "            " +
                             act +
                             " q = conv(weight = wq, x = ln)[name = string(\"q\")];\n"
                             "            " +
                             act +
                             " k = conv(weight = wk, x = ln)[name = string(\"k\")];\n"
                             "            " +
                             act +
                             " v = conv(weight = wv, x = ln)[name = string(\"v\")];\n"
                             "            " +
                             heads4 + " qh = reshape(shape = tensor<int32, [4]>([1, " + h + ", " + d + ", " + t +
                             "]), x = q)[name = string(\"qh\")];\n"
                             "            " +
                             heads4 + " kh = reshape(shape = tensor<int32, [4]>([1, " + h + ", " + d + ", " + t +
                             "]), x = k)[name = string(\"kh\")];\n"
                             "            " +
                             heads4 + " vh = reshape(shape = tensor<int32, [4]>([1, " + h + ", " + d + ", " + t +
                             "]), x = v)[name = string(\"vh\")];\n"
                             "            tensor<fp16, [1, " +
                             h + ", " + t + ", " + d +
                             "]> qt = transpose(perm = tensor<int32, [4]>([0, 1, 3, 2]), x = qh)[name = string(\"qt\")];\n"
                             "            tensor<fp16, [1, " +
                             h + ", " + t + ", " + t +
                             "]> s = matmul(x = qt, y = kh)[name = string(\"s\")];\n"
                             "            tensor<fp16, [1, " +
                             h + ", " + t + ", " + t +
                             "]> p = softmax(axis = int32(-1), x = s)[name = string(\"p\")];\n"
                             "            " +
                             heads4 +
                             " o = matmul(transpose_y = bool(true), x = vh, y = p)[name = string(\"o\")];\n"
                             "            " +
                             act + " om = reshape(shape = tensor<int32, [4]>([1, " + c + ", 1, " + t +
                             "]), x = o)[name = string(\"om\")];\n"
                             "            " +
                             act +
                             " proj = conv(weight = wo, x = om)[name = string(\"proj\")];\n"
                             "            " +
                             act +
                             " r = add(x = x, y = proj)[name = string(\"r\")];\n"
                             "            tensor<fp16, [1, " +
                             std::to_string(4 * kWidth) + ", 1, " + t +
                             "]> f1 = conv(weight = w1, x = r)[name = string(\"f1\")];\n"
                             "            tensor<fp16, [1, " +
                             std::to_string(4 * kWidth) + ", 1, " + t +
                             "]> ge = gelu(mode = string(\"EXACT\"), x = f1)[name = string(\"ge\")];\n"
                             "            " +
                             act +
                             " f2 = conv(weight = w2, x = ge)[name = string(\"f2\")];\n"
                             "            " +
                             act + " y = add(x = r, y = f2)[name = string(\"y\")];";
    // The type of the four square projections. The two MLP weights differ: w1 widens 384 channels
    // to 1536 and w2 narrows them again.
    const std::string w = "tensor<fp16, [" + c + ", " + c + ", 1, 1]>";
    const auto exe = compile(act + " x, tensor<fp16, [" + c + "]> g, tensor<fp16, [" + c + "]> b, " + w + " wq, " + w + " wk, " + w +
                                 " wv, " + w + " wo, tensor<fp16, [" + std::to_string(4 * kWidth) + ", " + c +
                                 ", 1, 1]> w1, tensor<fp16, [" + c + ", " + std::to_string(4 * kWidth) + ", 1, 1]> w2",
                             body, "y");
    // The keys must match the parameter names above. Each tensor has its own seed, so queries,
    // keys and values do not come out identical.
    std::map<std::string, Tensor> inputs = {
        {"x", randomTensor({1, kWidth, 1, kPositions}, 7, DataType::fp16)},
        {"g", randomTensor({kWidth}, 8, DataType::fp16)},
        {"b", randomTensor({kWidth}, 9, DataType::fp16)},
        {"wq", randomTensor({kWidth, kWidth, 1, 1}, 10, DataType::fp16)},
        {"wk", randomTensor({kWidth, kWidth, 1, 1}, 11, DataType::fp16)},
        {"wv", randomTensor({kWidth, kWidth, 1, 1}, 12, DataType::fp16)},
        {"wo", randomTensor({kWidth, kWidth, 1, 1}, 13, DataType::fp16)},
        {"w1", randomTensor({4 * kWidth, kWidth, 1, 1}, 14, DataType::fp16)},
        {"w2", randomTensor({kWidth, 4 * kWidth, 1, 1}, 15, DataType::fp16)},
    };
    for (auto _ : state) benchmark::DoNotOptimize(exe->run(changed(inputs, "x"), nullptr));
    // Four projections at 0.442 GFLOP each, about 1.77 GFLOP.
    const double projections = 4.0 * 2.0 * kWidth * kWidth * kPositions;
    // Two products of 1500 x 1500 x 384 multiply-adds, about 3.46 GFLOP. The head count cancels
    // out, since 6 heads of 64 channels add up to the width.
    const double attention = 2.0 * 2.0 * kPositions * kPositions * kWidth;
    // Two convs, each four times the work of a square projection, about 3.54 GFLOP. Normalisation,
    // softmax and gelu cost time but add nothing to the count, so they lower the reported rate.
    const double mlp = 2.0 * 2.0 * 4.0 * kWidth * kWidth * kPositions;
    setFlops(state, projections + attention + mlp);
}
BENCHMARK(BM_EncoderBlockFp16)->Unit(benchmark::kMillisecond)->UseRealTime();

// A conv-based log-mel front end at full size: 30 s of 16 kHz audio, reflect padding of 200,
// cosine and sine bases of 201 bins over 400-sample windows with hop 160, power, 80 mel filters,
// log10 and the dynamic-range clamp. FLOPs count the two matrix products.
void BM_LogMelFrontEnd(benchmark::State& state)
{
    // Padding makes 480000 + 400 = 480400 samples and the conv (480400 - 400) / 160 + 1 = 3001
    // frames; the slice drops the last to leave 3000. The 402 channels split into 201 cosine and
    // 201 sine parts, whose squares add up to the power. Multiplying the natural logarithm by
    // 0.4342944819, which is 1 / ln 10, turns it into log10. With a peak of 2 the floor is -6, so
    // after adding 4 and dividing by 4 the values span -0.5 to 1.5.
    const std::string body =
        "            tensor<fp32, [1, 1, 480000]> a3 = expand_dims(axes = tensor<int32, [2]>([0, 1]), x = audio)[name = string(\"a3\")];\n"
        "            tensor<fp32, [1, 1, 480400]> padded = pad(mode = string(\"reflect\"), pad = tensor<int32, [2]>([200, 200]), x = "
        "a3)[name = string(\"padded\")];\n"
        "            tensor<fp32, [1, 402, 3001]> spec = conv(strides = tensor<int32, [1]>([160]), weight = basis, x = padded)[name = "
        "string(\"spec\")];\n"
        "            tensor<fp32, [1, 201, 3001]> re, tensor<fp32, [1, 201, 3001]> im = split(axis = int32(1), num_splits = int32(2), x = "
        "spec)[name = string(\"sp\")];\n"
        "            tensor<fp32, [1, 201, 3001]> re2 = square(x = re)[name = string(\"re2\")];\n"
        "            tensor<fp32, [1, 201, 3001]> im2 = square(x = im)[name = string(\"im2\")];\n"
        "            tensor<fp32, [1, 201, 3001]> power = add(x = re2, y = im2)[name = string(\"power\")];\n"
        "            tensor<fp32, [1, 201, 3000]> frames = slice_by_index(begin = tensor<int32, [3]>([0, 0, 0]), end = tensor<int32, "
        "[3]>([1, 201, 3000]), x = power)[name = string(\"frames\")];\n"
        "            tensor<fp32, [1, 80, 3000]> mel = matmul(x = filters, y = frames)[name = string(\"mel\")];\n"
        "            tensor<fp32, [1, 80, 3000]> lg = log(epsilon = fp32(1e-10), x = mel)[name = string(\"lg\")];\n"
        "            tensor<fp32, [1, 80, 3000]> l10 = mul(x = lg, y = fp32(0.4342944819))[name = string(\"l10\")];\n"
        "            fp32 peak = reduce_max(x = l10)[name = string(\"peak\")];\n"
        "            fp32 floor = sub(x = peak, y = fp32(8))[name = string(\"floor\")];\n"
        "            tensor<fp32, [1, 80, 3000]> clamped = maximum(x = l10, y = floor)[name = string(\"clamped\")];\n"
        "            tensor<fp32, [1, 80, 3000]> shifted = add(x = clamped, y = fp32(4))[name = string(\"shifted\")];\n"
        "            tensor<fp32, [1, 80, 3000]> scaled = real_div(x = shifted, y = fp32(4))[name = string(\"scaled\")];\n"
        "            tensor<fp32, [1, 80, 1, 3000]> melspectrogram_features = expand_dims(axes = tensor<int32, [1]>([2]), x = scaled)[name "
        "= string(\"out\")];";
    const auto exe = compile("tensor<fp32, [480000]> audio, tensor<fp32, [402, 1, 400]> basis, tensor<fp32, [80, 201]> filters", body,
                             "melspectrogram_features");
    // The basis and the filters are random as well; only their shapes follow a real front end, so
    // the output is no meaningful spectrogram.
    std::map<std::string, Tensor> inputs = {
        {"audio", randomTensor({480000}, 16)}, {"basis", randomTensor({402, 1, 400}, 17)}, {"filters", randomTensor({80, 201}, 18)}};
    for (auto _ : state) benchmark::DoNotOptimize(exe->run(changed(inputs, "audio"), nullptr));
    // The conv counts 3001 frames because the slice comes after it, the mel product 3000: about
    // 0.965 and 0.096 GFLOP.
    setFlops(state, 2.0 * 402 * 400 * 3001 + 2.0 * 80 * 201 * 3000);
}
BENCHMARK(BM_LogMelFrontEnd)->Unit(benchmark::kMillisecond)->UseRealTime();

// One encoder layer's attention at Whisper-small size (12 heads of 64, 1500 positions, fp16):
// scores with their 1/8 scale and softmax, then the weighted values, built with the blocked
// attention and without it (the separate products, which write and read back the 108 MB of
// weights). Each iteration runs both, one after the other, so that the machine's other work
// slows both alike; the counters are the best time of each and their ratio.
void BM_EncoderAttentionBlockedVsSeparate(benchmark::State& state)
{
    // Positions come last, so transposing x in the first product pairs each query with each key
    // over 64 channels. The scores hold 12 x 1500 x 1500 = 27 million elements. The factor 0x1p-3
    // is 1/8, or 1 / sqrt(64).
    const std::string q4 = "tensor<fp16, [1, 12, 64, 1500]>";
    const std::string scores = "tensor<fp16, [1, 12, 1500, 1500]>";
    const std::string params = q4 + " q, " + q4 + " k, " + q4 + " v";
    const std::string body = "            " + scores +
                             " s = matmul(transpose_x = bool(true), x = q, y = k)[name = string(\"s\")];\n"
                             "            " +
                             scores +
                             " c = mul(x = s, y = fp16(0x1p-3))[name = string(\"c\")];\n"
                             "            " +
                             scores +
                             " w = softmax(axis = int32(-1), x = c)[name = string(\"w\")];\n"
                             "            " +
                             q4 + " z = matmul(transpose_y = bool(true), x = v, y = w)[name = string(\"z\")];";
    const auto blocked = compile(params, body, "z");
    // Both builds come from the same text and differ in this one pass, so a gap in their times can
    // be put down to it.
    const auto separate = compile(params, body, "z", {Pass::blockAttention});
    std::map<std::string, Tensor> inputs = {{"q", randomTensor({1, 12, 64, 1500}, 21, DataType::fp16)},
                                            {"k", randomTensor({1, 12, 64, 1500}, 22, DataType::fp16)},
                                            {"v", randomTensor({1, 12, 64, 1500}, 23, DataType::fp16)}};
    using Clock = std::chrono::steady_clock;
    // The start value is far above any real time in seconds, so the first measurement replaces it.
    double best[2] = {1e9, 1e9};
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            const auto& exe = k == 0 ? blocked : separate;
            const auto start = Clock::now();
            // The two builds share one input map, and q is nudged before each run, so neither can
            // answer from its previous result. The nudge falls inside the timed span but is a
            // single addition.
            benchmark::DoNotOptimize(exe->run(changed(inputs, "q"), nullptr));
            // Other load on the machine can only lengthen a run, so the minimum comes closest to
            // the undisturbed time.
            best[k] = std::min(best[k], std::chrono::duration<double>(Clock::now() - start).count());
        }
    }
    // These are plain values without kIsRate, so the library does not divide them by time. A ratio
    // above 1 means the blocked build is faster.
    state.counters["blocked_ms"] = best[0] * 1e3;
    state.counters["separate_ms"] = best[1] * 1e3;
    state.counters["separate_per_blocked"] = best[1] / best[0];
}
// The fixed count gives 12 timings per build. The library's own time column covers both builds of
// an iteration together, so read the counters to compare them.
BENCHMARK(BM_EncoderAttentionBlockedVsSeparate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(12);

} // namespace

// Supplies main, which parses the command-line flags and runs the cases registered by the macros
// above.
BENCHMARK_MAIN();
