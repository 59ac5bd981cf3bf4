/*
 * Emits the four programs of a speech model as operation graphs with weights: log-mel front end,
 * audio encoder, one-token decoder step and prompt cache lookup. Each is assembled in its own
 * builder: inputs, operations that refer to earlier values by name, outputs, then the write to a
 * folder. Names and shapes link them: mel features feed the encoder, its output feeds the decoder,
 * and the prefill tables share the row layout of the decoder's caches. Encoder and decoder compute
 * in the activation type and cast at their float edges, except the logits. The folder writer runs
 * the four on separate threads over one shared set of weights.
 */
#include "tools/WhisperModelGenerator.hpp"

#include "tools/MLProgramBuilder.hpp"
#include "tools/WhisperTokenizerFiles.hpp"

#include <cmath>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace velmora::tools::WhisperModelGenerator {

namespace {

using Value = MLProgramBuilder::Value;
using Arguments = MLProgramBuilder::Arguments;

// The few layer shapes the Whisper programs are made of, emitted in the activation type.
class Layers {
public:
    // Keeps references to the builder and to the config inside `weights`, so both have to outlive
    // this object. The two type names are copies.
    Layers(MLProgramBuilder& b, const WhisperWeights& weights)
        : b_(b),
          config_(weights.config),
          type_(weights.config.activationType()),
          storedType_(weights.config.storageType())
    {
    }

    [[nodiscard]] const std::string& type() const noexcept { return type_; }

    // Hands over both types: the one the values are stored in and the one the returned value is
    // used in. With the default config that means fp16 in the file and fp32 in the arithmetic.
    Value weight(const std::string& name, const Shape& shape, const std::vector<float>& values)
    {
        return b_.weight(name, storedType_, type_, shape, values);
    }

    // The kernels used here have height 1, so the convolution runs along the last axis. The caller
    // states the output length, which must agree with kernel, stride and padding: width 3, stride
    // 2 and one padded value per side turn 3000 inputs into (3000 + 2 - 3) / 2 + 1 = 1500.
    Value conv(const std::string& name, const Value& x, const Value& w, const Value* bias, std::int64_t outChannels, std::int64_t outLength,
               std::int64_t stride, bool padOne)
    {
        Arguments args{{"x", x.name},
                       {"weight", w.name},
                       {"strides", b_.ints({1, stride})},
                       {"pad_type", b_.text(padOne ? "custom" : "valid")},
                       {"pad", b_.ints({0, 0, padOne ? 1 : 0, padOne ? 1 : 0})},
                       {"dilations", b_.ints({1, 1})},
                       {"groups", b_.intScalar(1)}};
        // A null bias leaves the argument out instead of passing zeros; the key projections depend
        // on this.
        if (bias) args.emplace_back("bias", bias->name);
        return b_.op("conv", name, type_, {1, outChannels, 1, outLength}, std::move(args));
    }

    // A "linear" layer as a 1x1 conv over [1, C, 1, T].
    Value linear(const std::string& name, const Value& x, const std::vector<float>& w, const std::vector<float>* bias,
                 std::int64_t outChannels)
    {
        // The input width is read from the value itself, so `w` must hold outChannels * inChannels
        // numbers.
        const std::int64_t inChannels = x.shape[1];
        const Value weightValue = weight(name + "_weight", {outChannels, inChannels, 1, 1}, w);
        if (bias) {
            const Value biasValue = weight(name + "_bias", {outChannels}, *bias);
            return conv(name, x, weightValue, &biasValue, outChannels, x.shape[3], 1, false);
        }
        return conv(name, x, weightValue, nullptr, outChannels, x.shape[3], 1, false);
    }

    // Normalises over the channel axis, so each time position gets its own mean and variance,
    // while gamma and beta hold one value per channel shared by the positions.
    Value layerNorm(const std::string& name, const Value& x, const LayerNormWeights& norm)
    {
        const std::int64_t channels = x.shape[1];
        const Value gamma = weight(name + "_gamma", {channels}, norm.gamma);
        const Value beta = weight(name + "_beta", {channels}, norm.beta);
        return b_.op("layer_norm", name, type_, x.shape,
                     {{"x", x.name},
                      {"axes", b_.ints({1})},
                      {"gamma", gamma.name},
                      {"beta", beta.name},
                      {"epsilon", b_.floatScalar(type_, 1e-5).name}});
    }

    Value gelu(const std::string& name, const Value& x)
    {
        return b_.op("gelu", name, type_, x.shape, {{"x", x.name}, {"mode", b_.text("EXACT")}});
    }

