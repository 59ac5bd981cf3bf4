/*
 * Runs the speech model in double precision: audio to log-mel features, features to encoder
 * output, encoder output to tokens. The output of logMelSpectrogram is what encode takes, and the
 * result of encode goes to greedyDecode, which calls decodeStep once per text position. decodeStep
 * changes no cache; it returns one new key and value column per layer, and its callers, prefill
 * and greedyDecode, must store that column before the next step. Activations are laid out as
 * [channels][positions], so neighbouring positions of a channel are adjacent in memory, and the
 * weights are read without being modified.
 */
#include "tools/WhisperReference.hpp"

#include "tools/HalfFloat.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace velmora::tools::WhisperReference {

namespace {

using Matrix = std::vector<double>; // row-major [rows][columns]

// The exact erf form, not the tanh approximation; the two differ slightly, so they are not
// interchangeable when results are compared. For x = 1, erf(0.7071) is 0.6827 and the result is
// 0.8413.
double gelu(double x) { return 0.5 * x * (1.0 + std::erf(x / std::sqrt(2.0))); }

// y[o][t] = b[o] + sum_i w[o][i] x[i][t]   (a 1x1 conv over [channels, positions]).
Matrix project(const std::vector<float>& w, const std::vector<float>* b, const Matrix& x, int inputs, int outputs, int positions)
{
    Matrix y(static_cast<std::size_t>(outputs) * positions, 0.0);
    // With one position x is a plain vector indexed by channel, so each output is a single dot
    // product. The sums equal those of the general loops below; both branches have to change
    // together.
    if (positions == 1) { // one decoder position: plain dot products
        for (int o = 0; o < outputs; ++o) {
            const float* row = &w[static_cast<std::size_t>(o) * inputs];
            double sum = b ? static_cast<double>((*b)[o]) : 0.0;
            for (int i = 0; i < inputs; ++i) sum += row[i] * x[static_cast<std::size_t>(i)];
            y[static_cast<std::size_t>(o)] = sum;
        }
        return y;
    }
    // The input channel is the middle loop and the position the inner one, so both arrays are
    // walked contiguously. Each pass adds one input channel's share to all positions of the output
    // row.
    for (int o = 0; o < outputs; ++o) {
        double* row = &y[static_cast<std::size_t>(o) * positions];
        // Without a bias the row keeps the zeros it was constructed with; the key projections pass
        // a null bias.
        if (b) std::fill(row, row + positions, static_cast<double>((*b)[o]));
        for (int i = 0; i < inputs; ++i) {
            const double weight = w[static_cast<std::size_t>(o) * inputs + i];
            const double* in = &x[static_cast<std::size_t>(i) * positions];
            for (int t = 0; t < positions; ++t) row[t] += weight * in[t];
        }
    }
    return y;
}

// Normalises every position over the channels.
Matrix layerNorm(const LayerNormWeights& norm, const Matrix& x, int channels, int positions, double epsilon)
{
    Matrix y(x.size());
    // One position's channels lie `positions` elements apart, hence the strided index in all three
    // channel loops.
    for (int t = 0; t < positions; ++t) {
        double mean = 0.0;
        for (int c = 0; c < channels; ++c) mean += x[static_cast<std::size_t>(c) * positions + t];
        mean /= channels;
        double variance = 0.0;
        for (int c = 0; c < channels; ++c) {
            const double deviation = x[static_cast<std::size_t>(c) * positions + t] - mean;
            variance += deviation * deviation;
        }
        // The variance divides by the channel count, not by the count minus one.
        variance /= channels;
        // Epsilon sits inside the square root, so a position whose channels are all equal does not
        // divide by zero: its deviations are 0 and the output is just beta.
        const double scale = 1.0 / std::sqrt(variance + epsilon);
        for (int c = 0; c < channels; ++c) {
            const std::size_t at = static_cast<std::size_t>(c) * positions + t;
            y[at] = (x[at] - mean) * scale * norm.gamma[c] + norm.beta[c];
        }
    }
    return y;
}

// Subtracting the largest value first makes the biggest exponential exp(0) = 1, so nothing
// overflows and the sum is at least 1 for finite input. For {1000, 999} the exponentials are 1 and
// 0.3679, giving 0.731 and 0.269; exp(1000) itself would be infinite.
void softmaxInPlace(double* values, int count)
{
    double largest = -INFINITY;
    for (int i = 0; i < count; ++i) largest = std::max(largest, values[i]);
    double sum = 0.0;
    for (int i = 0; i < count; ++i) {
        values[i] = std::exp(values[i] - largest);
        sum += values[i];
    }
    for (int i = 0; i < count; ++i) values[i] /= sum;
}

// Multi-head attention of queries [d, Tq] over keys/values [d, Tk]; `additive` [Tk] is
// added to every score row (may be empty). Returns [d, Tq]; when `headWeights` is given
// it receives the weights [heads][Tq][Tk].
Matrix attend(const Matrix& q, const Matrix& k, const Matrix& v, int d, int heads, int queries, int keys, double scale,
              std::span<const double> additive, std::vector<double>* headWeights)
{
    // d has to be a multiple of heads, because channels beyond heads * headDim would stay zero in
    // the output. Head h owns the consecutive channels from h * headDim: with d = 384 and 6 heads,
    // head 2 covers channels 128 to 191.
    const int headDim = d / heads;
    Matrix out(static_cast<std::size_t>(d) * queries, 0.0);
    if (headWeights) headWeights->assign(static_cast<std::size_t>(heads) * queries * keys, 0.0);
    // Scratch copies of one head's queries and keys, transposed to [position][channel] so that the
    // dot product reads contiguous memory. They are refilled for each head.
    std::vector<double> qT(static_cast<std::size_t>(queries) * headDim), kT(static_cast<std::size_t>(keys) * headDim);
    std::vector<double> scores(keys);
    for (int h = 0; h < heads; ++h) {
        for (int c = 0; c < headDim; ++c) {
            const std::size_t channel = static_cast<std::size_t>(h * headDim + c);
            for (int i = 0; i < queries; ++i) qT[static_cast<std::size_t>(i) * headDim + c] = q[channel * queries + i];
            for (int j = 0; j < keys; ++j) kT[static_cast<std::size_t>(j) * headDim + c] = k[channel * keys + j];
        }
        for (int i = 0; i < queries; ++i) {
            const double* qi = &qT[static_cast<std::size_t>(i) * headDim];
            for (int j = 0; j < keys; ++j) {
                const double* kj = &kT[static_cast<std::size_t>(j) * headDim];
                double dot = 0.0;
                for (int c = 0; c < headDim; ++c) dot += qi[c] * kj[c];
                // The mask is added after scaling and depends on the key alone, so one row serves
                // all heads and queries. An entry of -10000 drives that key's weight to
                // practically zero after the softmax.
                scores[j] = dot * scale + (additive.empty() ? 0.0 : additive[j]);
            }
            softmaxInPlace(scores.data(), keys);
            if (headWeights)
                std::copy(scores.begin(), scores.end(),
                          headWeights->begin() + static_cast<std::ptrdiff_t>((static_cast<std::size_t>(h) * queries + i) * keys));
            // The values need no transposed copy, since a channel's row over all keys is already
            // contiguous. Each output channel is the average of that row weighted by the softmaxed
            // scores.
            for (int c = 0; c < headDim; ++c) {
                const std::size_t channel = static_cast<std::size_t>(h * headDim + c);
                const double* vc = &v[channel * keys];
                double sum = 0.0;
                for (int j = 0; j < keys; ++j) sum += scores[j] * vc[j];
                out[channel * queries + i] = sum;
            }
        }
    }
    return out;
}

// The residual addition; y must have at least as many elements as x.
void addInPlace(Matrix& x, const Matrix& y)
{
    for (std::size_t i = 0; i < x.size(); ++i) x[i] += y[i];
}

// Widens to 4 * d channels, applies gelu and projects back to d. The input has to be normalised
// already, and the residual is left to the caller.
Matrix mlpBlock(const MlpWeights& mlp, const Matrix& x, int d, int positions)
{
    Matrix hidden = project(mlp.fc1, &mlp.fc1Bias, x, d, 4 * d, positions);
    for (auto& value : hidden) value = gelu(value);
    return project(mlp.fc2, &mlp.fc2Bias, hidden, 4 * d, d, positions);
}

// A conv over time with kernel 3 and padding 1; `w` is [out][in][3].
Matrix convolve3(const std::vector<float>& w, const std::vector<float>& b, const Matrix& x, int inputs, int outputs, int length, int stride)
{
    // Padding adds one element at each end. A length of 3000 gives 2999 / 1 + 1 = 3000 outputs at
    // stride 1 and 2999 / 2 + 1 = 1500 at stride 2.
    const int outLength = (length + 2 - 3) / stride + 1;
    Matrix y(static_cast<std::size_t>(outputs) * outLength);
    for (int o = 0; o < outputs; ++o) {
        for (int t = 0; t < outLength; ++t) {
            double sum = b[o];
            for (int i = 0; i < inputs; ++i) {
                for (int k = 0; k < 3; ++k) {
                    const int position = t * stride + k - 1;
                    // Skipping a position outside the input equals padding with zeros. At t = 0
                    // the kernel's first tap falls on -1 and is skipped.
                    if (position < 0 || position >= length) continue;
                    sum += w[(static_cast<std::size_t>(o) * inputs + i) * 3 + k] * x[static_cast<std::size_t>(i) * length + position];
                }
            }
            y[static_cast<std::size_t>(o) * outLength + t] = sum;
        }
    }
    return y;
}

} // namespace

