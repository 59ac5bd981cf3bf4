/*
 * Generates model folders from small configs and reads them back as files: the program text, the
 * binary weight blob and the JSON metadata must agree with each other and with the weights in
 * memory. Text parsing by blobReferences yields the declared constants, whose offsets then lead
 * read32 and read64 into the blob. Many tests share folders through the generatedModel cache and
 * must leave them unchanged; the seed test writes its own. The last tests cover refused configs, a
 * preset's sizes and the half-float conversion on which fp16 storage rests.
 */
#include "ToolsTestSupport.hpp"

#include "tools/HalfFloat.hpp"
#include "tools/WhisperTokenizerFiles.hpp"

#include <nlohmann/json.hpp>

#include <cstring>
#include <set>

namespace velmora::tools::testing {
namespace {

using nlohmann::json;

// Assembles a little-endian value from its highest byte down: EF BE AD DE reads as 0xDEADBEEF. The
// cast to unsigned char stops bytes above 0x7F from sign-extending into the higher bits, and at()
// throws when the read runs past the end.
std::uint32_t read32(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
    return value;
}

// The low half comes first, in keeping with read32.
std::uint64_t read64(const std::string& bytes, std::size_t at)
{
    return static_cast<std::uint64_t>(read32(bytes, at)) | (static_cast<std::uint64_t>(read32(bytes, at + 4)) << 32);
}

// One file-backed constant of a program text.
struct BlobReference {
    std::string name;
    std::string dtype;
    // Product of the declared dimensions, 1 for a scalar.
    std::int64_t elements = 0;
    // Position of the constant's 64-byte record header in the blob, not of its data.
    std::uint64_t offset = 0;
};

// Collects constants in program order by plain text search. It relies on each constant standing on
// one line, with its declared type first, then its name, then the file reference.
std::vector<BlobReference> blobReferences(const std::string& program)
{
    std::vector<BlobReference> references;
    std::size_t at = 0;
    while ((at = program.find("BLOBFILE(", at)) != std::string::npos) {
        // ... tensor<fp16, [a, b]> NAME = const()[name = ..., val = tensor<fp16, [a, b]>(BLOBFILE(path = ..., offset = tensor<uint64,
        // []>(N)))];
        const std::size_t lineStart = program.rfind('\n', at) + 1;
        // On the first line rfind gives npos, and adding 1 wraps that to 0, the right start.
        const std::string line = program.substr(lineStart, program.find('\n', at) - lineStart);
        BlobReference ref;
        // The first "tensor<", 7 characters long, belongs to the declared type, so the text up to
        // the comma is the element type, such as fp16.
        const std::size_t typeStart = line.find("tensor<") + 7;
        ref.dtype = line.substr(typeStart, line.find(',', typeStart) - typeStart);
        const std::size_t shapeStart = line.find('[', typeStart) + 1;
        const std::string shape = line.substr(shapeStart, line.find(']', shapeStart) - shapeStart);
        // Starting from 1 makes an empty shape count as one element.
        ref.elements = 1;
        for (std::size_t p = 0; p < shape.size();) {
            std::size_t used = 0;
            // stoll stops at the first non-digit and reports how far it read. For "8, 64" it reads
            // 8, the separators are skipped, then it reads 64, giving 512 elements.
            ref.elements *= std::stoll(shape.substr(p), &used);
            p += used;
            while (p < shape.size() && (shape[p] == ',' || shape[p] == ' ')) ++p;
        }
        // The first "> " closes the declared type, so the name follows it directly.
        const std::size_t nameStart = line.find("> ") + 2;
        ref.name = line.substr(nameStart, line.find(' ', nameStart) - nameStart);
        // The search starts at BLOBFILE to pass over the tensor types before it. The searched text
        // is 19 characters long, which puts the start on the first digit.
        const std::size_t offsetStart = line.find("tensor<uint64, []>(", line.find("BLOBFILE(")) + 19;
        ref.offset = std::stoull(line.substr(offsetStart));
        references.push_back(ref);
        // Moves to the line's end so the same constant is not found again. Without a further
        // newline this is npos, and the next find ends the loop.
        at = program.find('\n', at);
    }
    return references;
}

const char* const modelNames[] = {WhisperModelGenerator::melSpectrogramName, WhisperModelGenerator::audioEncoderName,
                                  WhisperModelGenerator::textDecoderName, WhisperModelGenerator::contextPrefillName};

TEST(WhisperModelGeneratorTest, WritesTheFourProgramsAndTheTokenizerFiles)
{
    const auto& root = generatedTinyModel(ComputePrecision::float32).folder.path();
    for (const char* name : modelNames) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(std::filesystem::is_regular_file(root / name / "model.mil"));
        EXPECT_TRUE(std::filesystem::is_regular_file(root / name / "metadata.json"));
        EXPECT_TRUE(std::filesystem::is_regular_file(root / name / "weights" / "weight.bin"));
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(root / "tokenizer.json"));
    EXPECT_TRUE(std::filesystem::is_regular_file(root / "tokenizer_config.json"));
}

// The stored forms of the weights: blob records of fp16 or fp32 elements.
struct StorageCase {
    const char* name;
    WhisperModelConfig config;
    const char* dtype;
    // The value expected in the second 32-bit word of each blob record.
    std::uint32_t typeCode;
    std::uint64_t elementBytes;
};

// The first two cases differ only in compute precision and expect the same stored form, so
// computing in fp32 must not widen the stored weights.
const StorageCase storageCases[] = {
    {"fp16 storage, fp32 compute", tinyConfig(ComputePrecision::float32), "fp16", 1, 2},
    {"fp16 storage, fp16 compute", tinyConfig(ComputePrecision::float16), "fp16", 1, 2},
    {"fp32 storage", float32Config(), "fp32", 2, 4},
};

// Every BLOBFILE offset names a record whose type and size match the declared tensor, and
// walking the file record by record from 64 meets exactly those offsets.
TEST(WhisperModelGeneratorTest, BlobRecordsMatchTheProgramText)
{
    for (const auto& storage : storageCases) {
        const auto& root = generatedModel(storage.config).folder.path();
        for (const char* name : modelNames) {
            SCOPED_TRACE(std::string(name) + ", " + storage.name);
            const std::string blob = readFile(root / name / "weights" / "weight.bin");
            const auto references = blobReferences(readFile(root / name / "model.mil"));
            // An empty list would let the per-constant checks below pass without checking
            // anything.
            ASSERT_FALSE(references.empty());
            ASSERT_GE(blob.size(), 64u);
            EXPECT_EQ(read32(blob, 0), references.size()) << "blob count";
            EXPECT_EQ(read32(blob, 4), 2u) << "storage version";

            std::set<std::uint64_t> walked;
            std::uint64_t record = 64;
            for (std::uint32_t i = 0; i < read32(blob, 0); ++i) {
                // The header must fit in the file before its fields are read.
                ASSERT_LE(record + 64, blob.size());
                walked.insert(record);
                const std::uint64_t dataOffset = read64(blob, record + 16);
                EXPECT_EQ(dataOffset, record + 64);
                // The next record starts at the next multiple of 64 after the data. A record at 64
                // with 100 bytes has its data at 128 to 228, so the next one is at 256.
                record = (dataOffset + read64(blob, record + 8) + 63) / 64 * 64;
            }
            // Rounding up may carry the position past the end of the file when the last blob is
            // not padded, so only a position short of the end fails.
            EXPECT_EQ(std::min<std::uint64_t>(record, blob.size()), blob.size()) << "bytes after the last blob";

            for (const auto& ref : references) {
                SCOPED_TRACE(ref.name);
                EXPECT_EQ(ref.dtype, storage.dtype);
                EXPECT_EQ(ref.offset % 64, 0u);
                ASSERT_TRUE(walked.contains(ref.offset));
                EXPECT_EQ(read32(blob, ref.offset), 0xDEADBEEFu);
                EXPECT_EQ(read32(blob, ref.offset + 4), storage.typeCode) << "element type code";
                // The record states its size in bytes, hence the factor of 2 or 4 on the element
                // count.
                EXPECT_EQ(read64(blob, ref.offset + 8), static_cast<std::uint64_t>(ref.elements) * storage.elementBytes);
                EXPECT_LE(ref.offset + 64 + static_cast<std::uint64_t>(ref.elements) * storage.elementBytes, blob.size());
            }
        }
    }
}

// The blob holds the generated weights bit for bit (read back through the program text).
TEST(WhisperModelGeneratorTest, BlobHoldsTheGeneratedWeights)
{
    // The first case is left out because it stores fp16 just as the second does; one case per
    // element width remains.
    for (const auto& storage : {storageCases[1], storageCases[2]}) {
        SCOPED_TRACE(storage.name);
        const auto& model = generatedModel(storage.config);
        const auto folder = model.folder.path() / WhisperModelGenerator::textDecoderName;
        const std::string blob = readFile(folder / "weights" / "weight.bin");
        const auto references = blobReferences(readFile(folder / "model.mil"));
        const auto embedding =
            std::find_if(references.begin(), references.end(), [](const auto& r) { return r.name == "token_embedding"; });
        // The iterator is dereferenced next, so a missing constant has to stop the test here.
        ASSERT_NE(embedding, references.end());
        ASSERT_EQ(embedding->elements, static_cast<std::int64_t>(model.weights.tokenEmbedding.size()));
        const std::uint64_t data = read64(blob, embedding->offset + 16);
        // Compares a sample, one element in 997, spread over the whole embedding.
        for (std::size_t i = 0; i < model.weights.tokenEmbedding.size(); i += 997) {
            const char* element = blob.data() + data + storage.elementBytes * i;
            double stored = 0.0;
            if (storage.elementBytes == 2) {
                std::uint16_t bits = 0;
                // memcpy reads the element without assuming that the string's bytes are aligned
                // for it.
                std::memcpy(&bits, element, 2);
                stored = doubleFromHalfBits(bits);
            } else {
                float value = 0.0f;
                std::memcpy(&value, element, 4);
                stored = value;
            }
            // Exact equality is right because a double holds every half and float value. In the
            // fp16 case it also requires the weights in memory to be already rounded to half.
            ASSERT_EQ(stored, model.weights.tokenEmbedding[i]) << "element " << i;
        }
    }
}

// The type and shape are compared as text, so the spacing inside the brackets counts.
struct FeatureCase {
    const char* model;
    bool input;
    const char* name;
    const char* dataType;
    const char* shape;
};

TEST(WhisperModelGeneratorTest, MetadataDescribesTheEngineFeatures)
{
    // These are the shapes of the tiny preset: 480000 samples are 30 s at 16 kHz, and 3000 mel
    // frames become 1500 encoder positions. With fp32 compute only the audio and the logits are
    // Float32, while the features passed between models stay Float16.
    const FeatureCase cases[] = {
        {WhisperModelGenerator::melSpectrogramName, true, "audio", "Float32", "[480000]"},
        {WhisperModelGenerator::melSpectrogramName, false, "melspectrogram_features", "Float16", "[1, 80, 1, 3000]"},
        {WhisperModelGenerator::audioEncoderName, true, "melspectrogram_features", "Float16", "[1, 80, 1, 3000]"},
        {WhisperModelGenerator::audioEncoderName, false, "encoder_output_embeds", "Float16", "[1, 64, 1, 1500]"},
        {WhisperModelGenerator::textDecoderName, true, "input_ids", "Int32", "[1]"},
        {WhisperModelGenerator::textDecoderName, true, "cache_length", "Int32", "[1]"},
        {WhisperModelGenerator::textDecoderName, true, "key_cache", "Float16", "[1, 128, 1, 224]"},
        {WhisperModelGenerator::textDecoderName, true, "value_cache", "Float16", "[1, 128, 1, 224]"},
        {WhisperModelGenerator::textDecoderName, true, "kv_cache_update_mask", "Int32", "[1, 224]"},
        {WhisperModelGenerator::textDecoderName, true, "encoder_output_embeds", "Float16", "[1, 64, 1, 1500]"},
        {WhisperModelGenerator::textDecoderName, true, "decoder_key_padding_mask", "Float16", "[1, 224]"},
        {WhisperModelGenerator::textDecoderName, false, "logits", "Float32", "[1, 1, 51865]"},
        {WhisperModelGenerator::textDecoderName, false, "key_cache_updates", "Float16", "[1, 128, 1, 1]"},
        {WhisperModelGenerator::textDecoderName, false, "value_cache_updates", "Float16", "[1, 128, 1, 1]"},
        {WhisperModelGenerator::textDecoderName, false, "alignment_heads_weights", "Float16", "[1, 1500]"},
        {WhisperModelGenerator::contextPrefillName, true, "task", "Int32", "[1]"},
        {WhisperModelGenerator::contextPrefillName, true, "language", "Int32", "[1]"},
        {WhisperModelGenerator::contextPrefillName, false, "key_cache_prefill", "Float16", "[1, 128, 1, 3]"},
        {WhisperModelGenerator::contextPrefillName, false, "value_cache_prefill", "Float16", "[1, 128, 1, 3]"},
    };
    const auto& root = generatedTinyModel(ComputePrecision::float32).folder.path();
    std::map<std::string, std::size_t> schemaSizes;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + c.name);
        const json metadata = json::parse(readFile(root / c.model / "metadata.json"));
        ASSERT_TRUE(metadata.is_array() && metadata.size() == 1);
        EXPECT_EQ(metadata[0]["specificationVersion"], 8);
        EXPECT_EQ(metadata[0]["modelType"]["name"], "MLModelType_mlProgram");
        const json& schema = metadata[0][c.input ? "inputSchema" : "outputSchema"];
        const auto feature = std::find_if(schema.begin(), schema.end(), [&](const json& f) { return f["name"] == c.name; });
        // A feature missing from the schema stops the test before the iterator is used.
        ASSERT_NE(feature, schema.end());
        EXPECT_EQ((*feature)["type"], "MultiArray");
        EXPECT_EQ((*feature)["dataType"], c.dataType);
        EXPECT_EQ((*feature)["shape"], c.shape);
        // Cases of the same model and direction write the same size again, leaving one entry per
        // schema.
        schemaSizes[std::string(c.model) + (c.input ? " in" : " out")] = schema.size();
    }
    // No feature beyond the listed ones.
    std::map<std::string, std::size_t> listed;
    for (const auto& c : cases) ++listed[std::string(c.model) + (c.input ? " in" : " out")];
    // The decoder has seven listed inputs, so an eighth in its metadata would give 8 against 7
    // even though each lookup above succeeded.
    EXPECT_EQ(schemaSizes, listed);
}