    // The caller gives the result shape because the operands may broadcast, as when a [1, d, 1, 1]
    // column meets a [1, 1, 1, T] mask. The result takes the type of `x`, so `y` must have that
    // type too.
    Value binary(const std::string& op, const std::string& name, const Value& x, const Value& y, const Shape& shape)
    {
        return b_.op(op, name, x.dtype, shape, {{"x", x.name}, {"y", y.name}});
    }

    Value scalar(double value) { return b_.floatScalar(type_, value); }

    Value reshape(const std::string& name, const Value& x, const Shape& shape)
    {
        return b_.op("reshape", name, x.dtype, shape, {{"x", x.name}, {"shape", b_.ints(shape)}});
    }

    Value matmul(const std::string& name, const Value& x, const Value& y, bool transposeX, bool transposeY, const Shape& shape)
    {
        return b_.op(
            "matmul", name, type_, shape,
            {{"x", x.name}, {"y", y.name}, {"transpose_x", b_.boolScalar(transposeX)}, {"transpose_y", b_.boolScalar(transposeY)}});
    }

    // The last axis holds the keys in attention(), so the weights of one query add up to 1.
    Value softmax(const std::string& name, const Value& x)
    {
        return b_.op("softmax", name, type_, x.shape, {{"x", x.name}, {"axis", b_.intScalar(-1)}});
    }

    // Scaled dot-product attention of queries [1, d, 1, Tq] over keys/values [1, d, 1, Tk];
    // returns the attended values [1, d, 1, Tq] and the weights [1, H, Tq, Tk].
    std::pair<Value, Value> attention(const std::string& name, const Value& q, const Value& k, const Value& v, const Value* additiveMask)
    {
        const std::int64_t heads = config_.headCount;
        const std::int64_t headDim = config_.headDim();
        const std::int64_t queries = q.shape[3];
        const std::int64_t keys = k.shape[3];
        // A reshape alone can split the heads because the channels come before time: with d 64 and
        // 2 heads, [1, 64, 1, T] becomes [1, 2, 32, T], head 0 taking channels 0 to 31. This needs
        // modelDim to be a multiple of headCount.
        const Value qh = reshape(name + "_q_heads", q, {1, heads, headDim, queries});
        const Value kh = reshape(name + "_k_heads", k, {1, heads, headDim, keys});
        const Value vh = reshape(name + "_v_heads", v, {1, heads, headDim, keys});
        // Transposing the first operand makes this [Tq, headDim] times [headDim, Tk]: one score
        // per query and key.
        const Value scores = matmul(name + "_scores", qh, kh, true, false, {1, heads, queries, keys});
        // Dividing by the square root of headDim keeps the spread of the scores from growing with
        // the head size; heads of 64 give a factor of 0.125.
        Value scaled = binary("mul", name + "_scaled", scores, scalar(1.0 / std::sqrt(static_cast<double>(headDim))), scores.shape);
        // The mask has to be added before the softmax: 0 leaves a key as it is, a large negative
        // number brings its weight close to 0 while the others still add up to 1.
        if (additiveMask) scaled = binary("add", name + "_masked", scaled, *additiveMask, scaled.shape);
        const Value weights = softmax(name + "_weights", scaled);
        // The weights are transposed rather than the values: [headDim, Tk] times [Tk, Tq] gives
        // [headDim, Tq], which the reshape below can merge back to d channels without another
        // transpose.
        const Value attended = matmul(name + "_attended", vh, weights, false, true, {1, heads, headDim, queries});
        return {reshape(name + "_merged", attended, {1, heads * headDim, 1, queries}), weights};
    }

