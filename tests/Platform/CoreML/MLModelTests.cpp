/*
 * Loads compiled model folders and runs predictions on them, comparing the results with values
 * computed separately in double and rounded to half precision wherever the program rounds. Most
 * tests write a model.mil into a temporary folder, optionally with metadata.json and a weight
 * file, load it with MLModel::load and read the output back as doubles. A few compile a program
 * directly and call run on the executable, to control the input tensors themselves. The groups
 * cover the two program spellings, results kept between predictions, concurrent use, state, load
 * errors and the memory budget. Hooks in runtime::testhooks expose the reuse counter and set the
 * budget.
 */
#include "Platform/CoreML/MLModel.hpp"
#include "Platform/CoreML/MLModelError.hpp"
#include "Platform/Foundation/CancellationError.hpp"

#include "CoreMLTestSupport.hpp"
#include "Platform/CoreML/Runtime/TestHooks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <sys/stat.h>
#include <thread>

namespace platform::coreml::testing {
namespace {

namespace fs = std::filesystem;

// The macro comes from the build and has to expand to a string, since it is turned into a path
// here.
const fs::path kFixtures = fs::path(VELMORA_FIXTURES_DIR) / "coreml";

// Fills by flat index and loops over v, not over the array, so v must not hold more values than
// the shape has elements. A shorter v leaves the remaining elements as the constructor made them.
MLMultiArray array(std::vector<std::int64_t> shape, MLMultiArrayDataType type, const std::vector<double>& v)
{
    MLMultiArray a(std::move(shape), type);
    for (std::size_t k = 0; k < v.size(); ++k) a.setValue(k, v[k]);
    return a;
}

// Reads in flat index order and widens to double, which holds fp16, fp32 and int32 values exactly.
// Comparisons with == on the result therefore compare the stored values themselves.
std::vector<double> elements(const MLMultiArray& a)
{
    std::vector<double> v;
    for (std::size_t k = 0; k < a.count(); ++k) v.push_back(a[k]);
    return v;
}

// Throws when the output is absent or is not an array, so a test stops with the output's name
// instead of dereferencing an empty value.
MLMultiArray output(const std::shared_ptr<MLFeatureProvider>& provider, const std::string& name)
{
    const auto value = provider->featureValue(name);
    if (!value || !value->multiArrayValue()) throw std::runtime_error("missing output " + name);
    return *value->multiArrayValue();
}

// metadata.json of a model with inputs A and B and output y, all of one data type.
void writeTwoInputMetadata(const std::filesystem::path& folder, const std::string& dataType, const std::string& shapeA,
                           const std::string& shapeB, const std::string& shapeY)
{
    // The shapes are passed as JSON text such as "[4, 64]" and pasted in unchanged. Each raw piece
    // ends with the quote that opens a JSON value, and the next piece begins with the quote that
    // closes it, so both quotes must stay when a piece is edited.
    writeFile(folder / "metadata.json", R"([{"specificationVersion": 9,
  "inputSchema": [{"name": "A", "type": "MultiArray", "dataType": ")" +
                                            dataType + R"(", "shape": ")" + shapeA + R"(", "hasShapeFlexibility": "0"},
                  {"name": "B", "type": "MultiArray", "dataType": ")" +
                                            dataType + R"(", "shape": ")" + shapeB + R"(", "hasShapeFlexibility": "0"}],
  "outputSchema": [{"name": "y", "type": "MultiArray", "dataType": ")" +
                                            dataType + R"(", "shape": ")" + shapeY + R"("}]}])");
}

// Rounds a double to half precision by way of float and returns it as a double, so that references
// can do their arithmetic in double and round at the places where the program produces an fp16
// value.
double fp16(double v) { return roundToHalf(static_cast<float>(v)); }

