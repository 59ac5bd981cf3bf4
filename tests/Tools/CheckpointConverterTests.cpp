// Checkpoints in the model family's published layout, written here from seeded weights,
// converted and run: the programs must compute what the reference computes from the same
// weights, and bad checkpoints must fail with a message naming the culprit, leaving no
// output behind.
//
// The tensor names below are this test's own table of the published layout, not the
// converter's, so a tensor mapped to the wrong place fails here. The 1-D weights are drawn
// far wider than the generator's (gammas 0.5 ... 1.5, biases of 0.3), so that two norms
// or biases swapped move the outputs by much more than the fp16 tolerance; the encoder
// positions are seeded noise, not sinusoids, so that recomputing them instead of reading
// them fails.
#include "ToolsTestSupport.hpp"

#include "Platform/CoreML/MLModel.hpp"
#include "Vocalith/Vocalith.hpp"
#include "tests/Support/MultiArrayFixtures.hpp"
#include "tools/HalfFloat.hpp"
#include "tools/ModelConverter/CheckpointConverter.hpp"
#include "tools/ModelConverter/CheckpointError.hpp"
#include "tools/WhisperTokenizerFiles.hpp"

#include <nlohmann/json.hpp>

#include <bit>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>

namespace velmora::tools::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using testsupport::arrayOf;
using testsupport::intArray;
using testsupport::output;
using testsupport::valuesOf;
using Shape = std::vector<std::int64_t>;

// Fixes the width of a stored value, four bytes for f32 and two for the others. A type added here
// needs its own branch in dtypeName and tensorOf, where whatever is neither f32 nor f16 counts as
// bf16.
enum class Dtype { f32, f16, bf16 };

const char* dtypeName(Dtype type) { return type == Dtype::f32 ? "F32" : type == Dtype::f16 ? "F16" : "BF16"; }

// Round to nearest even on the upper 16 bits of a float.
std::uint16_t bfloat16Bits(float value)
{
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    // Adding 0x7FFF carries into the upper half only above a tie; the lowest kept bit adds the
    // missing 1 when that half is odd. So 0x3F808000 gives 0x3F80 and 0x3F818000 gives 0x3F82,
    // both even.
    return static_cast<std::uint16_t>((bits + 0x7FFFu + ((bits >> 16) & 1u)) >> 16);
}

// The dtype is text and not a Dtype, so that a bad case can write a name the enum lacks, such as
// F64. Nothing ties `bytes` to the shape, which lets a case change one without the other.
struct Tensor {
    std::string name;
    std::string dtype;
    Shape shape;
    std::vector<std::uint8_t> bytes;
};

// One tensor in `type`; `values` become what the file holds once read back and stored in
// fp16, which is what the reference must compute with.
Tensor tensorOf(const std::string& name, Shape shape, std::vector<float>& values, Dtype type)
{
    Tensor tensor{name, dtypeName(type), std::move(shape), {}};
    // Only bf16 rewrites `values`. The other two branches leave them alone and so count on weights
    // that already are fp16 numbers, as the ones filled by checkpointWeights are.
    if (type == Dtype::f32) {
        tensor.bytes.resize(values.size() * 4);
        std::memcpy(tensor.bytes.data(), values.data(), tensor.bytes.size());
    } else {
        std::vector<std::uint16_t> bits(values.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (type == Dtype::f16) {
                bits[i] = halfBitsFromDouble(values[i]);
            } else {
                bits[i] = bfloat16Bits(values[i]);
                // bf16 keeps fewer significant bits than fp16: 1.00390625 is a tie and becomes
                // 1.0. Shifting the bits back up widens them to a float, and storedValue then
                // rounds as the converted model's storage does, which matters for values too small
                // for fp16's exponent.
                values[i] = storedValue(StoragePrecision::float16, std::bit_cast<float>(static_cast<std::uint32_t>(bits[i]) << 16));
            }
        }
        tensor.bytes.resize(bits.size() * 2);
        std::memcpy(tensor.bytes.data(), bits.data(), tensor.bytes.size());
    }
    return tensor;
}

