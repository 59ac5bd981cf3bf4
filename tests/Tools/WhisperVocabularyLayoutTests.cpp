// The three vocabulary layouts of Whisper models as the generator writes them: the special
// ids in the tokenizer files, the vocabulary and mel sizes of the programs, and what the
// engine's data model knows of the variant and its languages.
#include "ToolsTestSupport.hpp"

#include "Vocalith/Constants.hpp"
#include "Vocalith/ModelVariant.hpp"
#include "tools/WhisperTokenizerFiles.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <set>

namespace velmora::tools::testing {
namespace {

using nlohmann::json;

// Ids written out as Whisper's models have them, not derived from the generator's table.
struct LayoutFacts {
    const char* name;
    WhisperModelConfig config;
    vocalith::ModelVariant variant;
    int vocabularySize;
    int melCount;
    std::map<std::string, int> ids; // token text -> id
    const char* lastLanguage;
};

void PrintTo(const LayoutFacts& facts, std::ostream* out) { *out << facts.name; }

const LayoutFacts layouts[] = {
    {"multilingual",
     WhisperModelConfig::tiny(),
     vocalith::ModelVariant::tiny,
     51865,
     80,
     {{"<|endoftext|>", 50257},
      {"<|startoftranscript|>", 50258},
      {"<|en|>", 50259},
      {"<|su|>", 50357},
      {"<|translate|>", 50358},
      {"<|transcribe|>", 50359},
      {"<|startoflm|>", 50360},
      {"<|startofprev|>", 50361},
      {"<|nocaptions|>", 50362},
      {"<|notimestamps|>", 50363},
      {"<|0.00|>", 50364},
      {"<|30.00|>", 51864}},
     "su"},
    {"englishOnly",
     WhisperModelConfig::tinyEnglishOnly(),
     vocalith::ModelVariant::tinyEn,
     51864,
     80,
     {{"<|endoftext|>", 50256},
      {"<|startoftranscript|>", 50257},
      {"<|en|>", 50258},
      {"<|translate|>", 50357},
      {"<|transcribe|>", 50358},
      {"<|startoflm|>", 50359},
      {"<|startofprev|>", 50360},
      {"<|nocaptions|>", 50361},
      {"<|notimestamps|>", 50362},
      {"<|0.00|>", 50363},
      {"<|30.00|>", 51863}},
     "su"},
    {"largeV3",
     WhisperModelConfig::tinyLargeV3(),
     vocalith::ModelVariant::largev3,
     51866,
     128,
     {{"<|endoftext|>", 50257},
      {"<|startoftranscript|>", 50258},
      {"<|en|>", 50259},
      {"<|su|>", 50357},
      {"<|yue|>", 50358},
      {"<|translate|>", 50359},
      {"<|transcribe|>", 50360},
      {"<|startoflm|>", 50361},
      {"<|startofprev|>", 50362},
      {"<|nospeech|>", 50363},
      {"<|notimestamps|>", 50364},
      {"<|0.00|>", 50365},
      {"<|30.00|>", 51865}},
     "yue"},
};

class WhisperVocabularyLayoutTest : public ::testing::TestWithParam<LayoutFacts> {
protected:
    const GeneratedModel& model() const { return generatedModel(GetParam().config); }
    json file(const char* name) const { return json::parse(readFile(model().folder.path() / name)); }
};

TEST_P(WhisperVocabularyLayoutTest, TokenizerCarriesTheLayoutsSpecialIds)
{
    const LayoutFacts& facts = GetParam();
    const json tokenizer = file("tokenizer.json");
    std::map<std::string, int> added;
    for (const json& token : tokenizer["added_tokens"]) added.emplace(token["content"].get<std::string>(), token["id"].get<int>());
    for (const auto& [text, id] : facts.ids) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(added.contains(text));
        EXPECT_EQ(added.at(text), id);
    }
    // Text tokens fill every id below "<|endoftext|>", added tokens every id from it up to
    // the last time token, so the vocabulary has exactly the layout's size.
    const int endOfText = facts.ids.at("<|endoftext|>");
    EXPECT_EQ(tokenizer["model"]["vocab"].size(), static_cast<std::size_t>(endOfText));
    EXPECT_EQ(tokenizer["model"]["merges"].size(), static_cast<std::size_t>(endOfText - 256));
    EXPECT_EQ(added.size(), static_cast<std::size_t>(facts.vocabularySize - endOfText));
    EXPECT_EQ(facts.ids.at("<|30.00|>"), facts.vocabularySize - 1);

    const SpecialTokenIds ids = facts.config.tokens();
    EXPECT_EQ(ids.vocabularySize, facts.vocabularySize);
    EXPECT_EQ(ids.endOfText, endOfText);
    EXPECT_EQ(ids.startOfTranscript, facts.ids.at("<|startoftranscript|>"));
    EXPECT_EQ(ids.firstLanguage, facts.ids.at("<|en|>"));
    EXPECT_EQ(ids.firstLanguage + ids.languageCount - 1, added.at(std::string("<|") + facts.lastLanguage + "|>"));
    EXPECT_EQ(ids.transcribe, facts.ids.at("<|transcribe|>"));
    EXPECT_EQ(ids.translate, facts.ids.at("<|translate|>"));
    EXPECT_EQ(ids.noTimestamps, facts.ids.at("<|notimestamps|>"));
    EXPECT_EQ(ids.firstTimestamp, facts.ids.at("<|0.00|>"));
}

// The programs' sizes are the ones the engine reads the variant from: the logits' width
// and the mel features' bin count.
TEST_P(WhisperVocabularyLayoutTest, ProgramsHaveTheLayoutsVocabularyAndMelSizes)
{
    const LayoutFacts& facts = GetParam();
    auto feature = [&](const char* folder, const char* schema, const std::string& name) {
        const json metadata = json::parse(readFile(model().folder.path() / folder / "metadata.json"));
        for (const json& f : metadata[0][schema])
            if (f["name"] == name) return f["shape"].get<std::string>();
        return std::string("missing");
    };
    EXPECT_EQ(feature(WhisperModelGenerator::textDecoderName, "outputSchema", "logits"),
              "[1, 1, " + std::to_string(facts.vocabularySize) + "]");
    const std::string melShape = "[1, " + std::to_string(facts.melCount) + ", 1, 3000]";
    EXPECT_EQ(feature(WhisperModelGenerator::melSpectrogramName, "outputSchema", "melspectrogram_features"), melShape);
    EXPECT_EQ(feature(WhisperModelGenerator::audioEncoderName, "inputSchema", "melspectrogram_features"), melShape);
}

// The engine knows each language token's code, knows large-v3's "yue" among its 100, and
// takes the English-only variant for not multilingual.
TEST_P(WhisperVocabularyLayoutTest, EngineKnowsTheLayoutsLanguagesAndVariant)
{
    const LayoutFacts& facts = GetParam();
    const auto& codes = WhisperTokenizerFiles::languageCodes(facts.config.vocabulary);
    const auto& known = vocalith::Constants::languageCodes();
    for (const auto& code : codes) EXPECT_TRUE(known.contains(code)) << code;
    EXPECT_EQ(codes.back(), facts.lastLanguage);
    EXPECT_EQ(codes.size() == known.size(), facts.config.vocabulary == VocabularyLayout::largeV3);
    EXPECT_EQ(vocalith::isMultilingual(facts.variant), facts.config.vocabulary != VocabularyLayout::englishOnly);
}

INSTANTIATE_TEST_SUITE_P(Layouts, WhisperVocabularyLayoutTest, ::testing::ValuesIn(layouts),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace velmora::tools::testing