// Returns [mels][frames] values. The frames are transformed to power, summed through the mel
// filters, put on a log10 scale and then compressed relative to the loudest value of the entire
// window, so a change in one loud spot can shift quiet values elsewhere.
std::vector<double> logMelSpectrogram(const WhisperWeights& weights, std::span<const float> audio)
{
    constexpr int samples = WhisperModelConfig::windowSamples;
    constexpr int n = WhisperModelConfig::fftSize;
    constexpr int hop = WhisperModelConfig::hopLength;
    constexpr int bins = WhisperModelConfig::frequencyBins;
    constexpr int frames = WhisperModelConfig::melFrames;
    constexpr int half = n / 2;
    if (audio.size() != static_cast<std::size_t>(samples)) throw std::invalid_argument("audio must hold 480000 samples");
    const int mels = weights.config.melCount;

    // Centred frames: reflect-pad n/2 samples on both sides.
    std::vector<double> padded(samples + 2 * half);
    for (int i = 0; i < static_cast<int>(padded.size()); ++i) {
        // The reflection does not repeat the edge sample: source -1 reads sample 1, and source
        // 480000 reads 960000 - 2 - 480000 = 479998.
        int source = i - half;
        if (source < 0) source = -source;
        if (source >= samples) source = 2 * samples - 2 - source;
        padded[i] = audio[source];
    }

    // An fp16 model computes with its fp16-rounded front end (up to 0.026 off the exact
    // log-mel in quiet bins); an fp32 model is held to the exact one.
    const bool exact = weights.config.storage == StoragePrecision::float32;
    // Widening float to double is exact, so the stored tables take part with precisely the values
    // the weights hold.
    const auto widened = [](const std::vector<float>& values) { return std::vector<double>(values.begin(), values.end()); };
    const WhisperWeightsFactory::StftBases bases =
        exact ? WhisperWeightsFactory::stftBases()
              : WhisperWeightsFactory::StftBases{widened(weights.stftReal), widened(weights.stftImaginary)};
    const std::vector<double> filters = exact ? WhisperWeightsFactory::slaneyMelFilters(mels) : widened(weights.melFilters);

    // Power spectrum [bins, frames]; the STFT's last frame (3001st) is dropped.
    std::vector<double> power(static_cast<std::size_t>(bins) * frames);
    for (int t = 0; t < frames; ++t) {
        // Because of the padding, the frame that starts at t * hop here is centred on sample t *
        // hop of the original audio.
        const double* frame = &padded[static_cast<std::size_t>(t) * hop];
        // A direct transform, one dot product per bin with each basis row. The frame is not
        // windowed here, so any window has to be contained in the basis rows.
        for (int k = 0; k < bins; ++k) {
            double re = 0.0, im = 0.0;
            const double* cosine = &bases.real[static_cast<std::size_t>(k) * n];
            const double* sine = &bases.imaginary[static_cast<std::size_t>(k) * n];
            for (int j = 0; j < n; ++j) {
                re += cosine[j] * frame[j];
                im += sine[j] * frame[j];
            }
            power[static_cast<std::size_t>(k) * frames + t] = re * re + im * im;
        }
    }

    std::vector<double> logMel(static_cast<std::size_t>(mels) * frames);
    double largest = -INFINITY;
    for (int m = 0; m < mels; ++m) {
        for (int t = 0; t < frames; ++t) {
            double energy = 0.0;
            for (int k = 0; k < bins; ++k)
                energy += filters[static_cast<std::size_t>(m) * bins + k] * power[static_cast<std::size_t>(k) * frames + t];
            // The floor keeps log10 away from zero energy: a silent bin becomes -10.
            const double value = std::log10(std::max(energy, 1e-10));
            logMel[static_cast<std::size_t>(m) * frames + t] = value;
            largest = std::max(largest, value);
        }
    }
    // This needs a second pass because the largest value is known only after all bins are done.
    // Values more than 8 decades below it are raised to that limit: with a largest value of 0 the
    // output runs from -1 to 1. Full silence has -10 everywhere and yields -1.5.
    for (auto& value : logMel) value = (std::max(value, largest - 8.0) + 4.0) / 4.0;
    return logMel;
}