// Seeded weights with wide 1-D tensors and noisy encoder positions (see the top).
WhisperWeights checkpointWeights(WhisperModelConfig config)
{
    config.precision = ComputePrecision::float16;
    WhisperWeights w = WhisperWeightsFactory::make(config);
    std::mt19937_64 engine(config.seed + 99);
    std::uniform_real_distribution<double> gamma(0.5, 1.5);
    std::normal_distribution<double> bias(0.0, 0.3);
    // Overwrites values and keeps sizes, so shapes stay as the factory made them. All draws come
    // from one engine in a fixed order: a fill added or moved changes every tensor drawn after it.
    auto fill = [&](std::vector<float>& v, auto& distribution) {
        for (auto& x : v) x = storedValue(StoragePrecision::float16, distribution(engine));
    };
    auto norm = [&](LayerNormWeights& n) {
        fill(n.gamma, gamma);
        fill(n.beta, bias);
    };
    // The key projection has no bias in this layout, so there are three biases for four matrices.
    auto attention = [&](AttentionWeights& a) {
        fill(a.queryBias, bias);
        fill(a.valueBias, bias);
        fill(a.outBias, bias);
    };
    auto mlp = [&](MlpWeights& m) {
        fill(m.fc1Bias, bias);
        fill(m.fc2Bias, bias);
    };
    std::normal_distribution<double> position(0.0, 0.5);
    fill(w.encoderPositions, position);
    fill(w.conv1Bias, bias);
    fill(w.conv2Bias, bias);
    for (auto& layer : w.encoderLayers) {
        norm(layer.attentionNorm);
        attention(layer.selfAttention);
        norm(layer.mlpNorm);
        mlp(layer.mlp);
    }
    norm(w.encoderNorm);
    for (auto& layer : w.decoderLayers) {
        norm(layer.selfAttentionNorm);
        attention(layer.selfAttention);
        norm(layer.crossAttentionNorm);
        attention(layer.crossAttention);
        norm(layer.mlpNorm);
        mlp(layer.mlp);
    }
    norm(w.decoderNorm);
    return w;
}

// The published tensors of `w` in `type` (w's values updated to what they become).
std::vector<Tensor> publishedTensors(WhisperWeights& w, Dtype type)
{
    const auto& c = w.config;
    const std::int64_t d = c.modelDim;
    std::vector<Tensor> tensors;
    // `values` goes by reference through to tensorOf, so publishing a tensor also updates the
    // reference's weights.
    auto add = [&](const std::string& name, Shape shape, std::vector<float>& values) {
        tensors.push_back(tensorOf(name, std::move(shape), values, type));
    };
    auto norm = [&](const std::string& name, LayerNormWeights& n) {
        add(name + ".weight", {d}, n.gamma);
        add(name + ".bias", {d}, n.beta);
    };
    auto attention = [&](const std::string& name, AttentionWeights& a) {
        add(name + ".q_proj.weight", {d, d}, a.query);
        add(name + ".q_proj.bias", {d}, a.queryBias);
        add(name + ".k_proj.weight", {d, d}, a.key);
        add(name + ".v_proj.weight", {d, d}, a.value);
        add(name + ".v_proj.bias", {d}, a.valueBias);
        add(name + ".out_proj.weight", {d, d}, a.out);
        add(name + ".out_proj.bias", {d}, a.outBias);
    };
    // Takes a prefix that ends in a dot, because fc1 and fc2 stand directly under the layer; norm
    // and attention take a name and add the dot themselves.
    auto mlp = [&](const std::string& prefix, MlpWeights& m) {
        add(prefix + "fc1.weight", {4 * d, d}, m.fc1);
        add(prefix + "fc1.bias", {4 * d}, m.fc1Bias);
        add(prefix + "fc2.weight", {d, 4 * d}, m.fc2);
        add(prefix + "fc2.bias", {d}, m.fc2Bias);
    };
    add("model.encoder.conv1.weight", {d, c.melCount, 3}, w.conv1);
    add("model.encoder.conv1.bias", {d}, w.conv1Bias);
    add("model.encoder.conv2.weight", {d, d, 3}, w.conv2);
    add("model.encoder.conv2.bias", {d}, w.conv2Bias);
    // Published [position, channel]; the weights hold them channel-major.
    constexpr std::int64_t frames = WhisperModelConfig::audioContext;
    std::vector<float> positions(w.encoderPositions.size());
    // Transposes into a copy: channel 1 at position 2 moves from element frames + 2 to element 2 *
    // d + 1.
    for (std::int64_t t = 0; t < frames; ++t)
        for (std::int64_t ch = 0; ch < d; ++ch)
            positions[static_cast<std::size_t>(t * d + ch)] = w.encoderPositions[static_cast<std::size_t>(ch * frames + t)];
    add("model.encoder.embed_positions.weight", {frames, d}, positions);
    // add has rounded the copy and not w.encoderPositions. Without this way back a bf16 checkpoint
    // would be compared with positions the file does not hold.
    for (std::int64_t t = 0; t < frames; ++t)
        for (std::int64_t ch = 0; ch < d; ++ch)
            w.encoderPositions[static_cast<std::size_t>(ch * frames + t)] = positions[static_cast<std::size_t>(t * d + ch)];
    for (std::size_t l = 0; l < w.encoderLayers.size(); ++l) {
        const std::string p = "model.encoder.layers." + std::to_string(l) + ".";
        auto& layer = w.encoderLayers[l];
        attention(p + "self_attn", layer.selfAttention);
        norm(p + "self_attn_layer_norm", layer.attentionNorm);
        mlp(p, layer.mlp);
        // Within a layer final_layer_norm is the norm of the MLP; the norm after the whole stack
        // is the layer_norm added below the loop. Both have shape {d}, so a mix-up shows only in
        // the outputs.
        norm(p + "final_layer_norm", layer.mlpNorm);
    }
    norm("model.encoder.layer_norm", w.encoderNorm);
    // No proj_out tensor is added: the config ties the output projection to this embedding. The
    // untiedOutputProjection case adds one that differs.
    add("model.decoder.embed_tokens.weight", {c.vocabularySize, d}, w.tokenEmbedding);
    add("model.decoder.embed_positions.weight", {c.textContext, d}, w.positionEmbedding);
    for (std::size_t l = 0; l < w.decoderLayers.size(); ++l) {
        const std::string p = "model.decoder.layers." + std::to_string(l) + ".";
        auto& layer = w.decoderLayers[l];
        attention(p + "self_attn", layer.selfAttention);
        norm(p + "self_attn_layer_norm", layer.selfAttentionNorm);
        // encoder_attn is the decoder's cross-attention. Its tensors have the same shapes as those
        // of self_attn, so no shape check could tell the two apart.
        attention(p + "encoder_attn", layer.crossAttention);
        norm(p + "encoder_attn_layer_norm", layer.crossAttentionNorm);
        mlp(p, layer.mlp);
        norm(p + "final_layer_norm", layer.mlpNorm);
    }
    // Stays last: its bias then ends the data of a single-file checkpoint, and the truncatedFile
    // case expects the message to name that tensor.
    norm("model.decoder.layer_norm", w.decoderNorm);
    return tensors;
}

