/*
 * Converts a checkpoint folder into a model folder with three programs and the tokenizer files.
 * The config gives the dimensions, from which the expected tensor names and shapes are derived and
 * checked before anything is written. The programs are then produced one after another from a
 * shared weights object, with layers read on demand. All output goes to a hidden folder beside the
 * target, which is renamed into place at the end and removed on failure. Tensor names occur both
 * in the shape table and in the readers, so a change to one needs the same change in the other.
 */
#include "tools/ModelConverter/CheckpointConverter.hpp"

#include "tools/ModelConverter/CheckpointConfig.hpp"
#include "tools/ModelConverter/CheckpointError.hpp"
#include "tools/ModelConverter/CheckpointTensors.hpp"
#include "tools/WhisperModelGenerator.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <exception>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace velmora::tools::CheckpointConverter {

namespace fs = std::filesystem;

namespace {

using Shape = std::vector<std::int64_t>;

// The engine reads the first two; the others are copied when present, for other readers of
// the folder.
constexpr std::array<const char*, 2> requiredTokenizerFiles = {"tokenizer.json", "tokenizer_config.json"};
// Their absence is no error, whereas a missing required file stops the conversion before any
// output is made.
constexpr std::array<const char*, 5> optionalTokenizerFiles = {"vocab.json", "merges.txt", "special_tokens_map.json", "added_tokens.json",
                                                               "normalizer.json"};

// Ends in a dot, so tensor names are appended directly: layer 0 gives "model.encoder.layers.0."
// and then "fc1.weight".
std::string encoderLayerPrefix(int index) { return "model.encoder.layers." + std::to_string(index) + "."; }
std::string decoderLayerPrefix(int index) { return "model.decoder.layers." + std::to_string(index) + "."; }

// The output projection, tied to the token embedding; checkpoints usually leave it out.
constexpr const char* outputProjection = "proj_out.weight";
constexpr const char* tokenEmbedding = "model.decoder.embed_tokens.weight";

void addNorm(std::map<std::string, Shape>& tensors, const std::string& name, std::int64_t d)
{
    tensors[name + ".weight"] = {d};
    tensors[name + ".bias"] = {d};
}

// Takes the name without a trailing dot, unlike addMlp, whose prefix already ends in one.
void addAttention(std::map<std::string, Shape>& tensors, const std::string& name, std::int64_t d)
{
    for (const char* projection : {"q_proj", "k_proj", "v_proj", "out_proj"}) tensors[name + "." + projection + ".weight"] = {d, d};
    // k_proj is left out on purpose: the key projection has a weight but no bias, and
    // readAttention reads none.
    for (const char* projection : {"q_proj", "v_proj", "out_proj"}) tensors[name + "." + projection + ".bias"] = {d};
}

void addMlp(std::map<std::string, Shape>& tensors, const std::string& prefix, std::int64_t d, std::int64_t hidden)
{
    // Weights are [output, input]: fc1 widens from d to hidden and fc2 narrows back, so their
    // shapes mirror each other, and each bias has the length of the output.
    tensors[prefix + "fc1.weight"] = {hidden, d};
    tensors[prefix + "fc1.bias"] = {hidden};
    tensors[prefix + "fc2.weight"] = {d, hidden};
    tensors[prefix + "fc2.bias"] = {d};
}

} // namespace

// Builds the full table of tensors the conversion reads, keyed by name. The optional output
// projection is not in it; convert() adds that itself. Layers are numbered from 0 up to the counts
// in the config.
std::map<std::string, Shape> tensorShapes(const WhisperModelConfig& c)
{
    const std::int64_t d = c.modelDim;
    std::map<std::string, Shape> tensors;
    tensors["model.encoder.conv1.weight"] = {d, c.melCount, 3};
    tensors["model.encoder.conv1.bias"] = {d};
    tensors["model.encoder.conv2.weight"] = {d, d, 3};
    tensors["model.encoder.conv2.bias"] = {d};
    // Positions come first and channels second here; writeFolder turns this around for the encoder
    // and relies on exactly audioContext * d values.
    tensors["model.encoder.embed_positions.weight"] = {WhisperModelConfig::audioContext, d};
    for (int l = 0; l < c.audioLayerCount; ++l) {
        const std::string p = encoderLayerPrefix(l);
        addAttention(tensors, p + "self_attn", d);
        addNorm(tensors, p + "self_attn_layer_norm", d);
        addMlp(tensors, p, d, c.mlpDim());
        addNorm(tensors, p + "final_layer_norm", d);
    }
    addNorm(tensors, "model.encoder.layer_norm", d);
    tensors[tokenEmbedding] = {c.vocabularySize, d};
    tensors["model.decoder.embed_positions.weight"] = {c.textContext, d};
    for (int l = 0; l < c.textLayerCount; ++l) {
        const std::string p = decoderLayerPrefix(l);
        addAttention(tensors, p + "self_attn", d);
        addNorm(tensors, p + "self_attn_layer_norm", d);
        // Decoder layers have a second attention block with its own norm, which encoder layers
        // lack; the rest of the two layouts is the same.
        addAttention(tensors, p + "encoder_attn", d);
        addNorm(tensors, p + "encoder_attn_layer_norm", d);
        addMlp(tensors, p, d, c.mlpDim());
        addNorm(tensors, p + "final_layer_norm", d);
    }
    addNorm(tensors, "model.decoder.layer_norm", d);
    return tensors;
}