// Takes [mels][frames] features and returns [d][audioContext] embeddings. Two convolutions come
// first, then pre-norm layers in which attention and MLP each add to a running residual, then a
// final norm.
std::vector<double> encode(const WhisperWeights& weights, std::span<const double> melFeatures)
{
    const auto& config = weights.config;
    const int d = config.modelDim;
    const int mels = config.melCount;
    constexpr int frames = WhisperModelConfig::melFrames;
    constexpr int positions = WhisperModelConfig::audioContext;
    if (melFeatures.size() != static_cast<std::size_t>(mels) * frames) throw std::invalid_argument("mel features have the wrong size");
    const double epsilon = programConstant(config.precision, 1e-5);
    // The attention scale is the inverse root of the head width, for example 0.125 for 64
    // channels. Both constants pass through programConstant with the configured precision, here
    // and in decodeStep, and the two places must stay alike.
    const double scale = programConstant(config.precision, 1.0 / std::sqrt(static_cast<double>(config.headDim())));

    Matrix mel(melFeatures.begin(), melFeatures.end());
    Matrix x = convolve3(weights.conv1, weights.conv1Bias, mel, mels, d, frames, 1);
    for (auto& value : x) value = gelu(value);
    // The stride of 2 halves the 3000 frames to the 1500 positions the layers and the position
    // table use.
    x = convolve3(weights.conv2, weights.conv2Bias, x, d, d, frames, 2);
    // The flat index works because encoderPositions has the same [d][positions] layout as x. The
    // positions are added after gelu, not before.
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = gelu(x[i]) + weights.encoderPositions[i];

    for (const auto& layer : weights.encoderLayers) {
        const Matrix normed = layerNorm(layer.attentionNorm, x, d, positions, epsilon);
        const auto& a = layer.selfAttention;
        const Matrix q = project(a.query, &a.queryBias, normed, d, d, positions);
        const Matrix k = project(a.key, nullptr, normed, d, d, positions);
        const Matrix v = project(a.value, &a.valueBias, normed, d, d, positions);
        const Matrix attended = attend(q, k, v, d, config.headCount, positions, positions, scale, {}, nullptr);
        addInPlace(x, project(a.out, &a.outBias, attended, d, d, positions));
        // The MLP norm reads x with the attention output already added, so this line cannot move
        // above the previous one. Its argument is fully computed before x changes.
        addInPlace(x, mlpBlock(layer.mlp, layerNorm(layer.mlpNorm, x, d, positions, epsilon), d, positions));
    }
    return layerNorm(weights.encoderNorm, x, d, positions, epsilon);
}