// Checks the description built from the folder's metadata first and then one elementwise product.
// The comparison is exact because the reference performs the same single rounded multiplication.
TEST(MLModelTest, RunsTheConverterSampleFolder)
{
    const auto model = MLModel::load(kFixtures / "AddModel.mlmodelc", MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(model->computeUnits(), MLComputeUnits::cpuAndNeuralEngine);
    const auto& d = model->modelDescription();
    EXPECT_EQ(d.inputNames, (std::vector<std::string>{"y", "x"})); // metadata order, not the sorted signature
    EXPECT_EQ(d.outputNames, (std::vector<std::string>{"var_3"}));
    const auto& x = d.inputDescriptionsByName.at("x");
    EXPECT_EQ(x.type, MLFeatureType::multiArray);
    EXPECT_EQ(x.multiArrayConstraint->shape, (std::vector<std::int64_t>{1, 10}));
    EXPECT_EQ(x.multiArrayConstraint->dataType, MLMultiArrayDataType::float16);
    EXPECT_EQ(d.outputDescriptionsByName.at("var_3").multiArrayConstraint->dataType, MLMultiArrayDataType::float16);
    // The version is looked up as text, hence "7" in quotes.
    EXPECT_EQ(d.metadata.at("specificationVersion"), "7");

    std::vector<double> xv, yv, expected;
    for (int k = 0; k < 10; ++k) {
        xv.push_back(k * 0.1);
        yv.push_back(3.0 - k);
        // Only the first factor needs rounding: 3 - k is a small whole number and exact in half
        // precision. For k = 1 this is fp16(0.1) * 2, for k = 3 it is 0. The product is then
        // rounded once, as the fp16 result of the model is.
        expected.push_back(fp16(fp16(k * 0.1) * (3.0 - k)));
    }
    const MLDictionaryFeatureProvider input(std::map<std::string, MLMultiArray>{{"x", array({1, 10}, MLMultiArrayDataType::float16, xv)},
                                                                                {"y", array({1, 10}, MLMultiArrayDataType::float16, yv)}});
    const auto out = output(model->prediction(input), "var_3");
    EXPECT_EQ(out.dataType(), MLMultiArrayDataType::float16);
    EXPECT_EQ(elements(out), expected);
}

// A log-spectrum front end in the program(1.0) spelling: reflect padding, a strided conv over
// fp16 cosine bases from the weight file, square and log.
struct FrontEnd {
    TempFolder folder;
    // Holds the cosine values after rounding to half, the same numbers that go into the weight
    // file, so reference() starts from what the model reads.
    std::vector<float> basis; // [5, 1, 8]

    FrontEnd()
    {
        // Row f holds cos(2 * pi * f * k / 8). Row 0 is all ones and row 4 alternates between 1
        // and -1. The rows are stored one after another, so element (f, k) is at f * 8 + k, which
        // reference() relies on.
        for (int f = 0; f < 5; ++f)
            for (int k = 0; k < 8; ++k) basis.push_back(roundToHalf(static_cast<float>(std::cos(2.0 * M_PI * f * k / 8.0))));
        BlobWriter blob;
        // The offset has to be known before the program text is built, because it is written into
        // the BLOBFILE expression for the basis.
        const auto offset = blob.addFloat16(basis);
        writeFile(folder.path() / "weights" / "weight.bin", blob.bytes());
        // The declared shapes follow from the sizes: 64 samples plus 4 reflected on each side give
        // 72, and a kernel of 8 with stride 4 gives (72 - 8) / 4 + 1 = 17 frames. Changing the
        // padding, stride or kernel means changing the declared shapes, the metadata and the loops
        // of reference() together.
        writeFile(folder.path() / "model.mil", R"(program(1.0)
[buildInfo = dict<tensor<string, []>, tensor<string, []>>({{"coremlc-component-MIL", "3402.3.2"}, {"coremlc-version", "3402.4.1"}})]
{
    func main<ios16>(tensor<fp16, [64]> audio) {
            tensor<int32, [2]> ea = const()[name = tensor<string, []>("ea"), val = tensor<int32, [2]>([0, 1])];
            tensor<fp16, [1, 1, 64]> a3 = expand_dims(axes = ea, x = audio)[name = tensor<string, []>("a3")];
            tensor<int32, [2]> pd = const()[name = tensor<string, []>("pd"), val = tensor<int32, [2]>([4, 4])];
            tensor<string, []> pm = const()[name = tensor<string, []>("pm"), val = tensor<string, []>("reflect")];
            tensor<fp16, []> pv = const()[name = tensor<string, []>("pv"), val = tensor<fp16, []>(0x0p+0)];
            tensor<fp16, [1, 1, 72]> padded = pad(constant_val = pv, mode = pm, pad = pd, x = a3)[name = tensor<string, []>("padded")];
            tensor<fp16, [5, 1, 8]> basis = const()[name = tensor<string, []>("basis"), val = tensor<fp16, [5, 1, 8]>(BLOBFILE(path = tensor<string, []>("@model_path/weights/weight.bin"), offset = tensor<uint64, []>()" +
                                                   std::to_string(offset) + R"()))];
            tensor<string, []> pt = const()[name = tensor<string, []>("pt"), val = tensor<string, []>("valid")];
            tensor<int32, [1]> st = const()[name = tensor<string, []>("st"), val = tensor<int32, [1]>([4])];
            tensor<int32, [2]> cp = const()[name = tensor<string, []>("cp"), val = tensor<int32, [2]>([0, 0])];
            tensor<int32, [1]> dl = const()[name = tensor<string, []>("dl"), val = tensor<int32, [1]>([1])];
            tensor<int32, []> gr = const()[name = tensor<string, []>("gr"), val = tensor<int32, []>(1)];
            tensor<fp16, [1, 5, 17]> spec = conv(dilations = dl, groups = gr, pad = cp, pad_type = pt, strides = st, weight = basis, x = padded)[name = tensor<string, []>("spec")];
            tensor<fp16, [1, 5, 17]> pw = square(x = spec)[name = tensor<string, []>("pw")];
            tensor<fp16, []> eps = const()[name = tensor<string, []>("eps"), val = tensor<fp16, []>(0x1p-10)];
            tensor<fp16, [1, 5, 17]> lg = log(epsilon = eps, x = pw)[name = tensor<string, []>("lg")];
            tensor<int32, [1]> ax = const()[name = tensor<string, []>("ax"), val = tensor<int32, [1]>([2])];
            tensor<fp16, [1, 5, 1, 17]> melspectrogram_features = expand_dims(axes = ax, x = lg)[name = tensor<string, []>("out")];
        } -> (melspectrogram_features);
}
)");
        // Name, type and shape must agree with the signature and result in model.mil, since a
        // disagreement between the two is a load error.
        writeFile(folder.path() / "metadata.json", R"([{"specificationVersion": 7,
  "inputSchema": [{"name": "audio", "type": "MultiArray", "dataType": "Float16", "shape": "[64]", "hasShapeFlexibility": "0", "isOptional": "0"}],
  "outputSchema": [{"name": "melspectrogram_features", "type": "MultiArray", "dataType": "Float16", "shape": "[1, 5, 1, 17]", "hasShapeFlexibility": "0"}]}])");
    }

    // Recomputes the program step by step in double: round the input, pad, convolve, square, take
    // the log. The result is ordered by f and then t, which is the flat order of the [1, 5, 1, 17]
    // output, 85 values in all.
    std::vector<double> reference(const std::vector<double>& audio) const
    {
        std::vector<double> a;
        for (const double v : audio) a.push_back(fp16(v));
        std::vector<double> padded;
        // Reflection mirrors around the edge sample without repeating it: k = -1 reads a[1], k =
        // -4 reads a[4], k = 64 reads a[62] and k = 67 reads a[59].
        for (int k = -4; k < 68; ++k) padded.push_back(a[static_cast<std::size_t>(k < 0 ? -k : (k >= 64 ? 126 - k : k))]);
        std::vector<double> out;
        for (int f = 0; f < 5; ++f)
            for (int t = 0; t < 17; ++t) {
                // The sum is kept in double and rounded only once at the end. The model may add in
                // another order or precision, which is why the test compares with a tolerance.
                double acc = 0;
                for (int k = 0; k < 8; ++k) acc += basis[static_cast<std::size_t>(f * 8 + k)] * padded[static_cast<std::size_t>(t * 4 + k)];
                const double sq = fp16(fp16(acc) * fp16(acc));
                // The epsilon is added before the logarithm, so a square of 0 gives log(2^-10),
                // about -6.93, and not minus infinity.
                out.push_back(fp16(std::log(sq + 0x1p-10)));
            }
        return out;
    }
};

// Passes the audio as float32 although the model declares fp16, so the conversion of the input is
// covered too; reference() rounds its copy of the audio the same way.
TEST(MLModelTest, RunsAFrontEndWithFileWeightsInTheFirstSpelling)
{
    FrontEnd fe;
    const auto model = MLModel::load(fe.folder.path());
    const auto& d = model->modelDescription();
    EXPECT_EQ(d.inputDescriptionsByName.at("audio").multiArrayConstraint->shape, (std::vector<std::int64_t>{64}));
    EXPECT_EQ(d.outputDescriptionsByName.at("melspectrogram_features").multiArrayConstraint->shape,
              (std::vector<std::int64_t>{1, 5, 1, 17}));
    std::vector<double> audio;
    for (int k = 0; k < 64; ++k) audio.push_back(std::sin(k * 0.3) + 0.25 * std::cos(k * 1.7));
    const MLDictionaryFeatureProvider input(
        std::map<std::string, MLMultiArray>{{"audio", array({64}, MLMultiArrayDataType::float32, audio)}});
    const auto out = elements(output(model->prediction(input), "melspectrogram_features"));
    const auto expected = fe.reference(audio);
    ASSERT_EQ(out.size(), expected.size());
    // The tolerance is absolute, 0.004, for expected values up to 1 in size and relative above
    // that. An expected -6.93 allows a difference of about 0.028.
    for (std::size_t k = 0; k < out.size(); ++k) EXPECT_NEAR(out[k], expected[k], 4e-3 * std::max(1.0, std::fabs(expected[k]))) << k;
}

// A decoder-like step in the program(1.3) spelling: iOS18 constexpr inputs (int4 blockwise and a
// per-group LUT), an embedding gather, layer norm, a flexible encoder input and a linear head.
struct DecoderStep {
    TempFolder folder;
    // The table after decoding, row by row: scale times the stored int4 value. It exists only for
    // reference(); the model gets the packed form.
    std::vector<double> embedding; // [6, 4]
    // The linear weight after decoding, one row per logit.
    std::vector<double> head;      // [6, 4]

    // Packs the weights by hand and fills the dense copies from the same numbers, then writes the
    // weight file, the program and the metadata. Packed and dense forms must be changed together,
    // or the reference no longer describes the model.
    DecoderStep()
    {
        std::vector<std::int32_t> q;
        // Runs through the whole int4 range, -8 to 7 for k = 0 to 15, and starts again at -8 for k
        // = 16.
        for (int k = 0; k < 24; ++k) q.push_back(k % 16 - 8);
        std::vector<std::uint8_t> packed(12, 0);
        // Two values share a byte, the even one in the low four bits. The first two, -8 and -7,
        // become 8 and 9 after masking, which gives the byte 0x98. Without the mask the sign bits
        // of a negative value would spill into its neighbour.
        for (int k = 0; k < 24; ++k)
            packed[static_cast<std::size_t>(k / 2)] |= static_cast<std::uint8_t>((q[static_cast<std::size_t>(k)] & 0xf) << (4 * (k % 2)));
        std::vector<std::uint8_t> indices(6, 0); // uint2 [6, 4]: (r + c) % 4
        // Four 2-bit indices share a byte, the first in the lowest bits. Row 0 has 0, 1, 2, 3 and
        // becomes 0xE4; row 1 has 1, 2, 3, 0 and becomes 0x39.
        for (int k = 0; k < 24; ++k)
            indices[static_cast<std::size_t>(k / 4)] |= static_cast<std::uint8_t>(((k / 4 + k % 4) % 4) << (2 * (k % 4)));
        // Must list the same four values in the same order as the lut written into the program
        // text below.
        const double lut[4] = {-1.0, 0.0, 0.5, 1.0};
        for (int r = 0; r < 6; ++r)
            for (int c = 0; c < 4; ++c) {
                // Row 0 has scale 0.25 and values -8 to -5, so it decodes to -2, -1.75, -1.5,
                // -1.25. The entries are multiples of 0.25 of small size and so exact in half
                // precision, which is why no rounding is applied here.
                embedding.push_back(0.25 * (r + 1) * q[static_cast<std::size_t>(r * 4 + c)]);
                head.push_back(lut[(r + c) % 4]);
            }
        std::vector<float> scale;
        // One factor per row, matching the [6, 1] scale of the program, so it is broadcast over
        // the four columns.
        for (int r = 0; r < 6; ++r) scale.push_back(0.25f * static_cast<float>(r + 1));
        BlobWriter blob;
        const auto oData = blob.add(8, packed.data(), packed.size());
        const auto oScale = blob.addFloat16(scale);
        const auto oIdx = blob.add(10, indices.data(), indices.size());
        // Stops right after the opening parenthesis of the offset. Each use appends the number and
        // then the closing parentheses, whose count depends on what surrounds that expression.
        const std::string file = "BLOBFILE(path = string(\"@model_path/weights/weight.bin\"), offset = uint64(";
        // The three blobs are added before this point, since bytes() is taken here and the offsets
        // returned by the add calls are used in the program.
        writeFile(folder.path() / "weights" / "weight.bin", blob.bytes());
        writeFile(folder.path() / "model.mil",
                  "program(1.3)\n[buildInfo = dict<string, string>({{\"coremlc-version\", \"3505.4.1\"}})]\n{\n"
                  "    func main<ios18>(tensor<fp16, [1, 4, 1, ?]> encoder_output_embeds, tensor<int32, [1]> input_ids) {\n"
                  "            tensor<fp16, [6, 4]> emb = constexpr_blockwise_shift_scale(data = tensor<int4, [6, 4]>(" +
                      file + std::to_string(oData) + "))), scale = tensor<fp16, [6, 1]>(" + file + std::to_string(oScale) +
                      "))))[name = string(\"emb\")];\n"
                      "            int32 gax = const()[name = string(\"gax\"), val = int32(0)];\n"
                      "            tensor<fp16, [1, 4]> h = gather(axis = gax, indices = input_ids, x = emb)[name = string(\"h\")];\n"
                      "            tensor<int32, [1]> lnax = const()[name = string(\"lnax\"), val = tensor<int32, [1]>([-1])];\n"
                      "            fp16 eps = const()[name = string(\"eps\"), val = fp16(0x1.4f8p-17)];\n"
                      "            tensor<fp16, [1, 4]> hn = layer_norm(axes = lnax, epsilon = eps, x = h)[name = string(\"hn\")];\n"
                      "            tensor<int32, [1]> rax = const()[name = string(\"rax\"), val = tensor<int32, [1]>([3])];\n"
                      "            bool kd = const()[name = string(\"kd\"), val = bool(true)];\n"
                      "            tensor<fp16, [1, 4, 1, 1]> enc = reduce_mean(axes = rax, keep_dims = kd, x = "
                      "encoder_output_embeds)[name = string(\"enc\")];\n"
                      "            tensor<int32, [2]> rs = const()[name = string(\"rs\"), val = tensor<int32, [2]>([1, 4])];\n"
                      "            tensor<fp16, [1, 4]> encv = reshape(shape = rs, x = enc)[name = string(\"encv\")];\n"
                      "            tensor<fp16, [1, 4]> s = add(x = hn, y = encv)[name = string(\"s\")];\n"
                      "            tensor<fp16, [6, 4]> wout = constexpr_lut_to_dense(indices = tensor<uint2, [6, 4]>(" +
                      file + std::to_string(oIdx) +
                      "))), lut = tensor<fp16, [1, 1, 4, 1]>([[[[-0x1p+0], [0x0p+0], [0x1p-1], [0x1p+0]]]]))[name = string(\"wout\")];\n"
                      "            tensor<fp16, [1, 6]> lin = linear(weight = wout, x = s)[name = string(\"lin\")];\n"
                      "            tensor<int32, [3]> ls = const()[name = string(\"ls\"), val = tensor<int32, [3]>([1, 1, 6])];\n"
                      "            tensor<fp16, [1, 1, 6]> logits = reshape(shape = ls, x = lin)[name = string(\"logits\")];\n"
                      "        } -> (logits);\n}\n");
        // Lists input_ids first although the signature starts with the encoder input, so the order
        // of inputNames shows which of the two was used. The last encoder dimension defaults to 3
        // and may range from 1 to 8.
        writeFile(folder.path() / "metadata.json", R"([{"specificationVersion": 9,
  "inputSchema": [
    {"name": "input_ids", "type": "MultiArray", "dataType": "Int32", "shape": "[1]", "hasShapeFlexibility": "0"},
    {"name": "encoder_output_embeds", "type": "MultiArray", "dataType": "Float16", "shape": "[1, 4, 1, 3]", "hasShapeFlexibility": "1",
     "shapeFlexibility": "1 × 4 × 1 × 1...8", "shapeRange": "[[1, 1], [4, 4], [1, 1], [1, 8]]"}],
  "outputSchema": [{"name": "logits", "type": "MultiArray", "dataType": "Float16", "shape": "[1, 1, 6]"}]}])");
    }

    // Follows one step through the program: look up the row, normalise it, add the mean of the
    // encoder over its positions, multiply by the head. The token must be 0 to 5 and the encoder
    // must hold 4 * positions values.
    std::vector<double> reference(int token, const std::vector<double>& encoder, int positions) const
    {
        std::vector<double> h(embedding.begin() + token * 4, embedding.begin() + token * 4 + 4);
        double mean = 0, var = 0;
        for (const double v : h) mean += v;
        mean /= 4;
        for (const double v : h) var += (v - mean) * (v - mean);
        // Divides by 4 and not 3, the population variance that layer normalisation uses. For token
        // 0 the row -2, -1.75, -1.5, -1.25 has mean -1.625 and variance 0.078125.
        var /= 4;
        std::vector<double> s;
        for (int c = 0; c < 4; ++c) {
            double e = 0;
            // The array has shape [1, 4, 1, positions], so the positions of one channel lie next
            // to each other and channel c starts at c * positions. Elements are rounded before
            // summing because the model holds them as fp16.
            for (int t = 0; t < positions; ++t) e += fp16(encoder[static_cast<std::size_t>(c * positions + t)]);
            // The epsilon sits under the square root and equals the one in the program text. With
            // token 0 the first element is -0.375 / 0.2795, about -1.34.
            const double hn = fp16((h[static_cast<std::size_t>(c)] - mean) / std::sqrt(var + 0x1.4f8p-17));
            s.push_back(fp16(hn + fp16(e / positions)));
        }
        std::vector<double> logits;
        for (int r = 0; r < 6; ++r) {
            double acc = 0;
            // A plain product of one head row with s; the program's linear has no bias argument.
            for (int c = 0; c < 4; ++c) acc += head[static_cast<std::size_t>(r * 4 + c)] * s[static_cast<std::size_t>(c)];
            logits.push_back(fp16(acc));
        }
        return logits;
    }
};