// The fp16 form is what converted models look like: logits in fp16, no casts around the
// encoder's input and output.
TEST(WhisperModelGeneratorTest, Float16ComputeKeepsActivationsInFloat16)
{
    const auto& root = generatedTinyModel(ComputePrecision::float16).folder.path();
    const json decoder = json::parse(readFile(root / WhisperModelGenerator::textDecoderName / "metadata.json"));
    const json& outputs = decoder[0]["outputSchema"];
    // Outputs are taken by position here, so logits must also come first.
    EXPECT_EQ(outputs[0]["name"], "logits");
    EXPECT_EQ(outputs[0]["dataType"], "Float16");
    const std::string encoder = readFile(root / WhisperModelGenerator::audioEncoderName / "model.mil");
    EXPECT_EQ(encoder.find("tensor<fp32"), std::string::npos);
    // The pattern matches a cast operation, not a value that merely has "cast" in its name.
    EXPECT_EQ(encoder.find(" = cast("), std::string::npos);
}

// fp32 storage is a model converted in full precision: fp32 weights that were never
// rounded to fp16, fp32 features, embeddings, caches and alignment weights, nothing fp16.
TEST(WhisperModelGeneratorTest, Float32StorageKeepsWeightsAndEdgesInFloat32)
{
    const auto& model = generatedModel(float32Config());
    const auto& embedding = model.weights.tokenEmbedding;
    // One value changed by rounding is enough to show that the weights were not passed through
    // fp16. For example, 0.1 would become about 0.09998.
    EXPECT_TRUE(std::any_of(embedding.begin(), embedding.end(), [](float v) { return roundToHalf(v) != v; }));
    for (const char* name : modelNames) {
        SCOPED_TRACE(name);
        const json metadata = json::parse(readFile(model.folder.path() / name / "metadata.json"));
        EXPECT_EQ(metadata[0]["storagePrecision"], "Float32");
        for (const char* schema : {"inputSchema", "outputSchema"}) {
            // Tests for the absence of Float16 because integer features, such as token ids, remain
            // Int32.
            for (const json& feature : metadata[0][schema]) EXPECT_NE(feature["dataType"], "Float16") << feature["name"];
        }
        const std::string program = readFile(model.folder.path() / name / "model.mil");
        EXPECT_EQ(program.find("fp16"), std::string::npos);
    }
}