// A checkpoint folder before it is written, for the cases to edit.
struct Checkpoint {
    json config;
    // Their order is the order of the data in the files and decides which shard each one goes to.
    std::vector<Tensor> tensors;
    // 1 writes a lone model.safetensors; more write numbered files and an index that maps each
    // tensor to its file.
    int shards = 1;
    std::function<void(json& header)> editHeader;          // of the first file
    std::function<void(const fs::path& folder)> editFiles; // once written
};

json configOf(const WhisperModelConfig& c)
{
    return {{"model_type", "whisper"},
            {"d_model", c.modelDim},
            {"encoder_layers", c.audioLayerCount},
            {"decoder_layers", c.textLayerCount},
            {"encoder_attention_heads", c.headCount},
            {"decoder_attention_heads", c.headCount},
            {"encoder_ffn_dim", c.mlpDim()},
            {"decoder_ffn_dim", c.mlpDim()},
            {"num_mel_bins", c.melCount},
            {"vocab_size", c.vocabularySize},
            {"max_source_positions", 1500},
            {"max_target_positions", c.textContext},
            {"tie_word_embeddings", true}};
}

void writeText(const fs::path& file, const std::string& text)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

// Writes the safetensors layout: the header's length in eight bytes, the header as JSON, then the
// tensors' bytes back to back in the order given.
void writeSafetensors(const fs::path& file, const std::vector<const Tensor*>& tensors, const std::function<void(json&)>& editHeader)
{
    json header = {{"__metadata__", {{"format", "pt"}}}};
    std::uint64_t offset = 0;
    for (const Tensor* t : tensors) {
        // Offsets count from the end of the header, and the end is exclusive: four bytes at offset
        // 100 are [100, 104]. Taken from the real byte count, they stay right when a case alters
        // only the shape or dtype.
        header[t->name] = {{"dtype", t->dtype}, {"shape", t->shape}, {"data_offsets", {offset, offset + t->bytes.size()}}};
        offset += t->bytes.size();
    }
    // Runs before the text is made, so the length written below fits the edited header; the data
    // itself is not touched.
    if (editHeader) editHeader(header);
    const std::string text = header.dump();
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::uint64_t length = text.size();
    // Lowest byte first on any host: a length of 300 (0x012C) starts with 2C 01, followed by six
    // zero bytes.
    for (int i = 0; i < 8; ++i) out.put(static_cast<char>((length >> (8 * i)) & 0xFF));
    out << text;
    for (const Tensor* t : tensors)
        out.write(reinterpret_cast<const char*>(t->bytes.data()), static_cast<std::streamsize>(t->bytes.size()));
}