// Reads the flexible shape from the description, runs several lengths through one loaded model,
// and then checks that an unsuitable length and token are refused.
TEST(MLModelTest, RunsADecoderStepInTheSecondSpellingWithFlexibleInput)
{
    DecoderStep step;
    const auto model = MLModel::load(step.folder.path(), MLComputeUnits::cpuOnly);
    const auto& d = model->modelDescription();
    EXPECT_EQ(d.inputNames, (std::vector<std::string>{"input_ids", "encoder_output_embeds"}));
    const auto& enc = *d.inputDescriptionsByName.at("encoder_output_embeds").multiArrayConstraint;
    EXPECT_EQ(enc.shape, (std::vector<std::int64_t>{1, 4, 1, 3}));
    EXPECT_EQ(enc.shapeConstraint.type, MLMultiArrayShapeConstraint::Type::range);
    // The range is inclusive at both ends, 1 to 8, as given by the last pair of shapeRange in the
    // metadata.
    EXPECT_EQ(enc.shapeConstraint.sizeRangeForDimension[3], (MLDimensionRange{1, 8}));
    EXPECT_EQ(d.inputDescriptionsByName.at("input_ids").multiArrayConstraint->dataType, MLMultiArrayDataType::int32);
    EXPECT_EQ(d.outputDescriptionsByName.at("logits").multiArrayConstraint->shape, (std::vector<std::int64_t>{1, 1, 6}));

    // The lengths go up and then down, so results held for one length must not be used for the
    // next. Only 3 is the default shape; 5 and 1 depend on the declared range.
    for (const int positions : {3, 5, 1}) {
        for (const int token : {0, 4}) {
            SCOPED_TRACE(std::to_string(positions) + " positions, token " + std::to_string(token));
            std::vector<double> encoder;
            // The token shifts the phase, so the encoder contents differ between the two tokens as
            // well.
            for (int k = 0; k < 4 * positions; ++k) encoder.push_back(std::sin(k + token));
            const MLDictionaryFeatureProvider input(std::map<std::string, MLMultiArray>{
                {"input_ids", array({1}, MLMultiArrayDataType::int32, {static_cast<double>(token)})},
                {"encoder_output_embeds", array({1, 4, 1, positions}, MLMultiArrayDataType::float16, encoder)}});
            const auto out = output(model->prediction(input), "logits");
            EXPECT_EQ(out.shape(), (std::vector<std::int64_t>{1, 1, 6}));
            const auto got = elements(out);
            const auto expected = step.reference(token, encoder, positions);
            for (std::size_t k = 0; k < got.size(); ++k)
                EXPECT_NEAR(got[k], expected[k], 4e-3 * std::max(1.0, std::fabs(expected[k]))) << k;
        }
    }
    // A size outside the declared range, and a token outside the table.
    const MLDictionaryFeatureProvider tooLong(
        std::map<std::string, MLMultiArray>{{"input_ids", array({1}, MLMultiArrayDataType::int32, {0})},
                                            {"encoder_output_embeds", MLMultiArray({1, 4, 1, 9}, MLMultiArrayDataType::float16)}});
    // Nine positions lie just beyond the declared maximum of 8.
    EXPECT_THROW((void)model->prediction(tooLong), MLModelError);
    // The table has six rows, so 6 is the first index past its end. The shape of this input is
    // valid, which means that the fault can only be found once the value is read, during the
    // prediction.
    const MLDictionaryFeatureProvider badToken(
        std::map<std::string, MLMultiArray>{{"input_ids", array({1}, MLMultiArrayDataType::int32, {6})},
                                            {"encoder_output_embeds", MLMultiArray({1, 4, 1, 2}, MLMultiArrayDataType::float16)}});
    // A try block is used instead of EXPECT_THROW because the kind and the text are examined: the
    // message has to lead back to the line and operation in model.mil.
    try {
        (void)model->prediction(badToken);
        ADD_FAILURE() << "no error";
    } catch (const MLModelError& e) {
        EXPECT_EQ(e.kind(), MLModelError::Case::predictionFailed);
        EXPECT_NE(std::string(e.what()).find("model.mil:7: operation 'gather'"), std::string::npos) << e.what();
    }
}

TEST(MLModelTest, ResultsOfUnchangedInputsAreReusedOnlyWhileTheyStayUnchanged)
{
    // Token by token with the same encoder output, then a new encoder output: every prediction
    // must match the reference, whatever the runtime keeps from earlier predictions.
    DecoderStep step;
    const auto model = MLModel::load(step.folder.path());
    // What varies between predictions. Only the encoder depends on the phase and the length, so
    // two calls equal in both have equal encoder contents.
    struct Call {
        int token;
        double encoderPhase;
        int positions;
    };
    // Changes one thing at a time: the token in calls 1 and 2, the encoder alone in call 3, the
    // token in call 4, the length alone in call 5, the token in call 6, and the encoder again in
    // call 7.
    const std::vector<Call> calls = {{0, 0.0, 3}, {1, 0.0, 3}, {4, 0.0, 3}, {4, 1.0, 3},
                                     {2, 1.0, 3}, {2, 1.0, 5}, {3, 1.0, 5}, {3, 0.0, 5}};
    for (std::size_t n = 0; n < calls.size(); ++n) {
        const Call& call = calls[n];
        SCOPED_TRACE(n);
        std::vector<double> encoder;
        // The vector and the array made from it are new in each call, so an unchanged encoder can
        // be recognised only by its contents, not by its address.
        for (int k = 0; k < 4 * call.positions; ++k) encoder.push_back(std::cos(k * 0.7 + call.encoderPhase));
        const MLDictionaryFeatureProvider input(std::map<std::string, MLMultiArray>{
            {"input_ids", array({1}, MLMultiArrayDataType::int32, {static_cast<double>(call.token)})},
            {"encoder_output_embeds", array({1, 4, 1, call.positions}, MLMultiArrayDataType::float16, encoder)}});
        const auto got = elements(output(model->prediction(input), "logits"));
        const auto expected = step.reference(call.token, encoder, call.positions);
        for (std::size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], expected[k], 4e-3 * std::max(1.0, std::fabs(expected[k]))) << k;
    }
}