    // Widens to four times modelDim and comes back to modelDim, so that the caller can add the
    // result to its residual.
    Value mlp(const std::string& name, const Value& x, const MlpWeights& m)
    {
        const Value hidden = linear(name + "_fc1", x, m.fc1, &m.fc1Bias, config_.mlpDim());
        return linear(name + "_fc2", gelu(name + "_gelu", hidden), m.fc2, &m.fc2Bias, config_.modelDim);
    }

private:
    MLProgramBuilder& b_;
    const WhisperModelConfig& config_;
    std::string type_;
    std::string storedType_;
};

// The same entries go into each of the four programs, so a model folder written from one set of
// weights carries matching seed, dimensions and precisions throughout. The vocabulary layout and
// the script are not among them.
std::map<std::string, std::string> userMetadata(const WhisperWeights& weights)
{
    const auto& c = weights.config;
    return {{"com.velmora.generator", "velmora-make-test-model"},
            {"com.velmora.seed", std::to_string(c.seed)},
            {"com.velmora.dimensions", "d " + std::to_string(c.modelDim) + ", heads " + std::to_string(c.headCount) + ", audio layers " +
                                           std::to_string(c.audioLayerCount) + ", text layers " + std::to_string(c.textLayerCount)},
            {"com.velmora.computePrecision", c.activationType()},
            {"com.velmora.storagePrecision", c.storageType()}};
}

// The name for the value that becomes the output `feature`: the feature's own when the
// value already has the output's type `edge`, else one of its own (a cast named `feature`
// follows it).
std::string featureSource(const std::string& feature, const std::string& type, const std::string& edge)
{
    // With fp32 compute and fp16 storage, "encoder_output_embeds" becomes
    // "encoder_output_embeds_fp32", which leaves the plain name free for the cast. With equal
    // types the value has to carry the output's name itself.
    return type == edge ? feature : feature + "_" + type;
}

// Used for the masks of slice_by_index, where false on an axis means that the given begin and end
// count and that the axis is kept.
std::vector<bool> allFalse(std::size_t rank) { return std::vector<bool>(rank, false); }

// The layers held in the weights themselves.
class HeldLayers : public LayerSource {
public:
    // Holds a reference, so the weights must live as long as this source. An index outside the
    // stored layers throws std::out_of_range.
    explicit HeldLayers(const WhisperWeights& weights) : weights_(weights) {}
    const EncoderLayerWeights& encoderLayer(int index) override { return weights_.encoderLayers.at(static_cast<std::size_t>(index)); }
    const DecoderLayerWeights& decoderLayer(int index) override { return weights_.decoderLayers.at(static_cast<std::size_t>(index)); }

private:
    const WhisperWeights& weights_;
};

} // namespace