void write(const Checkpoint& checkpoint, const fs::path& folder, VocabularyLayout layout)
{
    fs::create_directories(folder);
    writeText(folder / "config.json", checkpoint.config.dump(2));
    WhisperTokenizerFiles::write(folder, layout);
    if (checkpoint.shards == 1) {
        std::vector<const Tensor*> all;
        for (const auto& t : checkpoint.tensors) all.push_back(&t);
        writeSafetensors(folder / "model.safetensors", all, checkpoint.editHeader);
    } else {
        json weightMap = json::object();
        std::vector<std::vector<const Tensor*>> shards(static_cast<std::size_t>(checkpoint.shards));
        for (std::size_t i = 0; i < checkpoint.tensors.size(); ++i) {
            // Cuts the list into runs of neighbours of nearly equal count: ten tensors in three
            // shards give 0 to 3, 4 to 6 and 7 to 9.
            const std::size_t shard = i * shards.size() / checkpoint.tensors.size();
            shards[shard].push_back(&checkpoint.tensors[i]);
        }
        for (std::size_t s = 0; s < shards.size(); ++s) {
            char name[64];
            // Numbered from 1 with five digits, as in model-00001-of-00002.safetensors. The index
            // cases spell these names out and must change with them.
            std::snprintf(name, sizeof name, "model-%05zu-of-%05zu.safetensors", s + 1, shards.size());
            writeSafetensors(folder / name, shards[s], s == 0 ? checkpoint.editHeader : nullptr);
            for (const Tensor* t : shards[s]) weightMap[t->name] = name;
        }
        writeText(folder / "model.safetensors.index.json", json{{"metadata", {{"total_size", 0}}}, {"weight_map", weightMap}}.dump(2));
    }
    // Comes last, so that an edit finds the config, tokenizer, weights and index all in place and
    // nothing overwrites it.
    if (checkpoint.editFiles) checkpoint.editFiles(folder);
}

// --- Conversion against the reference ---

struct ConversionCase {
    const char* name;
    WhisperModelConfig config;
    Dtype dtype;
    int shards;
};

void PrintTo(const ConversionCase& c, std::ostream* out) { *out << c.name; }

// fp16 compute, as converted models run: every op result is rounded to fp16; the runtime
// parity tests hold such outputs to 1.5e-2 + 1e-2 relative, far below what a misplaced
// tensor gives (order 0.1 to 1 with these weights).
void expectClose(std::span<const double> actual, std::span<const double> expected, const std::string& what)
{
    // An ASSERT here leaves this function only and the calling test goes on, which is why the
    // decoder loop asks HasFailure itself.
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        // Written as a negated "within" so that a NaN, for which every comparison is false, counts
        // as a mismatch. A reference of 2 allows a difference of 0.035. The first bad element ends
        // the check, to keep the log short.
        if (!(std::fabs(actual[i] - expected[i]) <= 1.5e-2 + 1e-2 * std::fabs(expected[i]))) {
            ADD_FAILURE() << what << ": element " << i << " is " << actual[i] << ", reference " << expected[i];
            return;
        }
    }
}

// Owns the folder on disk, so model() is valid only while the object lives.
struct ConvertedModel {
    WhisperWeights weights; // what the checkpoint holds, as the reference sees it
    TemporaryFolder folder;
    fs::path model() const { return folder.path() / "model"; }
};