// Compiled programs list the function's params sorted by name, whatever the description
// order; loaders must bind by name.
TEST(WhisperModelGeneratorTest, ProgramParamsAreSortedAndOutputsFollowTheDescription)
{
    const auto& root = generatedTinyModel(ComputePrecision::float32).folder.path();
    const std::string program = readFile(root / WhisperModelGenerator::textDecoderName / "model.mil");
    // rfind limited to position 0 is a starts-with test.
    EXPECT_EQ(program.rfind("program(1.0)\n", 0), 0u);
    const std::size_t signature = program.find("func main<ios17>(");
    ASSERT_NE(signature, std::string::npos);
    // Cuts out the parameter list alone, so uses of the same names in the body cannot be found
    // instead.
    const std::string params = program.substr(signature, program.find(") {", signature) - signature);
    std::vector<std::size_t> positions;
    // The names are listed alphabetically, so rising positions mean a sorted signature. The
    // leading space makes a match begin at the start of a name.
    for (const char* name : {" cache_length", " decoder_key_padding_mask", " encoder_output_embeds", " input_ids", " key_cache",
                             " kv_cache_update_mask", " value_cache"})
        positions.push_back(params.find(name));
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    // npos is the largest position, so a missing last name would still look sorted; this count
    // catches it.
    EXPECT_EQ(std::count(positions.begin(), positions.end(), std::string::npos), 0);
    // Outputs are not sorted: logits stands before key_cache_updates.
    EXPECT_NE(program.find("} -> (logits, key_cache_updates, value_cache_updates, alignment_heads_weights);"), std::string::npos);
}