// Stays in fp32 from the audio to the last reshape, whatever the config's compute precision; the
// storage type applies to the constants and the output edge.
void writeMelSpectrogram(const std::filesystem::path& folder, const WhisperWeights& weights)
{
    constexpr std::int64_t samples = WhisperModelConfig::windowSamples;
    constexpr std::int64_t half = WhisperModelConfig::fftSize / 2;
    constexpr std::int64_t bins = WhisperModelConfig::frequencyBins;
    // Centred framing gives one frame more than the model takes: 480,000 samples padded to 480,400
    // yield (480,400 - 400) / 160 + 1 = 3001.
    constexpr std::int64_t stftFrames = samples / WhisperModelConfig::hopLength + 1;
    constexpr std::int64_t frames = WhisperModelConfig::melFrames;
    const std::int64_t mels = weights.config.melCount;
    const std::string f32 = "fp32";
    const std::string stored = weights.config.storageType();

    MLProgramBuilder b;
    const Value audio = b.input("audio", f32, {samples});
    const Value signal = b.op("reshape", "audio_batched", f32, {1, 1, samples}, {{"x", audio.name}, {"shape", b.ints({1, 1, samples})}});
    // Centred frames: reflect padding of n_fft/2 on both sides, as torch.stft(center=True).
    const Value padded = b.op(
        "pad", "audio_padded", f32, {1, 1, samples + 2 * half},
        {{"x", signal.name}, {"pad", b.ints({half, half})}, {"mode", b.text("reflect")}, {"constant_val", b.floatScalar(f32, 0.0).name}});
    // Computes one half of the Fourier transform as a convolution: each of the 201 output channels
    // is the product of one 400-sample basis row with the signal, and the stride is the hop. No
    // window operation is emitted, so any windowing has to be part of the basis values.
    auto stft = [&](const std::string& name, const std::vector<float>& basis) {
        const Value w = b.weight(name + "_basis", stored, f32, {bins, 1, WhisperModelConfig::fftSize}, basis);
        return b.op("conv", name, f32, {1, bins, stftFrames},
                    {{"x", padded.name},
                     {"weight", w.name},
                     {"strides", b.ints({WhisperModelConfig::hopLength})},
                     {"pad_type", b.text("valid")},
                     {"pad", b.ints({0, 0})},
                     {"dilations", b.ints({1})},
                     {"groups", b.intScalar(1)}});
    };
    const Value real = stft("stft_real", weights.stftReal);
    const Value imaginary = stft("stft_imag", weights.stftImaginary);
    const Value realSquared = b.op("mul", "real_squared", f32, real.shape, {{"x", real.name}, {"y", real.name}});
    const Value imaginarySquared = b.op("mul", "imag_squared", f32, real.shape, {{"x", imaginary.name}, {"y", imaginary.name}});
    // The filters work on the squared magnitude, so no square root is taken.
    const Value power = b.op("add", "power", f32, real.shape, {{"x", realSquared.name}, {"y", imaginarySquared.name}});
    // The last STFT frame is dropped, as Whisper does.
    const Value framesPower = b.op("slice_by_index", "power_frames", f32, {1, bins, frames},
                                   {{"x", power.name},
                                    {"begin", b.ints({0, 0, 0})},
                                    {"end", b.ints({1, bins, frames})},
                                    {"stride", b.ints({1, 1, 1})},
                                    {"begin_mask", b.bools(allFalse(3))},
                                    {"end_mask", b.bools(allFalse(3))},
                                    {"squeeze_mask", b.bools(allFalse(3))}});
    const Value filters = b.weight("mel_filters", stored, f32, {mels, bins}, weights.melFilters);
    // The [mels, 201] filter matrix is broadcast over the batch axis, summing the weighted bins of
    // each frame.
    const Value mel =
        b.op("matmul", "mel", f32, {1, mels, frames},
             {{"x", filters.name}, {"y", framesPower.name}, {"transpose_x", b.boolScalar(false)}, {"transpose_y", b.boolScalar(false)}});
    // Keeps the logarithm finite: digital silence ends up at log10 = -10. The bound needs fp32, as
    // 1e-10 would round to zero in fp16. It also lets the log below use an epsilon of 0.
    const Value clamped = b.op("maximum", "mel_clamped", f32, mel.shape, {{"x", mel.name}, {"y", b.floatScalar(f32, 1e-10).name}});
    const Value natural = b.op("log", "mel_ln", f32, mel.shape, {{"x", clamped.name}, {"epsilon", b.floatScalar(f32, 0.0).name}});
    // The operation gives the natural logarithm, so a factor of 1 / ln 10 turns it into base 10.
    const Value log10 =
        b.op("mul", "mel_log10", f32, mel.shape, {{"x", natural.name}, {"y", b.floatScalar(f32, 1.0 / std::log(10.0)).name}});
    // One peak for the whole window, over mel bins and frames alike, so a loud moment raises the
    // floor of the quiet ones.
    const Value peak =
        b.op("reduce_max", "mel_peak", f32, {1, 1, 1}, {{"x", log10.name}, {"axes", b.ints({0, 1, 2})}, {"keep_dims", b.boolScalar(true)}});
    // Limits the range to 8 decades below the peak, then maps v to (v + 4) / 4. A peak of 0
    // becomes 1 and its floor of -8 becomes -1. In a silent window the peak is -10 too, so no
    // value is raised and the result is -1.5 throughout.
    const Value floor = b.op("sub", "mel_floor", f32, {1, 1, 1}, {{"x", peak.name}, {"y", b.floatScalar(f32, 8.0).name}});
    const Value limited = b.op("maximum", "mel_limited", f32, mel.shape, {{"x", log10.name}, {"y", floor.name}});
    const Value shifted = b.op("add", "mel_shifted", f32, mel.shape, {{"x", limited.name}, {"y", b.floatScalar(f32, 4.0).name}});
    const Value scaled = b.op("mul", "mel_scaled", f32, mel.shape, {{"x", shifted.name}, {"y", b.floatScalar(f32, 0.25).name}});
    // Moves the mel bins to the channel axis, the [1, C, 1, T] layout the encoder takes as input.
    const Value features = b.op("reshape", featureSource("melspectrogram_features", f32, stored), f32, {1, mels, 1, frames},
                                {{"x", scaled.name}, {"shape", b.ints({1, mels, 1, frames})}});
    b.output(b.cast(features, stored, "melspectrogram_features"));
    b.write(folder, {"MelSpectrogram", "Whisper log-mel spectrogram of a 30 s window (generated test model)", userMetadata(weights)});
}

// Serves the case where the weights already hold their layers; the adapter lives until the program
// is written.
void writeAudioEncoder(const std::filesystem::path& folder, const WhisperWeights& weights)
{
    HeldLayers layers(weights);
    writeAudioEncoder(folder, weights, layers);
}