// Runs one token through all decoder layers and returns the new cache columns, the alignment
// weights and, on request, the logits. The caller's caches hold earlier positions; the current one
// is merged into local copies.
DecoderStepOutput decodeStep(const WhisperWeights& weights, const DecoderStepInput& input, bool withLogits)
{
    const auto& config = weights.config;
    const int d = config.modelDim;
    const int heads = config.headCount;
    const int cacheRows = config.kvCacheEmbedDim();
    // The cache length comes from the mask, not from textContext, which lets prefill run on a
    // cache of three slots and greedyDecode on a full one.
    const int length = static_cast<int>(input.updateMask.size());
    const int frames = input.encoderFrames;
    if (input.keyCache.size() != static_cast<std::size_t>(cacheRows) * length || input.valueCache.size() != input.keyCache.size() ||
        input.paddingMask.size() != static_cast<std::size_t>(length) || input.encoderOutput.size() != static_cast<std::size_t>(d) * frames)
        throw std::invalid_argument("decoder step inputs have inconsistent sizes");
    if (input.token < 0 || input.token >= config.vocabularySize || input.cacheLength < 0 || input.cacheLength >= config.textContext)
        throw std::invalid_argument("token or position out of range");
    const double epsilon = programConstant(config.precision, 1e-5);
    const double scale = programConstant(config.precision, 1.0 / std::sqrt(static_cast<double>(config.headDim())));

    Matrix x(d);
    // Both tables are stored as [entry][d], so a token's or position's row is contiguous.
    // cacheLength doubles as the position of the token being fed.
    for (int c = 0; c < d; ++c)
        x[c] = static_cast<double>(weights.tokenEmbedding[static_cast<std::size_t>(input.token) * d + c]) +
               weights.positionEmbedding[static_cast<std::size_t>(input.cacheLength) * d + c];
    const Matrix encoder(input.encoderOutput.begin(), input.encoderOutput.end());

    DecoderStepOutput out;
    out.keyUpdates.resize(cacheRows);
    out.valueUpdates.resize(cacheRows);
    out.alignment.assign(frames, 0.0);
    const int alignmentLayers = config.textLayerCount - config.firstAlignmentLayer();

    for (int l = 0; l < config.textLayerCount; ++l) {
        const auto& layer = weights.decoderLayers[l];
        const auto& s = layer.selfAttention;
        const Matrix normed = layerNorm(layer.selfAttentionNorm, x, d, 1, epsilon);
        const Matrix q = project(s.query, &s.queryBias, normed, d, d, 1);
        const Matrix k = project(s.key, nullptr, normed, d, d, 1);
        const Matrix v = project(s.value, &s.valueBias, normed, d, d, 1);
        Matrix keys(static_cast<std::size_t>(d) * length), values(keys.size());
        for (int c = 0; c < d; ++c) {
            out.keyUpdates[static_cast<std::size_t>(l) * d + c] = k[c];
            out.valueUpdates[static_cast<std::size_t>(l) * d + c] = v[c];
            for (int p = 0; p < length; ++p) {
                // The mask chooses per slot: 1 takes the new key and value, 0 keeps the cached
                // ones. The current token can thereby attend to itself before its column has been
                // stored.
                const double m = input.updateMask[p];
                const std::size_t cacheAt = (static_cast<std::size_t>(l) * d + c) * length + p;
                keys[static_cast<std::size_t>(c) * length + p] = input.keyCache[cacheAt] * (1.0 - m) + k[c] * m;
                values[static_cast<std::size_t>(c) * length + p] = input.valueCache[cacheAt] * (1.0 - m) + v[c] * m;
            }
        }
        addInPlace(x, project(s.out, &s.outBias, attend(q, keys, values, d, heads, 1, length, scale, input.paddingMask, nullptr), d, d, 1));

        const auto& cross = layer.crossAttention;
        const Matrix crossNormed = layerNorm(layer.crossAttentionNorm, x, d, 1, epsilon);
        const Matrix cq = project(cross.query, &cross.queryBias, crossNormed, d, d, 1);
        // Cross-attention keys and values are recomputed from the encoder output on each call;
        // they depend on the layer but not on the token.
        const Matrix ck = project(cross.key, nullptr, encoder, d, d, frames);
        const Matrix cv = project(cross.value, &cross.valueBias, encoder, d, d, frames);
        std::vector<double> crossWeights;
        const Matrix crossOut = attend(cq, ck, cv, d, heads, 1, frames, scale, {}, &crossWeights);
        // Averages the cross-attention over all heads of the layers from firstAlignmentLayer on.
        // With 6 heads and 2 such layers each weight is divided by 12; as each head's weights sum
        // to 1, so does the average.
        if (l >= config.firstAlignmentLayer()) {
            for (int h = 0; h < heads; ++h)
                for (int f = 0; f < frames; ++f)
                    out.alignment[f] +=
                        crossWeights[static_cast<std::size_t>(h) * frames + f] / (static_cast<double>(heads) * alignmentLayers);
        }
        addInPlace(x, project(cross.out, &cross.outBias, crossOut, d, d, 1));
        addInPlace(x, mlpBlock(layer.mlp, layerNorm(layer.mlpNorm, x, d, 1, epsilon), d, 1));
    }

    // The logits reuse the token embedding as output matrix, one dot product per vocabulary entry.
    // When they are not requested, the vector stays empty and this large product is skipped.
    if (withLogits) {
        const Matrix normed = layerNorm(weights.decoderNorm, x, d, 1, epsilon);
        out.logits.resize(config.vocabularySize);
        for (int t = 0; t < config.vocabularySize; ++t) {
            const float* row = &weights.tokenEmbedding[static_cast<std::size_t>(t) * d];
            double sum = 0.0;
            for (int c = 0; c < d; ++c) sum += row[c] * normed[c];
            out.logits[t] = sum;
        }
    }
    return out;
}