TEST(WhisperModelGeneratorTest, SameSeedGivesTheSameFolderAndAnotherSeedOtherWeights)
{
    WhisperModelConfig config = WhisperModelConfig::tiny();
    config.seed = 1;
    // The reference sets only the precision, so the equalities below also require that tiny()
    // computes in fp32 and that its own seed gives the weights of seed 1.
    const auto& reference = generatedTinyModel(ComputePrecision::float32);
    TemporaryFolder again, other;
    // Calls the factory and writer directly, because generatedModel would hand back the cached
    // folder for an equal config and nothing would be generated twice.
    WhisperModelGenerator::writeTextDecoder(again.path() / "decoder", WhisperWeightsFactory::make(config));
    config.seed = 2;
    WhisperModelGenerator::writeTextDecoder(other.path() / "decoder", WhisperWeightsFactory::make(config));
    const auto referenceFolder = reference.folder.path() / WhisperModelGenerator::textDecoderName;
    EXPECT_EQ(readFile(again.path() / "decoder" / "model.mil"), readFile(referenceFolder / "model.mil"));
    // Comparing inside EXPECT_TRUE keeps a failure from printing whole weight files, as EXPECT_EQ
    // would.
    EXPECT_TRUE(readFile(again.path() / "decoder" / "weights" / "weight.bin") == readFile(referenceFolder / "weights" / "weight.bin"));
    EXPECT_FALSE(readFile(other.path() / "decoder" / "weights" / "weight.bin") == readFile(referenceFolder / "weights" / "weight.bin"));
}