// Asks the source for each layer once, in ascending order, and uses the returned reference just
// within that pass of the loop. The convolutions, positions and final norm come from `weights`
// itself.
void writeAudioEncoder(const std::filesystem::path& folder, const WhisperWeights& weights, LayerSource& source)
{
    const auto& c = weights.config;
    const std::int64_t d = c.modelDim;
    constexpr std::int64_t frames = WhisperModelConfig::melFrames;
    constexpr std::int64_t positions = WhisperModelConfig::audioContext;

    MLProgramBuilder b;
    Layers layers(b, weights);
    const std::string stored = c.storageType();
    const Value input = b.input("melspectrogram_features", stored, {1, c.melCount, 1, frames});
    const Value mel = b.cast(input, layers.type(), "mel");

    const Value w1 = layers.weight("conv1_weight", {d, c.melCount, 1, 3}, weights.conv1);
    const Value b1 = layers.weight("conv1_bias", {d}, weights.conv1Bias);
    // Padding of one on each side keeps the length: 3000 + 2 - 3 + 1 = 3000.
    const Value conv1 = layers.gelu("conv1_gelu", layers.conv("conv1", mel, w1, &b1, d, frames, 1, true));
    const Value w2 = layers.weight("conv2_weight", {d, d, 1, 3}, weights.conv2);
    const Value b2 = layers.weight("conv2_bias", {d}, weights.conv2Bias);
    // Stride 2 halves the 3000 frames to 1500, which must match the length of the positional table
    // added below.
    const Value conv2 = layers.gelu("conv2_gelu", layers.conv("conv2", conv1, w2, &b2, d, positions, 2, true));
    const Value positionsValue = layers.weight("positional_embedding", {1, d, 1, positions}, weights.encoderPositions);
    Value x = layers.binary("add", "embedded", conv2, positionsValue, conv2.shape);

    for (int l = 0; l < c.audioLayerCount; ++l) {
        const auto& layer = source.encoderLayer(l);
        const std::string p = "block" + std::to_string(l);
        const auto& a = layer.selfAttention;
        // The norm sits on the branch: `x` itself goes un-normalised into the residual sum. The
        // same holds for the MLP half of the block, and one last norm follows the loop.
        const Value normed = layers.layerNorm(p + "_attn_ln", x, layer.attentionNorm);
        const Value q = layers.linear(p + "_attn_query", normed, a.query, &a.queryBias, d);
        const Value k = layers.linear(p + "_attn_key", normed, a.key, nullptr, d);
        const Value v = layers.linear(p + "_attn_value", normed, a.value, &a.valueBias, d);
        // No mask, so each audio position attends to the whole window. The attention weights are
        // not needed here.
        const Value attended = layers.attention(p + "_attn", q, k, v, nullptr).first;
        x = layers.binary("add", p + "_attn_residual", x, layers.linear(p + "_attn_out", attended, a.out, &a.outBias, d), x.shape);
        const Value mlp = layers.mlp(p + "_mlp", layers.layerNorm(p + "_mlp_ln", x, layer.mlpNorm), layer.mlp);
        x = layers.binary("add", p + "_mlp_residual", x, mlp, x.shape);
    }
    // Takes its name from featureSource() because it becomes the output directly when both types
    // are equal.
    const Value normed = layers.layerNorm(featureSource("encoder_output_embeds", layers.type(), stored), x, weights.encoderNorm);
    b.output(b.cast(normed, stored, "encoder_output_embeds"));
    b.write(folder, {"AudioEncoder", "Whisper audio encoder (generated test model, random weights)", userMetadata(weights)});
}

void writeTextDecoder(const std::filesystem::path& folder, const WhisperWeights& weights)
{
    HeldLayers layers(weights);
    writeTextDecoder(folder, weights, layers);
}