namespace {

LayerNormWeights readNorm(const CheckpointTensors& tensors, const std::string& name)
{
    // The braces fill the result in order, weight before bias. Both are float vectors, so swapping
    // them would still compile.
    return {tensors.read(name + ".weight"), tensors.read(name + ".bias")};
}

AttentionWeights readAttention(const CheckpointTensors& tensors, const std::string& name)
{
    AttentionWeights a;
    a.query = tensors.read(name + ".q_proj.weight");
    a.queryBias = tensors.read(name + ".q_proj.bias");
    a.key = tensors.read(name + ".k_proj.weight");
    a.value = tensors.read(name + ".v_proj.weight");
    a.valueBias = tensors.read(name + ".v_proj.bias");
    a.out = tensors.read(name + ".out_proj.weight");
    a.outBias = tensors.read(name + ".out_proj.bias");
    return a;
}

MlpWeights readMlp(const CheckpointTensors& tensors, const std::string& prefix)
{
    // The order matters as in readNorm: four vectors of the same type, fc1 before fc2 and weight
    // before bias.
    return {tensors.read(prefix + "fc1.weight"), tensors.read(prefix + "fc1.bias"), tensors.read(prefix + "fc2.weight"),
            tensors.read(prefix + "fc2.bias")};
}

// Each layer read from the checkpoint when the writer asks for it, the previous one dropped.
class CheckpointLayers : public WhisperModelGenerator::LayerSource {
public:
    // Keeps a reference, so the tensors must outlive this object.
    explicit CheckpointLayers(const CheckpointTensors& tensors) : tensors_(tensors) {}

    // The result refers to a member that the next call overwrites, so the caller must be done with
    // one layer before asking for the next.
    const EncoderLayerWeights& encoderLayer(int index) override
    {
        const std::string p = encoderLayerPrefix(index);
        // Cleared before reading, so the old layer's weights are not held beside the new ones
        // while those are loaded.
        encoder_ = {};
        encoder_.attentionNorm = readNorm(tensors_, p + "self_attn_layer_norm");
        encoder_.selfAttention = readAttention(tensors_, p + "self_attn");
        encoder_.mlpNorm = readNorm(tensors_, p + "final_layer_norm");
        encoder_.mlp = readMlp(tensors_, p);
        return encoder_;
    }

