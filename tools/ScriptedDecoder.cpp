#include "tools/ScriptedDecoder.hpp"

#include "tools/WhisperTokenizerFiles.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>

namespace velmora::tools::ScriptedDecoder {

namespace {

constexpr double secondsPerTimeToken = 0.02;
constexpr double windowSeconds = secondsPerTimeToken * WhisperModelConfig::audioContext;
// The position embedding's multiple of the next token's embedding, against the fed token's
// unit embedding.
constexpr double positionScale = 16.0;
// The final layer norm's gain: the next token's logit stands a few times this above any
// other, so its probability rounds to 1.
constexpr double logitGain = 8.0;
// The constant of the decoder's time channels; the time channel holds 2 * timeConstant * f.
constexpr double timeConstant = 2.0;
// Width (standard deviation) of the cross attention's bump, in encoder frames.
constexpr double bumpFrames = 8.0;
// The decoder's spare channels: the time, its negation, the constant, its negation.
constexpr int spareChannels = 4;

int timeToken(const SpecialTokenIds& ids, double seconds)
{
    const double steps = seconds / secondsPerTimeToken;
    const double rounded = std::round(steps);
    if (!(seconds >= 0.0 && seconds <= windowSeconds) || std::abs(steps - rounded) > 1e-6)
        throw std::invalid_argument("Script time " + std::to_string(seconds) + " s is not a time token (0 ... 30 s in steps of 0.02 s)");
    return ids.firstTimestamp + static_cast<int>(rounded);
}

std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> result;
    std::string word;
    for (const char c : text + ' ') {
        if (c != ' ') {
            word += c;
        } else if (!word.empty()) {
            result.push_back(std::move(word));
            word.clear();
        }
    }
    return result;
}

void zero(std::vector<float>& values) { std::fill(values.begin(), values.end(), 0.0f); }

void setNorm(LayerNormWeights& norm, StoragePrecision storage, int channels, int scaledChannels, double gain)
{
    for (int c = 0; c < channels; ++c) {
        norm.gamma[static_cast<std::size_t>(c)] = storedValue(storage, c < scaledChannels ? gain : 0.0);
        norm.beta[static_cast<std::size_t>(c)] = 0.0f;
    }
}

} // namespace

std::vector<ScriptedToken> tokens(const WhisperModelConfig& config)
{
    if (config.vocabulary == VocabularyLayout::englishOnly)
        throw std::invalid_argument("A scripted decoder needs a multilingual vocabulary (the prompt names the language)");
    const SpecialTokenIds ids = config.tokens();
    const auto& codes = WhisperTokenizerFiles::languageCodes(config.vocabulary);
    const auto language = std::find(codes.begin(), codes.end(), config.scriptLanguage);
    if (language == codes.end()) throw std::invalid_argument("Unknown script language \"" + config.scriptLanguage + "\"");

    std::vector<ScriptedToken> sequence = {{ids.startOfTranscript, 0.0},
                                           {ids.firstLanguage + static_cast<int>(language - codes.begin()), 0.0},
                                           {ids.transcribe, 0.0},
                                           {ids.firstTimestamp, 0.0}};
    double previousEnd = 0.0;
    for (std::size_t s = 0; s < config.script.size(); ++s) {
        const ScriptedSegment& segment = config.script[s];
        const int opening = timeToken(ids, segment.start);
        const int closing = timeToken(ids, segment.end);
        if (closing <= opening || segment.start < previousEnd)
            throw std::invalid_argument("Script segments must end after they start and follow each other");
        // The prompt's "<|0.00|>" opens a first segment at 0.
        if (s > 0 || opening != ids.firstTimestamp) sequence.push_back({opening, segment.start});
        const auto spoken = words(segment.text);
        if (spoken.empty()) throw std::invalid_argument("A script segment has no words");
        const double letters = std::accumulate(spoken.begin(), spoken.end(), 0.0,
                                               [](double sum, const std::string& word) { return sum + static_cast<double>(word.size()); });
        double wordStart = segment.start;
        for (const auto& word : spoken) {
            const double span = (segment.end - segment.start) * static_cast<double>(word.size()) / letters;
            const auto pieces = WhisperTokenizerFiles::encode(" " + word, config.vocabulary);
            const double share = span / static_cast<double>(pieces.size());
            for (std::size_t k = 0; k < pieces.size(); ++k)
                sequence.push_back({pieces[k], wordStart + (static_cast<double>(k) + 0.5) * share});
            wordStart += span;
        }
        sequence.push_back({closing, segment.end});
        previousEnd = segment.end;
    }
    sequence.push_back({ids.endOfText, previousEnd});
    if (static_cast<int>(sequence.size()) >= config.textContext)
        throw std::invalid_argument("The script needs " + std::to_string(sequence.size()) + " decoder positions, the model has " +
                                    std::to_string(config.textContext));
    return sequence;
}