// Builds one decoder step for a single token. The caches are inputs that the program does not hand
// back: it returns the new column of each layer, and the caller has to store those at the position
// of the update mask before the next step.
void writeTextDecoder(const std::filesystem::path& folder, const WhisperWeights& weights, LayerSource& source)
{
    const auto& c = weights.config;
    const std::int64_t d = c.modelDim;
    const std::int64_t rows = c.kvCacheEmbedDim();
    const std::int64_t length = c.textContext;
    constexpr std::int64_t frames = WhisperModelConfig::audioContext;

    MLProgramBuilder b;
    Layers layers(b, weights);
    const std::string& t = layers.type();
    const std::string stored = c.storageType();
    const Value inputIds = b.input("input_ids", "int32", {1});
    // Doubles as the index of the token's position embedding, so it counts from 0 and has to stay
    // below textContext.
    const Value cacheLength = b.input("cache_length", "int32", {1});
    const Value keyCacheInput = b.input("key_cache", stored, {1, rows, 1, length});
    const Value valueCacheInput = b.input("value_cache", stored, {1, rows, 1, length});
    const Value updateMaskInput = b.input("kv_cache_update_mask", "int32", {1, length});
    const Value encoderInput = b.input("encoder_output_embeds", stored, {1, d, 1, frames});
    const Value paddingMaskInput = b.input("decoder_key_padding_mask", stored, {1, length});

    // Picks rows along axis 0. Index validation is switched off, so the caller is responsible for
    // token ids and positions that lie inside their tables.
    auto gather = [&](const std::string& name, const Value& table, const Value& indices, const Shape& shape) {
        return b.op("gather", name, table.dtype, shape,
                    {{"x", table.name},
                     {"indices", indices.name},
                     {"axis", b.intScalar(0)},
                     {"batch_dims", b.intScalar(0)},
                     {"validate_indices", b.boolScalar(false)}});
    };
    const Value embedding = layers.weight("token_embedding", {c.vocabularySize, d}, weights.tokenEmbedding);
    const Value positionTable = layers.weight("positional_embedding", {c.textContext, d}, weights.positionEmbedding);
    const Value token = gather("token_embedded", embedding, inputIds, {1, d});
    const Value position = gather("position_embedded", positionTable, cacheLength, {1, d});
    // From [1, d] to the [1, d, 1, 1] layout of the layers, with a time axis of length 1.
    Value x = layers.reshape("embedded", layers.binary("add", "embedded_flat", token, position, {1, d}), {1, d, 1, 1});

    const Value encoder = b.cast(encoderInput, t, "encoder");
    const Value keyCache = b.cast(keyCacheInput, t, "key_cache_in");
    const Value valueCache = b.cast(valueCacheInput, t, "value_cache_in");
    const Value updateMask = layers.reshape("update_mask", b.cast(updateMaskInput, t, "update_mask_flat"), {1, 1, 1, length});
    // The complement of the update mask: 0 at the slot being written, 1 elsewhere. Together the
    // two select the old or the new column without any branching in the program.
    const Value keepMask = layers.binary("sub", "keep_mask", layers.scalar(1.0), updateMask, updateMask.shape);
    // Added to the self-attention scores, so it must hold 0 for usable positions, this step's own
    // included, and large negative numbers for the rest. Its shape broadcasts over heads and the
    // single query.
    const Value paddingMask = layers.reshape("padding_mask", b.cast(paddingMaskInput, t, "padding_mask_flat"), {1, 1, 1, length});

    std::vector<Value> keyUpdates, valueUpdates;
    // Empty until the first alignment layer. That layer is textLayerCount / 2, which lies below
    // textLayerCount when there is at least one layer, so the sum is set once the loop ends.
    std::optional<Value> alignmentSum;
    for (int l = 0; l < c.textLayerCount; ++l) {
        const auto& layer = source.decoderLayer(l);
        const std::string p = "block" + std::to_string(l);
        const auto& s = layer.selfAttention;
        const Value normed = layers.layerNorm(p + "_self_ln", x, layer.selfAttentionNorm);
        const Value q = layers.linear(p + "_self_query", normed, s.query, &s.queryBias, d);
        const Value k = layers.linear(p + "_self_key", normed, s.key, nullptr, d);
        const Value v = layers.linear(p + "_self_value", normed, s.value, &s.valueBias, d);
        // Saved before merging, as the outputs carry this step's column and not the whole cache.
        keyUpdates.push_back(k);
        valueUpdates.push_back(v);
        // This step's key and value go where the update mask is 1; the rest comes from the cache.
        auto merged = [&](const std::string& name, const Value& cache, const Value& current) {
            // Layer l owns the rows l * d up to (l + 1) * d of the stacked cache. With d 64, layer
            // 1 reads rows 64 to 127.
            const Value slice = b.op("slice_by_index", name + "_cached", t, {1, d, 1, length},
                                     {{"x", cache.name},
                                      {"begin", b.ints({0, l * d, 0, 0})},
                                      {"end", b.ints({1, (l + 1) * d, 1, length})},
                                      {"stride", b.ints({1, 1, 1, 1})},
                                      {"begin_mask", b.bools(allFalse(4))},
                                      {"end_mask", b.bools(allFalse(4))},
                                      {"squeeze_mask", b.bools(allFalse(4))}});
            // Clears the slot about to be written, so stale cache content there does not leak into
            // the sum: an old 5 and a new 2 give 5 * 0 + 2 * 1 = 2.
            const Value kept = layers.binary("mul", name + "_kept", slice, keepMask, slice.shape);
            // The [1, d, 1, 1] column times the [1, 1, 1, length] mask broadcasts to full cache
            // size, zero except at the current slot.
            const Value placed = layers.binary("mul", name + "_placed", current, updateMask, slice.shape);
            return layers.binary("add", name, kept, placed, slice.shape);
        };
        const Value keys = merged(p + "_self_keys", keyCache, k);
        const Value values = merged(p + "_self_values", valueCache, v);
        // One query against the whole merged cache, so the token also sees its own key and value.
        // Unused slots take part in the shapes and depend on the padding mask to be ignored.
        const Value selfAttended = layers.attention(p + "_self_attn", q, keys, values, &paddingMask).first;
        x = layers.binary("add", p + "_self_residual", x, layers.linear(p + "_self_out", selfAttended, s.out, &s.outBias, d), x.shape);

        const auto& cross = layer.crossAttention;
        const Value crossNormed = layers.layerNorm(p + "_cross_ln", x, layer.crossAttentionNorm);
        const Value cq = layers.linear(p + "_cross_query", crossNormed, cross.query, &cross.queryBias, d);
        // Keys and values of the audio are computed from the encoder output in each step; the
        // caches hold self-attention alone.
        const Value ck = layers.linear(p + "_cross_key", encoder, cross.key, nullptr, d);
        const Value cv = layers.linear(p + "_cross_value", encoder, cross.value, &cross.valueBias, d);
        const auto [crossAttended, crossWeights] = layers.attention(p + "_cross_attn", cq, ck, cv, nullptr);
        // Layers from the middle on count for alignment: layer 1 of 2 in the tiny model, layers 6
        // to 11 of 12 in the small one.
        if (l >= c.firstAlignmentLayer()) {
            // Averages over the head axis and drops it: [1, H, 1, 1500] becomes [1, 1, 1500].
            const Value headMean = b.op("reduce_mean", p + "_alignment", t, {1, 1, frames},
                                        {{"x", crossWeights.name}, {"axes", b.ints({1})}, {"keep_dims", b.boolScalar(false)}});
            alignmentSum = alignmentSum ? layers.binary("add", p + "_alignment_sum", *alignmentSum, headMean, headMean.shape) : headMean;
        }
        x = layers.binary("add", p + "_cross_residual", x, layers.linear(p + "_cross_out", crossAttended, cross.out, &cross.outBias, d),
                          x.shape);
        const Value mlp = layers.mlp(p + "_mlp", layers.layerNorm(p + "_mlp_ln", x, layer.mlpNorm), layer.mlp);
        x = layers.binary("add", p + "_mlp_residual", x, mlp, x.shape);
    }

    const Value normed = layers.layerNorm("ln_final", x, weights.decoderNorm);
    // Puts the channels last, so that the product with the transposed [vocabulary, d] table gives
    // one score per token id. The logits go out in the activation type, without a cast.
    const Value flat = layers.reshape("ln_final_flat", normed, {1, 1, d});
    // Tied output projection: the token embedding again, transposed.
    b.output(layers.matmul("logits", flat, embedding, false, true, {1, 1, c.vocabularySize}));

    // Joins the layers' columns along the channel axis, naming them in a list such as
    // "(block0_self_key, block1_self_key)". The order must stay that of the layers, because the
    // slices above find a layer's rows by its index.
    auto stack = [&](const std::string& name, const std::vector<Value>& parts) {
        std::string list = "(";
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i > 0) list += ", ";
            list += parts[i].name;
        }
        list += ")";
        return b.cast(b.op("concat", featureSource(name, t, stored), t, {1, rows, 1, 1},
                           {{"values", list}, {"axis", b.intScalar(1)}, {"interleave", b.boolScalar(false)}}),
                      stored, name);
    };
    b.output(stack("key_cache_updates", keyUpdates));
    b.output(stack("value_cache_updates", valueUpdates));
    const int alignmentLayers = c.textLayerCount - c.firstAlignmentLayer();
    // Turns the sum over layers into a mean; with 12 layers the factor is 1 / 6. Each summand adds
    // up to 1 over the audio positions, and so does the mean.
    const Value mean = layers.binary("mul", "alignment_mean", *alignmentSum, layers.scalar(1.0 / alignmentLayers), alignmentSum->shape);
    const Value alignment = layers.reshape(featureSource("alignment_heads_weights", t, stored), mean, {1, frames});
    b.output(b.cast(alignment, stored, "alignment_heads_weights"));
    b.write(folder, {"TextDecoder", "Whisper text decoder step with key/value cache (generated test model, random weights)",
                     userMetadata(weights)});
}