// Builds the cache columns of the start, language and task tokens by running three decoder steps
// from a zero cache. Task 0 selects transcription, any other value translation. The result is
// [rows][3] and does not depend on audio.
PrefillOutput prefill(const WhisperWeights& weights, int task, int languageToken)
{
    const auto& config = weights.config;
    constexpr int steps = WhisperModelConfig::prefillLength;
    const int rows = config.kvCacheEmbedDim();
    const SpecialTokenIds ids = config.tokens();
    const std::int32_t tokens[steps] = {ids.startOfTranscript, languageToken, task == 0 ? ids.transcribe : ids.translate};
    PrefillOutput out;
    out.keys.assign(static_cast<std::size_t>(rows) * steps, 0.0);
    out.values.assign(out.keys.size(), 0.0);
    // The key projection has no bias, so a zero frame gives zero keys and equal scores, and each
    // value equals the bias. Averaging equal values gives the same result for any number of
    // frames.
    const std::vector<double> silence(static_cast<std::size_t>(config.modelDim),
                                      0.0); // one zero frame: uniform attention, same result as many
    for (int step = 0; step < steps; ++step) {
        std::vector<std::int32_t> updateMask(steps, 0);
        updateMask[step] = 1;
        std::vector<double> paddingMask(steps, 0.0);
        // Later slots are closed, as they are not filled yet. At step 1 the update mask is {0, 1,
        // 0} and the padding mask {0, 0, -10000}.
        for (int p = step + 1; p < steps; ++p) paddingMask[p] = -10000.0;
        DecoderStepInput input;
        input.token = tokens[step];
        input.cacheLength = step;
        input.keyCache = out.keys;
        input.valueCache = out.values;
        input.updateMask = updateMask;
        input.encoderOutput = silence;
        input.encoderFrames = 1;
        input.paddingMask = paddingMask;
        const auto result = decodeStep(weights, input, false);
        // Column `step` has to be stored before the next iteration, whose token attends to it.
        for (int r = 0; r < rows; ++r) {
            out.keys[static_cast<std::size_t>(r) * steps + step] = result.keyUpdates[r];
            out.values[static_cast<std::size_t>(r) * steps + step] = result.valueUpdates[r];
        }
    }
    return out;
}