// Converts a case at first use and returns the same result from then on, since the engine test
// shares the first case. The map is keyed by name alone, so two cases of one name would share a
// model. It is static, so the folders stay until the program ends.
const ConvertedModel& converted(const ConversionCase& c)
{
    static std::map<std::string, std::unique_ptr<ConvertedModel>> made;
    auto& slot = made[c.name];
    if (!slot) {
        slot = std::make_unique<ConvertedModel>();
        slot->weights = checkpointWeights(c.config);
        // publishedTensors changes slot->weights to what the file holds. The reference must run on
        // these and not on the weights as drawn, or bf16 rounding would look like a conversion
        // error.
        Checkpoint checkpoint{configOf(slot->weights.config), publishedTensors(slot->weights, c.dtype), c.shards, {}, {}};
        write(checkpoint, slot->folder.path() / "checkpoint", c.config.vocabulary);
        CheckpointConverter::convert(slot->folder.path() / "checkpoint", slot->model());
    }
    return *slot;
}

class CheckpointConversionTest : public ::testing::TestWithParam<ConversionCase> {};

// Runs mel, encoder and decoder in turn and compares each output with the reference on the same
// weights. A failed comparison therefore points at the program whose tensors are wrong.
TEST_P(CheckpointConversionTest, ProgramsComputeTheReferenceOfTheCheckpointWeights)
{
    const ConvertedModel& model = converted(GetParam());
    const WhisperWeights& w = model.weights;
    const WhisperModelConfig& c = w.config;
    EXPECT_FALSE(fs::exists(model.model() / WhisperModelGenerator::contextPrefillName));
    EXPECT_TRUE(fs::exists(model.model() / "tokenizer.json"));
    EXPECT_TRUE(fs::exists(model.model() / "tokenizer_config.json"));
    for (const char* program : {WhisperModelGenerator::audioEncoderName, WhisperModelGenerator::textDecoderName}) {
        const std::string metadata = readFile(model.model() / program / "metadata.json");
        EXPECT_EQ(metadata.find("random weights"), std::string::npos) << program;
        EXPECT_NE(metadata.find("velmora-convert-model"), std::string::npos) << program;
    }

    const auto mel = MLModel::load(model.model() / WhisperModelGenerator::melSpectrogramName);
    const auto encoder = MLModel::load(model.model() / WhisperModelGenerator::audioEncoderName);
    const auto decoder = MLModel::load(model.model() / WhisperModelGenerator::textDecoderName);
    const auto audio = testAudio();
    MLMultiArray audioInput({WhisperModelConfig::windowSamples}, MLMultiArrayDataType::float32);
    std::copy(audio.begin(), audio.end(), audioInput.data<float>());
    const MLMultiArray features =
        output(mel->prediction(MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{{"audio", audioInput}})),
               "melspectrogram_features");
    EXPECT_EQ(features.shape(), (Shape{1, c.melCount, 1, 3000}));
    expectClose(valuesOf(features), WhisperReference::logMelSpectrogram(w, audio), "melspectrogram_features");

    // Each program gets the runtime's own output of the one before, so errors do not compound.
    const MLMultiArray embeds =
        output(encoder->prediction(MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{{"melspectrogram_features", features}})),
               "encoder_output_embeds");
    const auto embedValues = valuesOf(embeds);
    expectClose(embedValues, WhisperReference::encode(w, valuesOf(features)), "encoder_output_embeds");

    // Three steps, so that self-attention weighs more than one position.
    const SpecialTokenIds ids = c.tokens();
    const int rows = c.kvCacheEmbedDim();
    const int length = c.textContext;
    // Both caches are flat, one row of `length` positions per cache channel, and start as zeros.
    // The loop below fills one position per step.
    std::vector<double> keyCache(static_cast<std::size_t>(rows) * length, 0.0), valueCache(keyCache.size(), 0.0);
    const std::int32_t tokens[] = {ids.startOfTranscript, ids.firstLanguage, ids.transcribe};
    for (int position = 0; position < 3; ++position) {
        SCOPED_TRACE("step " + std::to_string(position));
        const DecoderStep step = decoderStep(tokens[position], position, keyCache, valueCache, length);
        const auto result = decoder->prediction(MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{
            {"input_ids", intArray({1}, {step.token})},
            {"cache_length", intArray({1}, {step.position})},
            {"key_cache", arrayOf({1, rows, 1, length}, MLMultiArrayDataType::float16, step.keyCache)},
            {"value_cache", arrayOf({1, rows, 1, length}, MLMultiArrayDataType::float16, step.valueCache)},
            {"kv_cache_update_mask", intArray({1, length}, step.updateMask)},
            {"encoder_output_embeds", embeds},
            {"decoder_key_padding_mask", arrayOf({1, length}, MLMultiArrayDataType::float16, step.paddingMask)}}));
        // Built from the same step as the program's inputs, so both sides see the same caches and
        // masks.
        const auto expected = WhisperReference::decodeStep(w, referenceInput(step, embedValues));
        const MLMultiArray logits = output(result, "logits");
        EXPECT_EQ(logits.shape(), (Shape{1, 1, c.vocabularySize}));
        expectClose(valuesOf(logits), expected.logits, "logits");
        const MLMultiArray keys = output(result, "key_cache_updates");
        const MLMultiArray values = output(result, "value_cache_updates");
        for (std::size_t r = 0; r < keys.count(); ++r) {
            // The program returns one value per row, which goes into this step's column for the
            // next step to read: with a length of 448, row 2 at position 1 is element 897.
            keyCache[r * static_cast<std::size_t>(length) + static_cast<std::size_t>(position)] = keys.value(r);
            valueCache[r * static_cast<std::size_t>(length) + static_cast<std::size_t>(position)] = values.value(r);
        }
        // Later steps would read the caches this one filled and only repeat its failure.
        if (HasFailure()) return;
    }
}