// Contains no network: it looks up cache columns for the three prompt positions in two constant
// tables, one row per pair of task and language. The columns have the layer stacking of the
// decoder's caches, so a caller can copy them in and continue at position 3.
void writeTextDecoderContextPrefill(const std::filesystem::path& folder, const WhisperWeights& weights)
{
    const auto& c = weights.config;
    const std::int64_t rows = c.kvCacheEmbedDim();
    constexpr std::int64_t steps = WhisperModelConfig::prefillLength;
    const SpecialTokenIds ids = c.tokens();
    const std::int64_t languages = ids.languageCount;
    const std::string i32 = "int32";
    const std::string stored = c.storageType();

    MLProgramBuilder b;
    const Value task = b.input("task", i32, {1});
    const Value language = b.input("language", i32, {1});
    auto intOp = [&](const std::string& op, const std::string& name, const std::string& x, const std::string& y) {
        return b.op(op, name, i32, {1}, {{"x", x}, {"y", y}});
    };
    // Table row = task * languages + (language token - "<|en|>"), both clamped into the table.
    const Value languageOffset = intOp("sub", "language_offset", language.name, b.intScalar(ids.firstLanguage));
    // The two clamps keep the index in 0 to languages - 1, so an id outside the language range
    // picks the first or last language instead of reading past the table.
    const Value languageLow = intOp("maximum", "language_low", languageOffset.name, b.intScalar(0));
    const Value languageIndex = intOp("minimum", "language_index", languageLow.name, b.intScalar(languages - 1));
    const Value taskLow = intOp("maximum", "task_low", task.name, b.intScalar(0));
    const Value taskIndex = intOp("minimum", "task_index", taskLow.name, b.intScalar(1));
    // Multilingual example: language id 50261 gives offset 2, and task 1 gives 1 * 99 + 2 = row
    // 101 of 198.
    const Value taskRow = intOp("mul", "task_row", taskIndex.name, b.intScalar(languages));
    const Value row = intOp("add", "table_row", taskRow.name, languageIndex.name);
    auto lookup = [&](const std::string& name, const std::vector<float>& table) {
        // Stored and returned in the storage type; no arithmetic touches the values, so they are
        // not widened. The table must hold 2 * languages * rows * 3 numbers.
        const Value tableValue = b.floatConstant(name + "_table", stored, {2 * languages, rows, 1, steps}, table);
        return b.op("gather", name, stored, {1, rows, 1, steps},
                    {{"x", tableValue.name},
                     {"indices", row.name},
                     {"axis", b.intScalar(0)},
                     {"batch_dims", b.intScalar(0)},
                     {"validate_indices", b.boolScalar(false)}});
    };
    b.output(lookup("key_cache_prefill", weights.prefillKeys));
    b.output(lookup("value_cache_prefill", weights.prefillValues));
    b.write(folder,
            {"TextDecoderContextPrefill", "Key/value cache of the task and language prompt (generated test model)", userMetadata(weights)});
}