TEST(MLModelTest, ReusedResultsFollowAnInputBufferRefilledInPlace)
{
    // Straight at the runtime, the caller keeps one input tensor and rewrites its elements.
    const auto exe = compile(program13("tensor<fp32, [2]> a, tensor<fp32, [2]> b",
                                       "            tensor<fp32, [2]> s = mul(x = a, y = a)[name = string(\"s\")];\n"
                                       "            tensor<fp32, [2]> y = add(x = s, y = b)[name = string(\"y\")];",
                                       "y"));
    // The second element stays 2 in every round, so its square of 4 is expected throughout while
    // the first element changes.
    Tensor a = f32({2}, {1, 2});
    const Tensor b = f32({2}, {0, 0});
    for (int round = 0; round < 4; ++round) {
        // Writes through the tensor that earlier rounds already passed to run. The expected first
        // element is 0, 1, 4 and 9; a result kept for the address alone would stay at 0.
        a.f()[0] = static_cast<float>(round);
        const auto out = exe->run({{"a", a}, {"b", b}}, nullptr);
        EXPECT_EQ(values(out.at("y")), (std::vector<float>{static_cast<float>(round * round), 4.0f})) << round;
    }
}

TEST(MLModelTest, AResultIsReusedFromThePredictionAfterItsInputChangedAndOnlyWhileItStays)
{
    // The product reads only `a`: its result is reused by the first prediction that sees the same
    // `a` again (a decoder's cross-attention keys and values at the step after a new encoder
    // output), never when `a` changed, also when the caller rewrote the same tensor in place.
    const auto exe =
        compile(program13("tensor<fp32, [1, 3]> a, tensor<fp32, [1, 1]> b",
                          "            tensor<fp32, [1, 1]> s = matmul(transpose_y = bool(true), x = a, y = a)[name = string(\"s\")];\n"
                          "            tensor<fp32, [1, 1]> y = add(x = s, y = b)[name = string(\"y\")];",
                          "y"));
    // Separates the identity of the tensor from its contents: the same values may arrive in
    // another tensor, and the same tensor may carry other values. Reuse has to follow the
    // contents.
    enum class Change { none, inPlace, newTensorSameValues, newTensorNewValues };
    struct Call {
        Change change;
        float b;
        // Whether the product is expected to come from the previous prediction in this call.
        bool reused;
    };
    // The first call must create the tensor, as `a` starts out empty. The two inPlace calls in a
    // row check that a change straight after a change is still seen, and the last call that reuse
    // resumes with the very next unchanged prediction.
    const std::vector<Call> calls = {
        {Change::newTensorNewValues, 0.0f, false},
        {Change::none, 1.0f, true},
        {Change::none, 2.0f, true},
        {Change::inPlace, 2.0f, false},
        {Change::none, 3.0f, true},
        {Change::newTensorSameValues, 3.0f, true},
        {Change::newTensorNewValues, 4.0f, false},
        {Change::inPlace, 4.0f, false},
        {Change::inPlace, 5.0f, false},
        {Change::none, 5.0f, true},
    };
    Tensor a;
    // Mirrors a[0] and grows by one with each change of contents, so new contents differ from
    // those of every earlier call: 1 at the start, 2 after the first rewrite, 5 at the end.
    float first = 0.0f;
    for (std::size_t n = 0; n < calls.size(); ++n) {
        SCOPED_TRACE(n);
        const Call& call = calls[n];
        if (call.change == Change::inPlace) {
            first += 1.0f;
            a.f()[0] = first;
        } else if (call.change != Change::none) {
            if (call.change == Change::newTensorNewValues) first += 1.0f;
            a = f32({1, 3}, {first, 1.0f, 2.0f});
        }
        // The hook takes no model argument, so only the difference around this one run is
        // meaningful, and no other prediction may run meanwhile.
        const auto before = runtime::testhooks::reusedResultCount();
        const auto out = exe->run({{"a", a}, {"b", f32({1, 1}, {call.b})}}, nullptr);
        // Exactly one reused result is expected even where b repeats as well, as in the two calls
        // with 3.0, so the final sum must not be counted as reused.
        EXPECT_EQ(runtime::testhooks::reusedResultCount() - before, call.reused ? 1u : 0u);
        // The product is first squared plus 1 and 4. The first call gives 1 + 5 + 0 = 6, and the
        // call with the first rewrite gives 4 + 5 + 2 = 11.
        EXPECT_EQ(values(out.at("y")), (std::vector<float>{first * first + 5.0f + call.b}));
    }
}

TEST(MLModelTest, AChangeAnywhereInALargeInputIsSeen)
{
    // The comparison with the previous prediction's input runs in pieces on several threads: a
    // single changed element, in the first, a middle or the last piece, must be found. The
    // product reads only `a`, so its result is kept while `a` is unchanged.
    constexpr std::int64_t n = 300000;
    const auto exe =
        compile(program13("tensor<fp32, [1, 300000]> a, tensor<fp32, [1, 1]> b",
                          "            tensor<fp32, [1, 1]> s = matmul(transpose_y = bool(true), x = a, y = a)[name = string(\"s\")];\n"
                          "            tensor<fp32, [1, 1]> y = add(x = s, y = b)[name = string(\"y\")];",
                          "y"));
    Tensor a = f32({1, n}, std::vector<float>(static_cast<std::size_t>(n), 0.0f));
    const Tensor b = f32({1, 1}, {0.0f});
    float ones = 0.0f;
    // -1 means leave the input as it is, which makes the following change come after a prediction
    // that could reuse the product. The other positions are distinct: 0, 150003, 299999 and
    // 100000.
    for (const std::int64_t at : {std::int64_t{-1}, std::int64_t{0}, n / 2 + 3, std::int64_t{-1}, n - 1, n / 3}) {
        SCOPED_TRACE(at);
        if (at >= 0) {
            a.f()[at] = 1.0f;
            // With only zeros and ones in `a`, the product of `a` with itself is the number of
            // ones. The expected values are therefore 0, 1, 2, 2, 3 and 4, and a missed change
            // leaves the result one too low.
            ones += 1.0f;
        }
        EXPECT_EQ(values(exe->run({{"a", a}, {"b", b}}, nullptr).at("y")), (std::vector<float>{ones}));
    }
}

TEST(MLModelTest, ALargeProductGivesTheSameBitsWhetherOrNotOtherPredictionsRun)
{
    // A large product is cut into blocks whose edges decide the order of sums; a prediction that
    // finds the workers busy runs the same blocks itself, so its results match a solo run's.
    const auto exe = compile(
        program13("tensor<fp32, [700, 300]> a",
                  "            tensor<fp32, [700, 700]> y = matmul(transpose_y = bool(true), x = a, y = a)[name = string(\"y\")];", "y"));
    const Tensor a = f32({700, 300}, randomValues(700 * 300, 77, 1.0f));
    // Computed before any thread is started, so this run has no other prediction of this test
    // beside it.
    const auto solo = values(exe->run({{"a", a}}, nullptr).at("y"));
    // Mismatches are counted across threads and checked once at the end, rather than printing
    // vectors of 490000 elements from several threads at once.
    std::atomic<int> differing{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 10; ++round) {
                // Compares without a tolerance on purpose: adding the same numbers in another
                // order can change the last bits, and that is the difference being looked for.
                if (values(exe->run({{"a", a}}, nullptr).at("y")) != solo) ++differing;
            }
        });
    }
    // The count is complete only after every thread has been joined.
    for (auto& t : threads) t.join();
    EXPECT_EQ(differing.load(), 0);
}

// Eight threads share one model with different inputs, so a result or an intermediate value that
// leaked from one prediction into another would not match the thread's own reference.
TEST(MLModelTest, ConcurrentPredictionsOnOneModelAgree)
{
    DecoderStep step;
    const auto model = MLModel::load(step.folder.path());
    // Sized before the threads start. Each thread then writes only its own slot, so the outer
    // vector is not resized or locked while they run.
    std::vector<std::vector<double>> results(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while the threads run; the rest is
        // captured by reference and outlives them, since they are joined below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                // Eight values are four channels of two positions. The phase of the encoder
                // repeats every 4 threads and the token every 6, so the eight pairs of token and
                // encoder are all different.
                std::vector<double> encoder(8, 0.125 * (t % 4));
                const MLDictionaryFeatureProvider input(std::map<std::string, MLMultiArray>{
                    {"input_ids", array({1}, MLMultiArrayDataType::int32, {static_cast<double>(t % 6)})},
                    {"encoder_output_embeds", array({1, 4, 1, 2}, MLMultiArrayDataType::float16, encoder)}});
                // Each round overwrites the slot, so the comparison after the join looks at the
                // result of the twentieth round.
                results[static_cast<std::size_t>(t)] = elements(output(model->prediction(input), "logits"));
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) {
        std::vector<double> encoder(8, 0.125 * (t % 4));
        const auto expected = step.reference(t % 6, encoder, 2);
        for (std::size_t k = 0; k < 6; ++k)
            EXPECT_NEAR(results[static_cast<std::size_t>(t)][k], expected[k], 4e-3 * std::max(1.0, std::fabs(expected[k])));
    }
}

// Covers three ways in which a call with the sample model is refused: a stop requested beforehand,
// a missing input and an input of the wrong shape.
TEST(MLModelTest, CancellationStopsAPredictionBeforeItRuns)
{
    const auto model = MLModel::load(kFixtures / "AddModel.mlmodelc");
    std::stop_source source;
    // The stop is requested before the call, so the outcome does not depend on timing.
    source.request_stop();
    const MLDictionaryFeatureProvider input(std::map<std::string, MLMultiArray>{
        {"x", MLMultiArray({1, 10}, MLMultiArrayDataType::float16)}, {"y", MLMultiArray({1, 10}, MLMultiArrayDataType::float16)}});
    // Reaching the empty handler is the success case. An exception of another type is not caught
    // here and fails the test.
    try {
        (void)model->prediction(input, {}, source.get_token());
        ADD_FAILURE() << "no error";
    } catch (const platform::CancellationError&) {
    }
    // Only x is given; the message has to name the missing y, so a caller with many inputs can
    // tell which one is absent.
    const MLDictionaryFeatureProvider missing(
        std::map<std::string, MLMultiArray>{{"x", MLMultiArray({1, 10}, MLMultiArrayDataType::float16)}});
    try {
        (void)model->prediction(missing);
        ADD_FAILURE() << "no error";
    } catch (const MLModelError& e) {
        EXPECT_EQ(e.kind(), MLModelError::Case::featureType);
        EXPECT_NE(std::string(e.what()).find("'y'"), std::string::npos);
    }
    // The second dimension is 11 where the model declares 10, while the number of dimensions and
    // the type are right.
    const MLDictionaryFeatureProvider wrongShape(std::map<std::string, MLMultiArray>{
        {"x", MLMultiArray({1, 11}, MLMultiArrayDataType::float16)}, {"y", MLMultiArray({1, 10}, MLMultiArrayDataType::float16)}});
    EXPECT_THROW((void)model->prediction(wrongShape), MLModelError);
}