void apply(WhisperWeights& weights)
{
    const WhisperModelConfig& config = weights.config;
    const int d = config.modelDim;
    const int headDim = config.headDim();
    if (d < 16 || headDim < 2) throw std::invalid_argument("A scripted decoder needs modelDim >= 16 and heads of 2 channels or more");
    const auto sequence = tokens(config);
    const StoragePrecision storage = config.storage;
    const int textChannels = d - spareChannels;
    const auto at = [](int row, int columns, int column) {
        return static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(column);
    };

    // Token embeddings: unit vectors with mean 0 in the text channels, nothing in the spare ones.
    for (int token = 0; token < config.vocabularySize; ++token) {
        float* row = &weights.tokenEmbedding[at(token, d, 0)];
        double mean = 0.0;
        for (int c = 0; c < textChannels; ++c) mean += row[c];
        mean /= textChannels;
        double norm = 0.0;
        for (int c = 0; c < textChannels; ++c) norm += (row[c] - mean) * (row[c] - mean);
        norm = std::sqrt(norm);
        for (int c = 0; c < d; ++c) row[c] = c < textChannels ? storedValue(storage, (row[c] - mean) / norm) : 0.0f;
    }

    // Position p: the script's next token, and its time. The engine files a step's
    // cross attention under the token the step gives, not the one it reads.
    for (int p = 0; p < config.textContext; ++p) {
        const auto index = std::min(static_cast<std::size_t>(p) + 1, sequence.size() - 1);
        const int next = sequence[index].id;
        const double time = sequence[index].seconds / windowSeconds;
        float* row = &weights.positionEmbedding[at(p, d, 0)];
        const float* target = &weights.tokenEmbedding[at(next, d, 0)];
        for (int c = 0; c < textChannels; ++c) row[c] = storedValue(storage, positionScale * target[c]);
        row[textChannels] = storedValue(storage, 2.0 * timeConstant * time);
        row[textChannels + 1] = storedValue(storage, -2.0 * timeConstant * time);
        row[textChannels + 2] = storedValue(storage, timeConstant);
        row[textChannels + 3] = storedValue(storage, -timeConstant);
    }

    // Encoder output = its layer norm of the position table: channels t, -t, t^2, -t^2, w, -w
    // with t^2 + t^4 + w^2 = 2, so every frame has mean 0 and variance 4 / d.
    zero(weights.conv1);
    zero(weights.conv1Bias);
    zero(weights.conv2);
    zero(weights.conv2Bias);
    for (auto& layer : weights.encoderLayers) {
        zero(layer.selfAttention.out);
        zero(layer.selfAttention.outBias);
        zero(layer.mlp.fc2);
        zero(layer.mlp.fc2Bias);
    }
    setNorm(weights.encoderNorm, storage, d, d, 1.0);
    constexpr int frames = WhisperModelConfig::audioContext;
    zero(weights.encoderPositions);
    for (int frame = 0; frame < frames; ++frame) {
        const double t = static_cast<double>(frame) / frames;
        const double filler = std::sqrt(2.0 - t * t - t * t * t * t);
        const double values[] = {t, -t, t * t, -t * t, filler, -filler};
        for (int c = 0; c < 6; ++c) weights.encoderPositions[at(c, frames, frame)] = storedValue(storage, values[c]);
    }
    const double encoderScale = 1.0 / std::sqrt(4.0 / d + 1e-5);

    // Cross attention: query channels 0 and 1 of each head read the decoder's time and
    // constant, key channels 0 and 1 the encoder's t and t^2, so a head scores
    // k (2 f t - t^2). The decoder's layer-norm scale is taken at a middle time.
    const double middle = timeConstant;
    const double decoderScale =
        std::sqrt((positionScale * positionScale + 1.0 + 2.0 * middle * middle + 2.0 * timeConstant * timeConstant) / d);
    const double sharpness = 0.5 * (frames / bumpFrames) * (frames / bumpFrames);
    const double queryGain = sharpness * decoderScale * std::sqrt(static_cast<double>(headDim)) / (encoderScale * timeConstant);
    for (auto& layer : weights.decoderLayers) {
        zero(layer.selfAttention.out);
        zero(layer.selfAttention.outBias);
        zero(layer.crossAttention.out);
        zero(layer.crossAttention.outBias);
        zero(layer.mlp.fc2);
        zero(layer.mlp.fc2Bias);
        setNorm(layer.crossAttentionNorm, storage, d, d, 1.0);
        auto& cross = layer.crossAttention;
        zero(cross.query);
        zero(cross.queryBias);
        zero(cross.key);
        for (int head = 0; head < config.headCount; ++head) {
            const int first = head * headDim;
            cross.query[at(first, d, textChannels)] = storedValue(storage, queryGain);
            cross.query[at(first + 1, d, textChannels + 2)] = storedValue(storage, -queryGain);
            cross.key[at(first, d, 0)] = storedValue(storage, 1.0);
            cross.key[at(first + 1, d, 2)] = storedValue(storage, 1.0);
        }
    }
    setNorm(weights.decoderNorm, storage, d, textChannels, logitGain);
}

} // namespace velmora::tools::ScriptedDecoder