// Writes the four program folders in parallel and the tokenizer files on the calling thread. The
// tasks share `weights` by reference, so it must not be changed until this returns.
void writeModelFolder(const std::filesystem::path& modelFolder, const WhisperWeights& weights)
{
    // Has to come before the tasks start, as they write below this folder. Parents are created
    // too, and an existing folder is no error.
    std::filesystem::create_directories(modelFolder);
    // The folders are independent; the large ones take seconds each at "small" size.
    std::vector<std::future<void>> writes;
    writes.push_back(std::async(std::launch::async, [&] { writeMelSpectrogram(modelFolder / melSpectrogramName, weights); }));
    writes.push_back(std::async(std::launch::async, [&] { writeAudioEncoder(modelFolder / audioEncoderName, weights); }));
    writes.push_back(std::async(std::launch::async, [&] { writeTextDecoder(modelFolder / textDecoderName, weights); }));
    writes.push_back(std::async(std::launch::async, [&] { writeTextDecoderContextPrefill(modelFolder / contextPrefillName, weights); }));
    // If this throws, the futures' destructors still wait for their tasks, as futures from
    // std::async do, so no thread outlives the references it captured.
    WhisperTokenizerFiles::write(modelFolder, weights.config.vocabulary);
    // Lets the four tasks finish before an exception can leave. The loop below then reports the
    // first failure in list order, not in time, and later ones are dropped.
    for (auto& write : writes) write.wait();
    for (auto& write : writes) write.get(); // rethrows the first failure
}

// Returns the weights it wrote, so the caller has the very values behind the files without making
// them a second time.
WhisperWeights writeModelFolder(const std::filesystem::path& modelFolder, const WhisperModelConfig& config)
{
    WhisperWeights weights = WhisperWeightsFactory::make(config);
    writeModelFolder(modelFolder, weights);
    return weights;
}

} // namespace velmora::tools::WhisperModelGenerator