// The program reads the state, adds x, writes the sum back and returns a second read made after
// the write. The order of these statements matters: reading y before the write would return the
// old sum.
TEST(MLModelTest, StatesPersistBetweenPredictions)
{
    TempFolder folder;
    writeFile(folder.path() / "model.mil",
              program13("state<tensor<fp16, [1, 3]>> acc, tensor<fp16, [1, 3]> x",
                        "            tensor<fp16, [1, 3]> old = read_state(input = acc)[name = string(\"r\")];\n"
                        "            tensor<fp16, [1, 3]> sum = add(x = old, y = x)[name = string(\"s\")];\n"
                        "            write_state(data = sum, input = acc)[name = string(\"w\")];\n"
                        "            tensor<fp16, [1, 3]> y = read_state(input = acc)[name = string(\"y\")];",
                        "y"));
    const auto model = MLModel::load(folder.path());
    // There is no metadata.json in this folder, so the state can only be described from the type
    // in the program's signature.
    EXPECT_EQ(model->modelDescription().stateDescriptionsByName.at("acc").type, MLFeatureType::state);
    // The caller holds the accumulated values and passes the same object to both predictions; a
    // second makeState would begin a separate sum.
    auto state = model->makeState();
    // The values are exact in half precision, so the sums are exact too. The first prediction
    // leaves [1, 2, 0.5] in a state that starts at zero, and the second makes it [2, 4, 1].
    const MLDictionaryFeatureProvider input(
        std::map<std::string, MLMultiArray>{{"x", array({1, 3}, MLMultiArrayDataType::float32, {1, 2, 0.5})}});
    (void)model->prediction(input, *state);
    const auto second = output(model->prediction(input, *state), "y");
    EXPECT_EQ(elements(second), (std::vector<double>{2, 4, 1}));
    EXPECT_THROW((void)model->prediction(input), MLModelError); // a stateful model needs its state
}

TEST(MLModelTest, Ios16ConstexprAttributesDecodeAtLoad)
{
    TempFolder folder;
    // The packed forms are read from the lowest bits up. The lut byte 228 is 11100100 in binary,
    // giving indices 0, 1, 2, 3 and so l = [10, 20, 30, 40]. The mask byte 10 is 1010 in binary,
    // setting elements 1 and 3, so s = [0, 7, 0, 8].
    writeFile(folder.path() / "model.mil", R"(program(1.0)
{
    func main<ios16>(tensor<fp32, [4]> x) {
            tensor<fp32, [4]> a = constexpr_affine_dequantize()[axis = tensor<int32, []>(0), name = tensor<string, []>("a"), quantized_data = tensor<uint8, [4]>([0, 1, 2, 255]), scale = tensor<fp32, []>(0x1p-1), zero_point = tensor<uint8, []>(1)];
            tensor<fp32, [4]> l = constexpr_lut_to_dense()[indices = tensor<uint8, [1]>([228]), lut = tensor<fp32, [4]>([10, 20, 30, 40]), name = tensor<string, []>("l"), shape = tensor<uint32, [1]>([4])];
            tensor<fp32, [4]> s = constexpr_sparse_to_dense()[mask = tensor<uint8, [1]>([10]), name = tensor<string, []>("s"), nonzero_data = tensor<fp32, [2]>([7, 8]), shape = tensor<uint32, [1]>([4])];
            tensor<fp32, [4]> y0 = add(x = a, y = l)[name = tensor<string, []>("y0")];
            tensor<fp32, [4]> y1 = add(x = y0, y = s)[name = tensor<string, []>("y1")];
            tensor<fp32, [4]> y = add(x = y1, y = x)[name = tensor<string, []>("y")];
        } -> (y);
}
)");
    const auto model = MLModel::load(folder.path());
    // With x added, the four sums are -0.5 + 10 = 9.5, 0 + 20 + 7 = 27, 0.5 + 30 = 30.5 and 127 +
    // 40 + 8 + 1000 = 1175, so each decoded constant and the input show up in the result.
    const MLDictionaryFeatureProvider input(
        std::map<std::string, MLMultiArray>{{"x", array({4}, MLMultiArrayDataType::float32, {0, 0, 0, 1000})}});
    // a = 0.5 * (q - 1) = [-0.5, 0, 0.5, 127]; lut 2-bit indices 0,1,2,3; mask bits 0,1,0,1.
    EXPECT_EQ(elements(output(model->prediction(input), "y")), (std::vector<double>{9.5, 27, 30.5, 1175}));
}

TEST(MLModelTest, Ios15ProgramsCastFp32InputsAndOutputsAtTheEdges)
{
    // Below iOS 16 an fp16 program keeps fp32 inputs and outputs and casts at the edges.
    TempFolder folder;
    // The constant third is written in hexadecimal so that it is exactly a half-precision value,
    // about 0.33301, and the expected products can use the same literal.
    writeFile(folder.path() / "model.mil", R"(program(1.0)
{
    func main<ios15>(tensor<fp32, [3]> x) {
            tensor<string, []> to16 = const()[name = tensor<string, []>("to16"), val = tensor<string, []>("fp16")];
            tensor<fp16, [3]> x16 = cast(dtype = to16, x = x)[name = tensor<string, []>("x16")];
            tensor<fp16, []> third = const()[name = tensor<string, []>("third"), val = tensor<fp16, []>(0x1.554p-2)];
            tensor<fp16, [3]> p = mul(x = x16, y = third)[name = tensor<string, []>("p")];
            tensor<string, []> to32 = const()[name = tensor<string, []>("to32"), val = tensor<string, []>("fp32")];
            tensor<fp32, [3]> y = cast(dtype = to32, x = p)[name = tensor<string, []>("y")];
        } -> (y);
}
)");
    const auto model = MLModel::load(folder.path());
    // Without metadata the description comes from the signature, so it must show the fp32 types at
    // the edges and not the fp16 used inside.
    EXPECT_EQ(model->modelDescription().inputDescriptionsByName.at("x").multiArrayConstraint->dataType, MLMultiArrayDataType::float32);
    EXPECT_EQ(model->modelDescription().outputDescriptionsByName.at("y").multiArrayConstraint->dataType, MLMultiArrayDataType::float32);
    // 3.0001 cannot be held in half precision, where neighbours near 3 are about 0.002 apart. It
    // becomes 3, which shows that the cast to fp16 really rounds; 1000 is exact.
    const MLDictionaryFeatureProvider input(
        std::map<std::string, MLMultiArray>{{"x", array({3}, MLMultiArrayDataType::float32, {1, 3.0001, 1000})}});
    // The array is fp32, yet its values are still half-precision ones, because widening after the
    // product cannot restore what was rounded away.
    const auto y = output(model->prediction(input), "y");
    EXPECT_EQ(y.dataType(), MLMultiArrayDataType::float32);
    EXPECT_EQ(elements(y), (std::vector<double>{fp16(0x1.554p-2), fp16(3.0 * 0x1.554p-2), fp16(fp16(1000.0) * 0x1.554p-2)}));
}

// Both functions have the same signature, so one input serves them and only the values tell which
// function ran.
TEST(MLModelTest, MetadataChoosesTheFunctionOfAMultiFunctionProgram)
{
    TempFolder folder;
    writeFile(folder.path() / "model.mil", R"(program(1.3)
{
    func main<ios18>(tensor<fp32, [2]> x) {
            tensor<fp32, [2]> y = relu(x = x)[name = string("y")];
        } -> (y);
    func negate<ios18>(tensor<fp32, [2]> x) {
            tensor<fp32, [2]> y = mul(x = x, y = fp32(-1))[name = string("y")];
        } -> (y);
}
)");
    const MLDictionaryFeatureProvider input(std::map<std::string, MLMultiArray>{{"x", array({2}, MLMultiArrayDataType::float32, {-1, 2})}});
    // With no metadata the function main runs, and relu turns [-1, 2] into [0, 2].
    EXPECT_EQ(elements(output(MLModel::load(folder.path())->prediction(input), "y")), (std::vector<double>{0, 2}));
    // Written into the same folder, which is then loaded again. The program text is unchanged, so
    // the new result [1, -2] can only come from the default function named here.
    writeFile(folder.path() / "metadata.json",
              R"([{"defaultFunctionName": "negate", "functions": [{"name": "main"}, {"name": "negate"}]}])");
    EXPECT_EQ(elements(output(MLModel::load(folder.path())->prediction(input), "y")), (std::vector<double>{1, -2}));
}