TEST(WhisperModelGeneratorTest, RejectsSizesTheProgramsCannotTake)
{
    struct Case {
        const char* what;
        void (*change)(WhisperModelConfig&);
    };
    // Each change breaks a single rule of the valid tiny config. Three heads cannot split a width
    // of 64, 51864 is one id short of the multilingual 51865, large-v3 needs 51866, and a context
    // of 3 is used up by the three prefilled positions.
    const Case cases[] = {
        {"heads do not divide d", [](WhisperModelConfig& c) { c.headCount = 3; }},
        {"vocabulary below the special ids", [](WhisperModelConfig& c) { c.vocabularySize = 51864; }},
        {"large-v3 ids past a multilingual-sized vocabulary",
         [](WhisperModelConfig& c) {
             c.vocabulary = VocabularyLayout::largeV3;
             c.vocabularySize = 51865;
         }},
        {"no room after the prompt", [](WhisperModelConfig& c) { c.textContext = 3; }},
        {"no layers", [](WhisperModelConfig& c) { c.textLayerCount = 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh config per case keeps earlier changes from adding up.
        WhisperModelConfig config = WhisperModelConfig::tiny();
        c.change(config);
        EXPECT_THROW((void)WhisperWeightsFactory::make(config), std::invalid_argument);
    }
}

TEST(WhisperModelGeneratorTest, SmallPresetHasWhisperSmallDimensions)
{
    const auto small = WhisperModelConfig::small();
    EXPECT_EQ(small.modelDim, 768);
    EXPECT_EQ(small.headCount, 12);
    EXPECT_EQ(small.audioLayerCount, 12);
    EXPECT_EQ(small.textLayerCount, 12);
    EXPECT_EQ(small.melCount, 80);
    EXPECT_EQ(small.vocabularySize, 51865);
    EXPECT_EQ(small.textContext, 448);
    EXPECT_EQ(small.precision, ComputePrecision::float16);
    EXPECT_NO_THROW(small.validate());
}

TEST(HalfFloatTest, RoundsToNearestEven)
{
    struct Case {
        double value;
        std::uint16_t bits;
    };
    // 65504 is the largest finite half, and 65520, midway to the next step, overflows to infinity.
    // 0x1p-25 is half the smallest subnormal and ties to even zero, while 0x1.8p-25 lies above the
    // midpoint and rounds up. Near 1 the step is 0x1p-10, so the two ties go down to 0x3C00 and up
    // to 0x3C02, both even. In the last case a subnormal rounds up and carries into the exponent,
    // giving the smallest normal.
    const Case cases[] = {
        {0.0, 0x0000},
        {-0.0, 0x8000},
        {1.0, 0x3C00},
        {-2.0, 0xC000},
        {65504.0, 0x7BFF},
        {65520.0, 0x7C00},
        {-1e9, 0xFC00},
        {0x1p-14, 0x0400},
        {0x1p-24, 0x0001},
        {0x1p-25, 0x0000},
        {0x1.8p-25, 0x0001},
        {1.0 + 0x1p-11, 0x3C00},
        {1.0 + 3 * 0x1p-11, 0x3C02},
        {0.1, 0x2E66},
        {-10000.0, 0xF0E2},
        {0x1p-14 - 0x1p-25, 0x0400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // Comparing bits tells 0.0 from -0.0, which are equal as values.
        EXPECT_EQ(halfBitsFromDouble(c.value), c.bits);
    }
    // Only the all-ones exponent is checked; the sign and payload of a NaN are left open.
    EXPECT_EQ(halfBitsFromDouble(std::nan("")) & 0x7C00, 0x7C00);
    EXPECT_TRUE(std::isnan(doubleFromHalfBits(0x7E00)));
    // Every half value survives the round trip.
    for (std::uint32_t bits = 0; bits < 0x10000; ++bits) {
        // An all-ones exponent with a nonzero fraction is a NaN, whose payload need not survive.
        // Infinities have a zero fraction and stay in the test.
        if ((bits & 0x7C00) == 0x7C00 && (bits & 0x3FF) != 0) continue; // NaNs
        // Fatal, so a broken conversion reports its first bad value instead of thousands. The
        // counter is 32 bits wide because a 16-bit one would wrap before reaching 0x10000.
        ASSERT_EQ(halfBitsFromDouble(doubleFromHalfBits(static_cast<std::uint16_t>(bits))), bits) << bits;
    }
}

} // namespace
} // namespace velmora::tools::testing