    const DecoderLayerWeights& decoderLayer(int index) override
    {
        const std::string p = decoderLayerPrefix(index);
        // Same scheme as encoderLayer, with a slot of its own: reading decoder layers leaves the
        // reference to the last encoder layer intact.
        decoder_ = {};
        decoder_.selfAttentionNorm = readNorm(tensors_, p + "self_attn_layer_norm");
        decoder_.selfAttention = readAttention(tensors_, p + "self_attn");
        decoder_.crossAttentionNorm = readNorm(tensors_, p + "encoder_attn_layer_norm");
        decoder_.crossAttention = readAttention(tensors_, p + "encoder_attn");
        decoder_.mlpNorm = readNorm(tensors_, p + "final_layer_norm");
        decoder_.mlp = readMlp(tensors_, p);
        return decoder_;
    }

private:
    const CheckpointTensors& tensors_;
    EncoderLayerWeights encoder_;
    DecoderLayerWeights decoder_;
};

// Brings the computed tables to the values fp16 storage will hold, matching the storage precision
// the config was read with.
std::vector<float> storedFrontEnd(const std::vector<double>& values)
{
    std::vector<float> stored(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) stored[i] = storedValue(StoragePrecision::float16, values[i]);
    return stored;
}

// The generator describes its programs as random-weight test models; these hold the
// checkpoint's weights.
void describe(const fs::path& program, const fs::path& checkpoint, const std::string& description)
{
    const fs::path file = program / "metadata.json";
    std::ifstream in(file, std::ios::binary);
    nlohmann::json metadata = nlohmann::json::parse(in);
    // Closed before the same file is opened again for writing, which truncates it.
    in.close();
    // The builder writes a list with one model entry. `entry` and `user` are references into that
    // document, so the edits below show up in the final dump.
    auto& entry = metadata.at(0);
    entry["shortDescription"] = description;
    auto& user = entry["userDefinedMetadata"];
    user.erase("com.velmora.generator");
    user.erase("com.velmora.seed");
    user["com.velmora.converter"] = "velmora-convert-model";
    fs::path source = fs::absolute(checkpoint).lexically_normal();
    // A path with a trailing slash has an empty last part, so the folder name is found one level
    // up: "models/base/" gives "base". Making the path absolute first lets "." resolve to a real
    // folder name. Just this name is stored, not the whole path.
    if (source.filename().empty()) source = source.parent_path();
    user["com.velmora.checkpoint"] = source.filename().string();
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << metadata.dump(2);
    // Closing flushes the buffer, so the test below also sees errors that appear when the last
    // bytes reach the disk.
    out.close();
    if (!out) throw std::runtime_error("Cannot write " + file.string());
}

// What the progress callback threw, carried past the conversion's own error handling.
struct ProgressStop {
    // The struct does not derive from std::exception, so the general handler in convert() cannot
    // catch it and wrap the callback's own exception.
    std::exception_ptr cause;
};

// Writes the three programs and the tokenizer files into `folder`.
void writeFolder(const fs::path& checkpoint, const CheckpointTensors& tensors, const WhisperModelConfig& config, const fs::path& folder,
                 const Progress& progress)
{
    // Announces a stage before its work begins. An empty callback is allowed and skipped. Whatever
    // the callback throws is wrapped, so convert() can tell a stop by the caller from a failed
    // conversion.
    auto step = [&](std::string_view name) {
        if (!progress) return;
        try {
            progress(name);
        } catch (...) {
            throw ProgressStop{std::current_exception()};
        }
    };
    namespace generator = WhisperModelGenerator;
    // One object serves all three programs; each stage fills the fields its program needs, and the
    // config stays set throughout.
    WhisperWeights weights;
    weights.config = config;
    // The front end is Whisper's fixed STFT and Slaney filterbank, not a trained weight.
    step(generator::melSpectrogramName);
    {
        const auto bases = WhisperWeightsFactory::stftBases();
        weights.stftReal = storedFrontEnd(bases.real);
        weights.stftImaginary = storedFrontEnd(bases.imaginary);
        weights.melFilters = storedFrontEnd(WhisperWeightsFactory::slaneyMelFilters(config.melCount));
        generator::writeMelSpectrogram(folder / generator::melSpectrogramName, weights);
        weights.stftReal = weights.stftImaginary = weights.melFilters = {};
    }

    CheckpointLayers layers(tensors);
    step(generator::audioEncoderName);
    {
        weights.conv1 = tensors.read("model.encoder.conv1.weight");
        weights.conv1Bias = tensors.read("model.encoder.conv1.bias");
        weights.conv2 = tensors.read("model.encoder.conv2.weight");
        weights.conv2Bias = tensors.read("model.encoder.conv2.bias");
        // Stored [position, channel]; the program adds them channel-major.
        const std::vector<float> positions = tensors.read("model.encoder.embed_positions.weight");
        const std::size_t d = static_cast<std::size_t>(config.modelDim);
        constexpr std::size_t frames = WhisperModelConfig::audioContext;
        // Transposes [position, channel] to [channel, position]. With 3 frames and d = 2 the
        // stored values 0 1 2 3 4 5 become 0 2 4 1 3 5: position 0, channel 1 moves from index 0 *
        // 2 + 1 = 1 to 1 * 3 + 0 = 3.
        weights.encoderPositions.resize(positions.size());
        for (std::size_t t = 0; t < frames; ++t)
            for (std::size_t c = 0; c < d; ++c) weights.encoderPositions[c * frames + t] = positions[t * d + c];
        weights.encoderNorm = readNorm(tensors, "model.encoder.layer_norm");
        generator::writeAudioEncoder(folder / generator::audioEncoderName, weights, layers);
        weights.conv1 = weights.conv1Bias = weights.conv2 = weights.conv2Bias = weights.encoderPositions = {};
    }

    step(generator::textDecoderName);
    {
        weights.tokenEmbedding = tensors.read(tokenEmbedding);
        // A checkpoint that carries the projection is accepted if every value equals the
        // embedding, since the decoder gets a single matrix for both uses. The comparison is
        // exact, with no tolerance. The test for presence comes first, so the tensor is read only
        // where it exists.
        if (tensors.contains(outputProjection) && tensors.read(outputProjection) != weights.tokenEmbedding)
            throw CheckpointError(checkpoint.string() + ": tensor \"" + outputProjection + "\" differs from \"" + tokenEmbedding +
                                  "\"; the model's output projection is the token embedding");
        weights.positionEmbedding = tensors.read("model.decoder.embed_positions.weight");
        weights.decoderNorm = readNorm(tensors, "model.decoder.layer_norm");
        generator::writeTextDecoder(folder / generator::textDecoderName, weights, layers);
    }

    // Must follow the writers, as it edits the metadata.json files they create.
    describe(folder / generator::melSpectrogramName, checkpoint, "Whisper log-mel spectrogram of a 30 s window");
    describe(folder / generator::audioEncoderName, checkpoint, "Whisper audio encoder, converted from a published checkpoint");
    describe(folder / generator::textDecoderName, checkpoint,
             "Whisper text decoder step with key/value cache, converted from a published checkpoint");

    step("tokenizer");
    // copy_file throws if the destination exists or the copy fails; the folder is new, so no such
    // name is expected in it.
    for (const char* name : requiredTokenizerFiles) fs::copy_file(checkpoint / name, folder / name);
    std::error_code error;
    for (const char* name : optionalTokenizerFiles) {
        // The error-code form turns an absent or unreadable entry into false instead of an
        // exception. A file that is there but cannot be copied still stops the conversion.
        if (fs::is_regular_file(checkpoint / name, error)) fs::copy_file(checkpoint / name, folder / name);
    }
}

} // namespace