// Each case prepares an empty temporary folder, loads it and checks the kind, a fragment of the
// message and the line number of the error.
TEST(MLModelTest, BadFoldersFailAtLoadWithClearErrors)
{
    struct Case {
        std::string label;
        // Puts the faulty contents into the folder it is given.
        std::function<void(const fs::path&)> make;
        MLModelError::Case kind;
        // A fragment and not the whole text, since the full message may also hold the path of the
        // temporary folder.
        std::string message;
        // The line in model.mil that the error has to report, or 0 when the fault belongs to no
        // line of the program.
        int line;
    };
    const auto simple = [](const std::string& body) {
        return [body](const fs::path& p) { writeFile(p / "model.mil", program13("tensor<fp32, [2]> x", body, "y")); };
    };
    // Writes a model that loads, for cases where the fault must come from metadata.json alone.
    const auto reluModel = [](const fs::path& p) {
        writeFile(p / "model.mil",
                  program13("tensor<fp32, [2]> x", "            tensor<fp32, [2]> y = relu(x = x)[name = string(\"y\")];", "y"));
    };
    // Opening a named pipe for reading normally waits until someone opens it for writing. No
    // writer exists here, so a loader that opened the file before looking at its type would hang
    // rather than fail.
    const auto makeFifo = [](const fs::path& path) {
        fs::create_directories(path.parent_path());
        // ASSERT_EQ returns only from this lambda, so the load is still attempted after a failure
        // here.
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    };
    const std::vector<Case> cases = {
        {"no model.mil", [](const fs::path&) {}, MLModelError::Case::io, "model.mil not found", 0},
        {"package", [](const fs::path& p) { writeFile(p / "Manifest.json", "{}"); }, MLModelError::Case::unsupportedModel,
         "only compiled .mlmodelc folders run here", 0},
        {"neural network", [](const fs::path& p) { writeFile(p / "model" / "coremldata.bin", "x"); }, MLModelError::Case::unsupportedModel,
         "only ML Program models", 0},
        {"unknown op", simple("            tensor<fp32, [2]> y = frobnicate(x = x)[name = string(\"y\")];"),
         MLModelError::Case::unsupportedOperation, "model.mil:5: unknown operation 'frobnicate'", 5},
        {"used before defined",
         simple("            tensor<fp32, [2]> z = relu(x = y)[name = string(\"z\")];\n            tensor<fp32, [2]> y = relu(x = z)[name "
                "= string(\"y\")];"),
         MLModelError::Case::invalidModel, "'y' is used before it is defined", 5},
        {"defined twice",
         simple("            tensor<fp32, [2]> y = relu(x = x)[name = string(\"a\")];\n            tensor<fp32, [2]> y = relu(x = x)[name "
                "= string(\"b\")];"),
         MLModelError::Case::invalidModel, "variable 'y' is defined twice", 6},
        {"declared shape", simple("            tensor<fp32, [3]> y = relu(x = x)[name = string(\"y\")];"), MLModelError::Case::invalidModel,
         "result 'y' has shape [2], declared tensor<fp32, [3]>", 5},
        {"shape mismatch downstream",
         simple("            tensor<fp32, [3]> c = const()[name = string(\"c\"), val = tensor<fp32, [3]>([1, 2, 3])];\n"
                "            tensor<fp32, [2]> y = add(x = x, y = c)[name = string(\"y\")];"),
         MLModelError::Case::invalidModel, "do not broadcast", 6},
        {"operand types differ",
         simple("            tensor<fp16, [2]> c = const()[name = string(\"c\"), val = tensor<fp16, [2]>([1, 2])];\n"
                "            tensor<fp32, [2]> y = add(x = x, y = c)[name = string(\"y\")];"),
         MLModelError::Case::invalidModel, "operands x (fp32) and y (fp16) differ in type", 6},
        {"const type", simple("            tensor<fp32, [2]> y = const()[name = string(\"y\"), val = tensor<fp16, [2]>([1, 2])];"),
         MLModelError::Case::invalidModel, "does not match the declared type", 5},
        {"syntax", simple("            tensor<fp32, [2]> y = relu(x = x)[name = string(\"y\")]"), MLModelError::Case::invalidModel,
         "expected ';'", 5},
        {"missing weight file",
         simple("            tensor<fp32, [2]> w = const()[name = string(\"w\"), val = tensor<fp32, [2]>(BLOBFILE(path = "
                "string(\"@model_path/weights/weight.bin\"), offset = uint64(64)))];\n"
                "            tensor<fp32, [2]> y = add(x = x, y = w)[name = string(\"y\")];"),
         MLModelError::Case::io, "weight file not found", 0},
        {"offset past the end",
         [](const fs::path& p) {
             // The file is valid but holds only one small blob of two floats, so the offset 4096
             // in the program lies far past its end.
             BlobWriter blob;
             (void)blob.addFloat32({1, 2});
             writeFile(p / "weights" / "weight.bin", blob.bytes());
             writeFile(p / "model.mil",
                       program13("tensor<fp32, [2]> x",
                                 "            tensor<fp32, [2]> w = const()[name = string(\"w\"), val = tensor<fp32, [2]>(BLOBFILE(path = "
                                 "string(\"@model_path/weights/weight.bin\"), offset = uint64(4096)))];\n"
                                 "            tensor<fp32, [2]> y = add(x = x, y = w)[name = string(\"y\")];",
                                 "y"));
         },
         MLModelError::Case::invalidModel, "outside the weight file", 5},
        {"path outside the folder",
         simple("            tensor<fp32, [2]> w = const()[name = string(\"w\"), val = tensor<fp32, [2]>(BLOBFILE(path = "
                "string(\"@model_path/../weight.bin\"), offset = uint64(64)))];\n"
                "            tensor<fp32, [2]> y = add(x = x, y = w)[name = string(\"y\")];"),
         MLModelError::Case::invalidModel, "leaves the model folder", 5},
        {"undefined output", simple("            tensor<fp32, [2]> z = relu(x = x)[name = string(\"z\")];"),
         MLModelError::Case::invalidModel, "output 'y' is not defined", 4},
        {"metadata names an unknown input",
         [](const fs::path& p) {
             writeFile(p / "model.mil",
                       program13("tensor<fp32, [2]> x", "            tensor<fp32, [2]> y = relu(x = x)[name = string(\"y\")];", "y"));
             // The program's input is called x, so the schema describes an input that the function
             // does not have.
             writeFile(p / "metadata.json", R"([{"inputSchema": [{"name": "audio", "dataType": "Float32", "shape": "[2]"}]}])");
         },
         MLModelError::Case::invalidModel, "describes input 'audio'", 0},
        {"metadata type differs",
         [](const fs::path& p) {
             writeFile(p / "model.mil",
                       program13("tensor<fp32, [2]> x", "            tensor<fp32, [2]> y = relu(x = x)[name = string(\"y\")];", "y"));
             // The name and shape agree with the program, which leaves the type as the only
             // difference.
             writeFile(p / "metadata.json", R"([{"inputSchema": [{"name": "x", "dataType": "Float16", "shape": "[2]"}]}])");
         },
         MLModelError::Case::invalidModel, "is Float16 in metadata.json but fp32 in model.mil", 0},
        {"broken metadata",
         [](const fs::path& p) {
             writeFile(p / "model.mil",
                       program13("tensor<fp32, [2]> x", "            tensor<fp32, [2]> y = relu(x = x)[name = string(\"y\")];", "y"));
             writeFile(p / "metadata.json", "[{");
         },
         MLModelError::Case::invalidModel, "not valid JSON", 0},
        {"deeply nested metadata",
         [](const fs::path& p) {
             writeFile(p / "model.mil",
                       program13("tensor<fp32, [2]> x", "            tensor<fp32, [2]> y = relu(x = x)[name = string(\"y\")];", "y"));
             // A hundred thousand nested arrays are valid JSON, but a parser that recurses without
             // a limit would run out of stack. A reported error is expected instead of a crash.
             writeFile(p / "metadata.json", std::string(100000, '[') + std::string(100000, ']'));
         },
         MLModelError::Case::invalidModel, "nested too deeply", 0},
        {"three spatial dimensions",
         [](const fs::path& p) {
             // Two leading dimensions and three spatial ones. The declared shapes fit together, so
             // the number of spatial dimensions is what remains to be refused.
             writeFile(p / "model.mil",
                       program13("tensor<fp32, [1, 1, 2, 2, 2]> x, tensor<fp32, [1, 1, 1, 1, 1]> w",
                                 "            tensor<fp32, [1, 1, 2, 2, 2]> y = conv(weight = w, x = x)[name = string(\"y\")];", "y"));
         },
         MLModelError::Case::invalidModel, "conv supports one or two spatial dimensions", 5},
        {"named pipe as model.mil", [makeFifo](const fs::path& p) { makeFifo(p / "model.mil"); }, MLModelError::Case::io,
         "not a regular file: ", 0},
        {"named pipe as metadata.json",
         [reluModel, makeFifo](const fs::path& p) {
             reluModel(p);
             makeFifo(p / "metadata.json");
         },
         MLModelError::Case::io, "not a regular file: ", 0},
        {"named pipe as weight file",
         [makeFifo](const fs::path& p) {
             // makeFifo creates the weights folder itself, as nothing has written into it yet.
             makeFifo(p / "weights" / "weight.bin");
             writeFile(p / "model.mil",
                       program13("tensor<fp32, [2]> x",
                                 "            tensor<fp32, [2]> w = const()[name = string(\"w\"), val = tensor<fp32, [2]>(BLOBFILE(path = "
                                 "string(\"@model_path/weights/weight.bin\"), offset = uint64(64)))];\n"
                                 "            tensor<fp32, [2]> y = add(x = x, y = w)[name = string(\"y\")];",
                                 "y"));
         },
         MLModelError::Case::invalidModel, "weight file is not a regular file", 5},
        {"device as model.mil", [](const fs::path& p) { fs::create_symlink("/dev/zero", p / "model.mil"); }, MLModelError::Case::io,
         "not a regular file: ", 0},
        {"device as metadata.json",
         [reluModel](const fs::path& p) {
             reluModel(p);
             // Reading /dev/zero yields bytes without end. The link has to be judged by what it
             // points to, before its contents are read.
             fs::create_symlink("/dev/zero", p / "metadata.json");
         },
         MLModelError::Case::io, "not a regular file: ", 0},
        {"model.mil too large to read",
         [](const fs::path& p) {
             // The file must exist before resize_file can extend it, so an empty one is written
             // first.
             writeFile(p / "model.mil", std::string());
             // 300 << 20 is 314572800 bytes, above the limit of 256 MB, which is 268435456 bytes.
             // The size alone has to lead to the error.
             fs::resize_file(p / "model.mil", std::uintmax_t{300} << 20); // sparse: nothing is written
         },
         MLModelError::Case::invalidModel, "larger than 256 MB", 0},
        {"metadata size beyond 64 bits",
         [reluModel](const fs::path& p) {
             reluModel(p);
             // The number exceeds the largest unsigned 64-bit value, 18446744073709551615, so it
             // has to be refused during conversion and must not wrap round or be cut to a
             // plausible size.
             writeFile(p / "metadata.json",
                       R"([{"inputSchema": [{"name": "x", "hasShapeFlexibility": "1", "shapeFlexibility": "99999999999999999999"}]}])");
         },
         MLModelError::Case::invalidModel, "shape size 99999999999999999999 is too large", 0},
        {"unknown opset",
         [](const fs::path& p) {
             writeFile(p / "model.mil", program13("tensor<fp32, [2]> x",
                                                  "            tensor<fp32, [2]> y = relu(x = x)[name = string(\"y\")];", "y", "ios14"));
         },
         MLModelError::Case::invalidModel, "unknown opset 'ios14'", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new folder for each case, so files written by one case cannot influence the next.
        TempFolder folder;
        c.make(folder.path());
        try {
            (void)MLModel::load(folder.path());
            ADD_FAILURE() << "no error";
        } catch (const MLModelError& e) {
            EXPECT_EQ(e.kind(), c.kind) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            // Checked for the cases without a line too, where a stray number would send the reader
            // to the wrong place.
            EXPECT_EQ(e.line(), c.line) << e.what();
        }
    }
    // Differs from the first case of the table in that the folder itself is absent, not just
    // model.mil.
    try {
        (void)MLModel::load("/nonexistent/AudioEncoder.mlmodelc");
        ADD_FAILURE() << "no error";
    } catch (const MLModelError& e) {
        EXPECT_EQ(e.kind(), MLModelError::Case::io);
    }
    // Only the type of the error is checked for a path with the package extension, as its kind may
    // depend on whether the folder exists.
    EXPECT_THROW((void)MLModel::load("/tmp/AudioEncoder.mlpackage"), MLModelError);
}

// Values that need more memory at once than a prediction may hold fail with an error naming the
// operation and the size: at load when their shapes are known then (also when they are computed
// at load), at prediction when they follow an input. A 1 MB budget stands in for the machine's (half its memory), which would
// take gigabytes to reach.
TEST(MLModelTest, ValuesBeyondTheMemoryBudgetFailNamingTheOperationAndSize)
{
    // Sets a budget of 1048576 bytes for the whole process. The destructor passes 0 however the
    // test ends, so that the small budget does not stay in force for the tests that follow.
    struct SmallBudget {
        SmallBudget() { runtime::testhooks::setMemoryBudget(std::size_t{1} << 20); }
        ~SmallBudget() { runtime::testhooks::setMemoryBudget(0); }
    } budget;
    // Runs the action and requires an error of the given kind that names the operation and the
    // size. The size is fixed because the three failing cases below build the same value: 512 *
    // 1024 elements of 4 bytes are 2097152 bytes.
    const auto expectFailure = [](const std::function<void()>& action, MLModelError::Case kind, const std::string& operation) {
        try {
            action();
            ADD_FAILURE() << "no error";
        } catch (const MLModelError& e) {
            EXPECT_EQ(e.kind(), kind) << e.what();
            EXPECT_NE(std::string(e.what()).find("operation '" + operation + "'"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("2097152 bytes"), std::string::npos) << e.what();
        }
    };
    TempFolder folder;
    // 512 x 1024 fp32: 2 MB, known at load.
    writeFile(folder.path() / "model.mil",
              program13("tensor<fp32, [1, 1]> x",
                        "            tensor<int32, [2]> r = const()[name = string(\"r\"), val = tensor<int32, [2]>([512, 1024])];\n"
                        "            tensor<fp32, [512, 1024]> y = tile(reps = r, x = x)[name = string(\"y\")];",
                        "y"));
    // The shape follows from a constant, so the failure belongs to loading and has the kind
    // invalidModel.
    expectFailure([&] { (void)MLModel::load(folder.path()); }, MLModelError::Case::invalidModel, "tile");

    // The same, computed at load from constants alone.
    writeFile(folder.path() / "model.mil",
              program13("tensor<fp32, [1, 1]> x",
                        "            tensor<fp32, [512, 1024]> f = fill(shape = tensor<int32, [2]>([512, 1024]), value = fp32(1))[name = "
                        "string(\"f\")];\n"
                        "            tensor<fp32, [1, 1]> m = reduce_max(x = f, axes = tensor<int32, [2]>([0, 1]), keep_dims = "
                        "bool(true))[name = string(\"m\")];\n"
                        "            tensor<fp32, [1, 1]> y = add(x = x, y = m)[name = string(\"y\")];",
                        "y"));
    // The final result has a single element; it is the intermediate fill that is too large. It has
    // only constant inputs, so it would be evaluated while loading.
    expectFailure([&] { (void)MLModel::load(folder.path()); }, MLModelError::Case::invalidModel, "fill");

    // A shape read from an input: nothing at load, 2 MB at prediction.
    writeFile(folder.path() / "model.mil",
              program13("tensor<int32, [2]> s",
                        "            tensor<fp32, [?, ?]> y = fill(shape = s, value = fp32(1))[name = string(\"y\")];", "y"));
    // Has to succeed: the declared shape is [?, ?], so no size is known at this point.
    const auto model = MLModel::load(folder.path());
    // Passes the wanted shape as the input's values, which lets one loaded model be asked for
    // sizes on either side of the budget.
    const auto predict = [&](std::int64_t rows, std::int64_t columns) {
        const MLDictionaryFeatureProvider input(
            std::map<std::string, MLMultiArray>{{"s", array({2}, MLMultiArrayDataType::int32, {double(rows), double(columns)})}});
        return output(model->prediction(input), "y");
    };
    // 128 * 1024 elements of 4 bytes are 524288 bytes, half the budget.
    EXPECT_EQ(predict(128, 1024).count(), 128u * 1024u);
    // The same fill now fails with predictionFailed, since its size became known only from the
    // input.
    expectFailure([&] { (void)predict(512, 1024); }, MLModelError::Case::predictionFailed, "fill");
    // What the failed prediction took is given back.
    EXPECT_EQ(predict(128, 1024).count(), 128u * 1024u);
}

// Integer results are computed at load only when small (as shape arithmetic is); larger ones
// still have shapes there, so a few hundred bytes of program whose fills would take more than
// the budget at the first prediction fail at load instead.
TEST(MLModelTest, LargeIntegerFillsCountAgainstTheBudgetAtLoad)
{
    // Sets 104857600 bytes for the duration of the test. One of the fills below fits into that and
    // two do not.
    struct Budget {
        Budget() { runtime::testhooks::setMemoryBudget(std::size_t{100} << 20); }
        ~Budget() { runtime::testhooks::setMemoryBudget(0); }
    } budget;
    TempFolder folder;
    // Each 4096 x 4100 int32 fill is 64 MB, beyond what is computed at load; the two are 128 MB.
    const std::string fill = " = fill(shape = tensor<int32, [2]>([4096, 4100]), value = int32(1))";
    // Both a and b must be held when s is computed, which is what makes their sizes add up. The
    // input x enters only at the last addition.
    writeFile(folder.path() / "model.mil",
              program13("tensor<int32, [1, 1]> x",
                        "            tensor<int32, [4096, 4100]> a" + fill + "[name = string(\"a\")];\n" +
                            "            tensor<int32, [4096, 4100]> b" + fill + "[name = string(\"b\")];\n" +
                            "            tensor<int32, [4096, 4100]> s = add(x = a, y = b)[name = string(\"s\")];\n" +
                            "            tensor<int32, [4096, 4100]> y = add(x = s, y = x)[name = string(\"y\")];",
                        "y"));
    try {
        (void)MLModel::load(folder.path());
        ADD_FAILURE() << "loaded";
    } catch (const MLModelError& e) {
        EXPECT_EQ(e.kind(), MLModelError::Case::invalidModel) << e.what();
        EXPECT_EQ(e.path(), folder.path() / "model.mil");
        EXPECT_EQ(e.line(), 6) << e.what();
        // 4096 * 4100 * 4 is 67174400 bytes for one fill, and twice that is the 134348800 expected
        // here. The message gives the total held at once, not the size of the single value.
        EXPECT_NE(std::string(e.what()).find("operation 'fill' makes the values held at once 134348800 bytes"), std::string::npos)
            << e.what();
    }
}

TEST(MLModelTest, KeptResultsDoNotFollowAnInputArrayChangedAfterThePrediction)
{
    // Inputs are read in place from the caller's arrays. A slice of an input that stays the same
    // is kept for the next prediction; when the caller then rewrites that array and passes an
    // equal copy of the old values in a new one, the kept slice must still hold the old values.
    struct Variant {
        // The same type in its three spellings: dtype goes into the program text, schemaType into
        // metadata.json and arrayType into the arrays. They have to agree within a variant.
        std::string dtype;
        std::string schemaType;
        MLMultiArrayDataType arrayType;
    };
    for (const auto& v :
         std::vector<Variant>{{"fp16", "Float16", MLMultiArrayDataType::float16}, {"fp32", "Float32", MLMultiArrayDataType::float32}}) {
        SCOPED_TRACE(v.dtype);
        TempFolder folder;
        const std::string t = "tensor<" + v.dtype + ", [1, 64]>";
        // The slice takes row 2 of A, depends on nothing else and is used by both later
        // operations. B changes between most calls, so the product has to be computed anew while
        // the slice can be kept.
        writeFile(folder.path() / "model.mil", program13("tensor<" + v.dtype + ", [4, 64]> A, " + t + " B",
                                                         "            " + t +
                                                             " s = slice_by_index(begin = tensor<int32, [2]>([2, 0]), end = tensor<int32, "
                                                             "[2]>([3, 64]), x = A)[name = string(\"s\")];\n"
                                                             "            " +
                                                             t +
                                                             " p = mul(x = s, y = B)[name = string(\"p\")];\n"
                                                             "            " +
                                                             t + " y = add(x = p, y = s)[name = string(\"y\")];",
                                                         "y"));
        writeTwoInputMetadata(folder.path(), v.schemaType, "[4, 64]", "[1, 64]", "[1, 64]");
        const auto model = MLModel::load(folder.path());
        // Gives values between -3 and 3; the phase selects the contents.
        const auto fill = [&](std::vector<std::int64_t> shape, double phase) {
            MLMultiArray a(std::move(shape), v.arrayType);
            for (std::size_t k = 0; k < a.count(); ++k) a.setValue(k, std::sin(0.37 * static_cast<double>(k) + phase) * 3.0);
            return a;
        };
        // Rounds to the type of the variant, so one reference serves both.
        const auto round = [&](double x) { return v.dtype == "fp16" ? fp16(x) : static_cast<double>(static_cast<float>(x)); };
        // Row 2 starts at element 2 * 64 = 128. Rounding follows the product and again the sum, as
        // the program has a separate mul and add, and fusing them would give other last bits.
        const auto expected = [&](const MLMultiArray& a, const MLMultiArray& b) {
            std::vector<double> y;
            for (std::size_t k = 0; k < 64; ++k) y.push_back(round(round(a[128 + k] * b[k]) + a[128 + k]));
            return y;
        };
        // Not const, because this is the array the caller rewrites between predictions.
        MLMultiArray a1 = fill({4, 64}, 0.0);
        // Taken before the rewrite, so the old contents survive in storage of their own.
        const MLMultiArray original = a1.copy();
        struct Call {
            const MLMultiArray* a;
            double bPhase;
            // Overwrites a1 once this call's results have been checked.
            bool rewriteA1After;
        };
        const MLMultiArray a2 = original.copy();
        // The first two calls give the slice of a1 a chance to be kept, and a1 is rewritten after
        // the second. Call 2 then passes the old values in a2, call 3 the rewritten a1 with the
        // same B, and call 4 returns to a2.
        const std::vector<Call> calls = {{&a1, 1.0, false}, {&a1, 2.0, true}, {&a2, 3.0, false}, {&a1, 3.0, false}, {&a2, 4.0, false}};
        for (std::size_t n = 0; n < calls.size(); ++n) {
            SCOPED_TRACE(n);
            const MLMultiArray b = fill({1, 64}, calls[n].bPhase);
            const MLDictionaryFeatureProvider input(std::map<std::string, MLMultiArray>{{"A", *calls[n].a}, {"B", b}});
            // Reads the array through the pointer at the time of the call, so for call 3 it
            // already sees the rewritten a1.
            const auto want = expected(*calls[n].a, b);
            const auto got = elements(output(model->prediction(input), "y"));
            ASSERT_EQ(got.size(), want.size());
            for (std::size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k], want[k]) << k;
            if (calls[n].rewriteA1After) {
                // The new values lie between -11 and -7, outside the -3 to 3 of the old ones, so
                // no element keeps its value and a slice that followed the rewrite would differ
                // from the wanted one everywhere.
                for (std::size_t k = 0; k < a1.count(); ++k) a1.setValue(k, -7.0 - static_cast<double>(k % 5));
            }
        }
    }
}

TEST(MLModelTest, Float32ArraysForHalfPrecisionInputsAreRoundedLikeFloat16Ones)
{
    // A float32 array given for an fp16 input holds values an fp16 array could not. The model
    // must see them rounded to half precision, as from a float16 array, at every prediction:
    // the result may not depend on whether an earlier prediction had the same input.
    TempFolder folder;
    // The reshape changes only the shape and hands the input's values on, so unrounded float32
    // elements would reach the addition if the input were taken as it is.
    writeFile(
        folder.path() / "model.mil",
        program13(
            "tensor<fp16, [256, 256]> A, tensor<fp16, [1, 256]> B",
            "            tensor<fp16, [1, 256, 256]> r = reshape(shape = tensor<int32, [3]>([1, 256, 256]), x = A)[name = string(\"r\")];\n"
            "            tensor<fp16, [1, 256, 256]> y = add(x = r, y = B)[name = string(\"y\")];",
            "y"));
    writeTwoInputMetadata(folder.path(), "Float16", "[256, 256]", "[1, 256]", "[1, 256, 256]");
    // One model sees only the float32 array (so it can keep results of it between
    // predictions), the other only the float16 one.
    const auto model = MLModel::load(folder.path());
    // A separate model, so nothing kept from the float32 predictions can enter the reference.
    const auto reference = MLModel::load(folder.path());
    MLMultiArray a({256, 256}, MLMultiArrayDataType::float32);
    MLMultiArray a16({256, 256}, MLMultiArrayDataType::float16);
    for (std::size_t k = 0; k < a.count(); ++k) {
        // The small offset helps to produce values that half precision cannot hold, so the
        // rounding matters.
        a.setValue(k, std::sin(0.01 * static_cast<double>(k)) * 3.0 + 1e-4);
        // Reads a[k] back rather than using the formula again, so both arrays start from the same
        // float32 value and differ only by the rounding to half.
        a16.setValue(k, a[k]);
    }
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        MLMultiArray b({1, 256}, MLMultiArrayDataType::float16);
        // B changes with n while A stays the same, so from the second prediction on anything kept
        // that depends only on A could be reused.
        for (std::size_t k = 0; k < 256; ++k) b.setValue(k, std::cos(0.3 * static_cast<double>(k) + n));
        const auto got =
            elements(output(model->prediction(MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{{"A", a}, {"B", b}})), "y"));
        const auto want = elements(
            output(reference->prediction(MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{{"A", a16}, {"B", b}})), "y"));
        ASSERT_EQ(got.size(), want.size());
        // Counts mismatches and reports one number, as a failure could otherwise print up to 65536
        // messages.
        std::size_t wrong = 0;
        for (std::size_t k = 0; k < got.size(); ++k) wrong += got[k] != want[k] ? 1 : 0;
        EXPECT_EQ(wrong, 0u);
    }
}