// Between them the cases cover the three dtypes and both file layouts. The order matters for the
// first one, which the engine test takes by index.
const ConversionCase conversionCases[] = {
    {"fp32", WhisperModelConfig::tiny(), Dtype::f32, 1},
    {"fp16EnglishOnlySharded", WhisperModelConfig::tinyEnglishOnly(), Dtype::f16, 3},
    {"bf16LargeV3With128Mels", WhisperModelConfig::tinyLargeV3(), Dtype::bf16, 1},
};

INSTANTIATE_TEST_SUITE_P(Checkpoints, CheckpointConversionTest, ::testing::ValuesIn(conversionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The converted folder has no prefill program: the engine loads it and decodes the prompt itself.
TEST(CheckpointConverterTest, EngineTranscribesThroughTheConvertedFolder)
{
    const ConvertedModel& model = converted(conversionCases[0]);
    vocalith::VocalithConfig config;
    config.modelFolder = model.model().string();
    vocalith::Vocalith engine(config);
    EXPECT_EQ(engine.textDecoder->prefillData, nullptr);
    // Three seconds at 16 kHz, well inside one 30-second window, hence the single encoding run
    // expected below.
    std::vector<float> audio(3 * 16000);
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.2f * static_cast<float>(std::sin(0.2 * static_cast<double>(i)));
    const auto result = engine.transcribeFirst(audio, vocalith::DecodingOptions({.language = "en"}));
    ASSERT_NE(result, nullptr);
    // Seeded weights give no meaningful text, so the test checks that the encoder and decoder ran
    // and not what they said.
    EXPECT_EQ(result->timings().totalEncodingRuns, 1);
    EXPECT_GT(result->timings().totalDecodingLoops, 0);
}

// --- Bad checkpoints ---

Tensor* find(Checkpoint& c, const std::string& name)
{
    for (auto& t : c.tensors)
        if (t.name == name) return &t;
    // Records the failure and still returns a tensor, because the cases use the pointer at once.
    // The list must not be empty.
    ADD_FAILURE() << "no tensor " << name;
    return &c.tensors.front();
}

// Cuts `bytes` off the end of `file`.
void truncate(const fs::path& file, std::uintmax_t bytes) { fs::resize_file(file, fs::file_size(file) - bytes); }

// Overwrites the 8-byte header length of `file`.
void setHeaderLength(const fs::path& file, std::uint64_t length)
{
    // Opening for reading and writing keeps the contents; with output alone the file would be cut
    // to nothing. Only the first eight bytes change.
    std::fstream io(file, std::ios::binary | std::ios::in | std::ios::out);
    for (int i = 0; i < 8; ++i) io.put(static_cast<char>((length >> (8 * i)) & 0xFF));
}

// `spoil` gets the checkpoint before it is written. A case that needs the finished files sets
// editFiles or editHeader, which write calls later.
struct BadCase {
    const char* name;
    std::function<void(Checkpoint&)> spoil;
    std::vector<std::string> named; // each must appear in the message
};

void PrintTo(const BadCase& c, std::ostream* out) { *out << c.name; }

const BadCase badCases[] = {
    {"missingTensor",
     [](Checkpoint& c) { std::erase_if(c.tensors, [](const Tensor& t) { return t.name == "model.decoder.layers.1.fc2.bias"; }); },
     {"model.decoder.layers.1.fc2.bias"}},
    {"extraTensor",
     [](Checkpoint& c) {
         // Two F16 values take four bytes, so the entry is consistent in itself and only its name
         // is unexpected.
         c.tensors.push_back({"model.encoder.adapter.weight", "F16", {2}, std::vector<std::uint8_t>(4)});
     },
     {"model.safetensors", "model.encoder.adapter.weight"}},
    {"wrongShape",
     [](Checkpoint& c) {
         Tensor* t = find(c, "model.encoder.layers.0.fc1.weight");
         // The bytes stay as they were, and the message has to quote the shape the file claims.
         t->shape = {64, 256};
     },
     {"model.safetensors", "model.encoder.layers.0.fc1.weight", "[64, 256]"}},
    {"unknownDtype",
     [](Checkpoint& c) { find(c, "model.encoder.conv1.bias")->dtype = "F64"; },
     {"model.safetensors", "model.encoder.conv1.bias", "F64"}},
    {"headerPastTheBound",
     // Within the file (made sparse, so it takes no disk), beyond what a header may be.
     [](Checkpoint& c) {
         c.editFiles = [](const fs::path& f) {
             // A 200 MiB header fits in a 300 MiB file, so the complaint has to come from the
             // bound on headers and not from the check against the file's end.
             fs::resize_file(f / "model.safetensors", 300ull << 20);
             setHeaderLength(f / "model.safetensors", 200ull << 20);
         };
     },
     {"model.safetensors", "more than the"}},
    {"headerPastTheFile",
     [](Checkpoint& c) {
         // The header starts after the eight length bytes, so a length equal to the file's size
         // reaches eight bytes too far.
         c.editFiles = [](const fs::path& f) { setHeaderLength(f / "model.safetensors", fs::file_size(f / "model.safetensors")); };
     },
     {"model.safetensors", "past the end"}},
    {"truncatedFile",
     [](Checkpoint& c) { c.editFiles = [](const fs::path& f) { truncate(f / "model.safetensors", 10); }; },
     {"model.safetensors", "model.decoder.layer_norm.bias", "outside the", "truncated"}},
    {"overlappingData",
     [](Checkpoint& c) {
         // Both biases have the same shape and dtype, so each range has the right size and only
         // the sharing is wrong. The message must name both tensors.
         c.editHeader = [](json& h) { h["model.encoder.conv2.bias"]["data_offsets"] = h["model.encoder.conv1.bias"]["data_offsets"]; };
     },
     {"model.safetensors", "model.encoder.conv1.bias", "model.encoder.conv2.bias", "overlaps"}},
    {"nonFiniteWeight",
     [](Checkpoint& c) {
         Tensor* t = find(c, "model.decoder.layers.1.encoder_attn.v_proj.weight");
         const std::uint16_t nan = 0x7E00;
         // Byte 40 is element 20 of the F16 data, away from the start, so a look at the first
         // values alone would miss the NaN.
         std::memcpy(t->bytes.data() + 40, &nan, 2);
     },
     {"model.safetensors", "model.decoder.layers.1.encoder_attn.v_proj.weight", "not finite"}},
    {"untiedOutputProjection",
     [](Checkpoint& c) {
         Tensor projection = *find(c, "model.decoder.embed_tokens.weight");
         projection.name = "proj_out.weight";
         // One flipped bit in the first value: shape and dtype still match the embedding, so only
         // a comparison of the contents finds the difference.
         projection.bytes[0] ^= 1;
         c.tensors.push_back(std::move(projection));
     },
     {"proj_out.weight"}},
    {"configNotJSON",
     [](Checkpoint& c) { c.editFiles = [](const fs::path& f) { writeText(f / "config.json", "{\"d_model\": "); }; },
     {"config.json", "not JSON"}},
    {"configWithoutAKey", [](Checkpoint& c) { c.config.erase("d_model"); }, {"config.json", "d_model"}},
    {"configOfAnotherVocabulary", [](Checkpoint& c) { c.config["vocab_size"] = 32000; }, {"config.json", "vocab_size"}},
    {"indexNamingAMissingShard",
     [](Checkpoint& c) {
         // Only a sharded checkpoint has an index. It was written before the file is removed, so
         // it still lists the missing shard.
         c.shards = 2;
         c.editFiles = [](const fs::path& f) { fs::remove(f / "model-00002-of-00002.safetensors"); };
     },
     {"model-00002-of-00002.safetensors"}},
    {"indexReachingOutside",
     [](Checkpoint& c) {
         c.shards = 2;
         c.editFiles = [](const fs::path& f) {
             json index = json::parse(testsupport::readFile(f / "model.safetensors.index.json"));
             // Leads out of the checkpoint folder. The expected message names the index and the
             // tensor, the two things needed to find the entry.
             index["weight_map"]["model.decoder.layer_norm.bias"] = "../model-00002-of-00002.safetensors";
             writeText(f / "model.safetensors.index.json", index.dump());
         };
     },
     {"model.safetensors.index.json", "model.decoder.layer_norm.bias"}},
    {"noTokenizer", [](Checkpoint& c) { c.editFiles = [](const fs::path& f) { fs::remove(f / "tokenizer.json"); }; }, {"tokenizer.json"}},
};

// A sound fp16 tiny checkpoint, for the cases to spoil.
Checkpoint soundCheckpoint()
{
    // Made once for all cases. The weights come first because publishedTensors works on them, and
    // each call returns a copy, so one case's damage does not reach the next.
    static WhisperWeights weights = checkpointWeights(WhisperModelConfig::tiny());
    static const std::vector<Tensor> tensors = publishedTensors(weights, Dtype::f16);
    return Checkpoint{configOf(weights.config), tensors, 1, {}, {}};
}

class CheckpointConverterBadInputTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(CheckpointConverterBadInputTest, FailsNamingTheCulpritAndLeavesNoOutput)
{
    Checkpoint checkpoint = soundCheckpoint();
    GetParam().spoil(checkpoint);
    TemporaryFolder temporary;
    const fs::path source = temporary.path() / "checkpoint";
    // The parent exists and is empty beforehand, so the check at the end also catches a working
    // folder left beside the output.
    const fs::path models = temporary.path() / "models";
    write(checkpoint, source, VocabularyLayout::multilingual);
    fs::create_directories(models);

    std::string message;
    try {
        CheckpointConverter::convert(source, models / "converted");
        ADD_FAILURE() << "converted";
    } catch (const CheckpointError& error) {
        // Only a CheckpointError is caught; any other exception fails the test by itself. The
        // message stays empty when nothing is thrown, so the expected parts are then reported as
        // missing too.
        message = error.what();
    }
    for (const auto& part : GetParam().named) EXPECT_NE(message.find(part), std::string::npos) << part << " not in: " << message;
    // The streamed part is evaluated only on failure, so the iterator is not dereferenced for an
    // empty folder.
    EXPECT_TRUE(fs::is_empty(models)) << "left behind: " << fs::directory_iterator(models)->path();
}

// A caller stops the conversion by throwing from the progress callback: its exception comes
// back as it was, and the half-written folder goes.
TEST(CheckpointConverterTest, AStopThrownByTheProgressCallbackReachesTheCallerAndLeavesNoOutput)
{
    // Not derived from std::exception, so a handler for that type would not see it; cleaning up
    // must work for whatever is thrown.
    struct Stop {};
    TemporaryFolder temporary;
    write(soundCheckpoint(), temporary.path() / "checkpoint", VocabularyLayout::multilingual);
    fs::create_directories(temporary.path() / "models");
    std::vector<std::string> steps;
    EXPECT_THROW(CheckpointConverter::convert(temporary.path() / "checkpoint", temporary.path() / "models" / "converted",
                                              [&](std::string_view step) {
                                                  steps.emplace_back(step);
                                                  // Stops at the third step, after the mel and encoder
                                                  // steps have been announced.
                                                  if (step == WhisperModelGenerator::textDecoderName) throw Stop{};
                                              }),
                 Stop);
    // Fixes the order of the steps and shows that the callback is not called again once it has
    // thrown.
    EXPECT_EQ(steps, (std::vector<std::string>{WhisperModelGenerator::melSpectrogramName, WhisperModelGenerator::audioEncoderName,
                                               WhisperModelGenerator::textDecoderName}));
    EXPECT_TRUE(fs::is_empty(temporary.path() / "models"));
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckpointConverterBadInputTest, ::testing::ValuesIn(badCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace velmora::tools::testing