// Checks the config, the tensors, the tokenizer files and the target in turn before the first
// write, so bad input leaves nothing on disk. After that the target appears by a single rename,
// complete or not at all.
void convert(const fs::path& checkpoint, const fs::path& output, const Progress& progress)
{
    const WhisperModelConfig config = CheckpointConfig::read(checkpoint / "config.json");
    const CheckpointTensors tensors(checkpoint);
    auto expected = tensorShapes(config);
    // Listed with the embedding's shape so that a checkpoint that has it is accepted, and named
    // again in the check's second argument because it may be absent.
    expected[outputProjection] = {config.vocabularySize, config.modelDim};
    tensors.check(expected, {outputProjection});
    std::error_code error;
    for (const char* name : requiredTokenizerFiles) {
        if (!fs::is_regular_file(checkpoint / name, error))
            throw CheckpointError((checkpoint / name).string() + ": the tokenizer file is missing");
    }

    fs::path target = output.lexically_normal();
    // "out/" has an empty file name; without this step the working folder would be placed inside
    // the target instead of beside it.
    if (target.filename().empty()) target = target.parent_path();
    // symlink_status does not follow links, so a dangling link counts as existing and is refused.
    // An existing empty folder is accepted, since a rename can replace it.
    if (fs::exists(fs::symlink_status(target, error)) && !(fs::is_directory(target, error) && fs::is_empty(target, error)))
        throw CheckpointError(target.string() + ": the output exists and is not an empty folder");
    std::string partialName = target.filename().string();
    // For target "out" and process 1234 the name is ".out.converting-1234". The process id keeps
    // parallel runs apart, and the shared parent folder keeps the final rename within one file
    // system.
    partialName.insert(partialName.begin(), '.');
    partialName += ".converting-" + std::to_string(::getpid());
    const fs::path partial = target.parent_path() / partialName;
    try {
        // Clears what an earlier run with the same process id may have left behind, so the copies
        // start in an empty folder.
        fs::remove_all(partial);
        fs::create_directories(partial);
        writeFolder(checkpoint, tensors, config, partial, progress);
        fs::rename(partial, target);
    } catch (const ProgressStop& stop) {
        // The error-code form keeps a failed cleanup from replacing the exception being handled;
        // the other handlers do the same. The callback's exception then goes on unchanged, so the
        // caller sees the type it threw.
        fs::remove_all(partial, error);
        std::rethrow_exception(stop.cause);
    } catch (const CheckpointError&) {
        // These errors already name their file and cause, so they pass on as they are.
        fs::remove_all(partial, error);
        throw;
    } catch (const std::exception& failure) {
        // Whatever else fails, such as a full disk or a failed rename, reaches the caller as a
        // CheckpointError that names the target rather than the hidden folder.
        fs::remove_all(partial, error);
        throw CheckpointError(target.string() + ": cannot be written: " + failure.what());
    }
}

} // namespace velmora::tools::CheckpointConverter