TEST(MLModelTest, AnArrayRefilledInPlaceIsFollowedAcrossManyPredictions)
{
    // The caller keeps one array per input and rewrites it before each prediction: runs of
    // changes (when the runtime may stop copying that input for comparison), repeats, and a
    // return to older contents.
    TempFolder folder;
    const std::string t = "tensor<fp16, [2, 96]>";
    // Computes y = (A * A - B) / (A * A). The square depends on A alone and is used twice, while d
    // and y need both inputs, so a stale copy of either input shows in the result.
    writeFile(folder.path() / "model.mil", program13(t + " A, " + t + " B",
                                                     "            " + t +
                                                         " s = mul(x = A, y = A)[name = string(\"s\")];\n"
                                                         "            " +
                                                         t +
                                                         " d = sub(x = s, y = B)[name = string(\"d\")];\n"
                                                         "            " +
                                                         t + " y = real_div(x = d, y = s)[name = string(\"y\")];",
                                                     "y"));
    writeTwoInputMetadata(folder.path(), "Float16", "[2, 96]", "[2, 96]", "[2, 96]");
    const auto model = MLModel::load(folder.path());
    MLMultiArray a({2, 96}, MLMultiArrayDataType::float16);
    MLMultiArray b({2, 96}, MLMultiArrayDataType::float16);
    // Values lie between 0.5 and 4.5. The square of A is therefore at least 0.25, which keeps the
    // division away from zero.
    const auto value = [](int phase, std::size_t k) { return 0.5 + std::fabs(std::sin(0.21 * static_cast<double>(k) + phase)) * 4.0; };
    // Contents of A and B per prediction.
    const std::vector<std::pair<int, int>> calls = {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {5, 0}, {5, 1}, {6, 1}, {7, 1}, {8, 1},
                                                    {9, 1}, {9, 1}, {9, 1}, {1, 1}, {1, 2}, {2, 2}, {3, 2}, {3, 2}, {3, 2}, {3, 2}};
    // A changes in calls 1 to 4 and 7 to 10, repeats in 5, 11 and 12, and returns to its first
    // contents in call 13. B changes only in calls 6 and 14, and calls 17 to 19 repeat both.
    for (std::size_t n = 0; n < calls.size(); ++n) {
        SCOPED_TRACE(n);
        // Both arrays are rewritten before every prediction, even when the contents repeat, so
        // neither the address nor the fact of a write says whether an input changed.
        for (std::size_t k = 0; k < a.count(); ++k) {
            a.setValue(k, value(calls[n].first, k));
            // The added 10 gives B the phases 10 to 12, apart from the 1 to 9 used for A, so the
            // two arrays do not hold the same contents.
            b.setValue(k, value(10 + calls[n].second, k));
        }
        const auto got =
            elements(output(model->prediction(MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{{"A", a}, {"B", b}})), "y"));
        ASSERT_EQ(got.size(), a.count());
        std::size_t wrong = 0;
        for (std::size_t k = 0; k < got.size(); ++k) {
            // Uses the stored elements, already rounded to half, and rounds after the product, the
            // difference and the quotient, as the three fp16 operations do. That allows an exact
            // comparison.
            const double sq = fp16(a[k] * a[k]);
            wrong += got[k] != fp16(fp16(sq - b[k]) / sq) ? 1 : 0;
        }
        EXPECT_EQ(wrong, 0u);
    }
}

} // namespace
} // namespace platform::coreml::testing