// Feeds the prompt, then repeatedly picks the highest logit until end of text or a length limit.
// The prompt must not be empty, since its last token is read unconditionally. Returned tokens
// include the prompt.
GreedyDecodeResult greedyDecode(const WhisperWeights& weights, std::span<const double> encoderOutput, const GreedyDecodeOptions& options)
{
    const auto& config = weights.config;
    const SpecialTokenIds ids = config.tokens();
    const int length = config.textContext;
    const int rows = config.kvCacheEmbedDim();
    const bool halfCache = config.storage == StoragePrecision::float16;
    // With fp16 storage each cache value is rounded to half precision on its way into the cache,
    // so later steps see the rounded value; the arithmetic within a step stays in double.
    const auto stored = [&](double value) { return halfCache ? roundToHalf(value) : value; };
    constexpr std::size_t maxTokens = 223;

    std::vector<double> keys(static_cast<std::size_t>(rows) * length, 0.0), values(keys.size(), 0.0);
    int first = 0;
    if (options.prefill) {
        const PrefillOutput prefilled = prefill(weights, options.task, options.languageToken);
        for (int r = 0; r < rows; ++r) {
            for (int p = 0; p < WhisperModelConfig::prefillLength; ++p) {
                // The two caches have different row lengths, 3 and `length`, so the columns are
                // copied by index and not as one block.
                const std::size_t at = static_cast<std::size_t>(r) * length + p;
                keys[at] = stored(prefilled.keys[static_cast<std::size_t>(r) * WhisperModelConfig::prefillLength + p]);
                values[at] = stored(prefilled.values[static_cast<std::size_t>(r) * WhisperModelConfig::prefillLength + p]);
            }
        }
        first = WhisperModelConfig::prefillLength;
    }

    GreedyDecodeResult result;
    result.tokens = options.prompt;
    const int promptLength = static_cast<int>(options.prompt.size());
    // The limit counts positions from 0, including prompt and prefilled ones: with sampleLength 10
    // and prefill, at most 7 steps run. If it does not exceed `first`, the prompt comes back
    // unchanged.
    const int last = std::min({options.sampleLength, static_cast<int>(maxTokens), length - 1});
    // This value is fed as it stands when the loop starts past the end of the prompt, as with a
    // three-token prompt and prefill. Otherwise the first iteration replaces it.
    std::int32_t next = options.prompt.back();
    for (int index = first; index < last; ++index) {
        if (index < promptLength) next = options.prompt[static_cast<std::size_t>(index)];
        std::vector<std::int32_t> updateMask(static_cast<std::size_t>(length), 0);
        updateMask[static_cast<std::size_t>(index)] = 1;
        std::vector<double> paddingMask(static_cast<std::size_t>(length), -10000.0);
        // Opens slots 0 to index, including the current token's own slot; the rest of the cache is
        // still zeros and stays masked.
        std::fill(paddingMask.begin(), paddingMask.begin() + index + 1, 0.0);
        DecoderStepInput input;
        input.token = next;
        input.cacheLength = index;
        input.keyCache = keys;
        input.valueCache = values;
        input.updateMask = updateMask;
        input.encoderOutput = encoderOutput;
        input.paddingMask = paddingMask;
        DecoderStepOutput out = decodeStep(weights, input);

        // Choosing starts at the last prompt token: with 4 prompt tokens, index 3 gives the first
        // new token. Earlier steps serve to fill the cache.
        if (index >= promptLength - 1) {
            // The sizes are equal until the first token is appended, so blank and end of text are
            // barred for the first choice alone.
            if (options.suppressBlank && result.tokens.size() == options.prompt.size()) {
                out.logits[static_cast<std::size_t>(options.blankToken)] = -INFINITY;
                out.logits[static_cast<std::size_t>(ids.endOfText)] = -INFINITY;
            }
            for (const auto token : options.suppressTokens) out.logits[static_cast<std::size_t>(token)] = -INFINITY;
            GreedyDecodeStep step;
            step.best = -INFINITY;
            step.runnerUp = -INFINITY;
            for (std::size_t t = 0; t < out.logits.size(); ++t) {
                // The strict comparison keeps the lowest id on a tie, and the equal value becomes
                // the runner-up: {2, 5, 5} gives token 1 with best and runner-up both 5. A
                // suppressed logit of -INFINITY can win neither place.
                if (out.logits[t] > step.best) {
                    step.runnerUp = step.best;
                    step.best = out.logits[t];
                    step.token = static_cast<std::int32_t>(t);
                } else if (out.logits[t] > step.runnerUp) {
                    step.runnerUp = out.logits[t];
                }
            }
            result.steps.push_back(step);
            next = step.token;
            // The step is recorded before this test, so `steps` also holds the choice that ended
            // the loop, while `tokens` does not.
            if (next == ids.endOfText || result.tokens.size() >= maxTokens) break;
            result.tokens.push_back(next);
        }
        // Stores the column of the token just fed, not of the one just chosen; the chosen token
        // gets its column when it is fed at the next index.
        for (int r = 0; r < rows; ++r) {
            keys[static_cast<std::size_t>(r) * length + index] = stored(out.keyUpdates[static_cast<std::size_t>(r)]);
            values[static_cast<std::size_t>(r) * length + index] = stored(out.valueUpdates[static_cast<std::size_t>(r)]);
        }
    }
    return result;
}

} // namespace velmora::tools::WhisperReference
