/*
 * Checks the tokenizer.json and tokenizer_config.json of a generated tiny model against ids,
 * counts and names written out here. The suite setup parses both files once and flattens the
 * vocabulary and the added tokens into one map from text to id, which the tests then only read, so
 * they can run in any order. Lookups go through id(), which gives no value for an unknown text, so
 * a test can also require that a text is absent.
 */
#include "ToolsTestSupport.hpp"

#include "tools/WhisperTokenizerFiles.hpp"

#include <nlohmann/json.hpp>

#include <set>
#include <unordered_map>

namespace velmora::tools::testing {
namespace {

using nlohmann::json;

class WhisperTokenizerFilesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const auto& root = generatedTinyModel(ComputePrecision::float32).folder.path();
        tokenizer_ = new json(json::parse(readFile(root / "tokenizer.json")));
        config_ = new json(json::parse(readFile(root / "tokenizer_config.json")));
        ids_ = new std::unordered_map<std::string, int>();
        // emplace keeps the first entry for a text: an added token that repeats a vocabulary text
        // would not replace the vocabulary's id.
        for (const auto& [text, id] : (*tokenizer_)["model"]["vocab"].items()) ids_->emplace(text, id.get<int>());
        for (const auto& token : (*tokenizer_)["added_tokens"]) ids_->emplace(token["content"].get<std::string>(), token["id"].get<int>());
    }
    static void TearDownTestSuite()
    {
        delete tokenizer_;
        delete config_;
        delete ids_;
    }

    static std::optional<int> id(const std::string& text)
    {
        // operator[] would insert 0 for an unknown text, which is the real id of "!".
        const auto it = ids_->find(text);
        if (it == ids_->end()) return std::nullopt;
        return it->second;
    }

    // Set by SetUpTestSuite and deleted by TearDownTestSuite; id() and the tests dereference these
    // pointers unchecked, so they are usable only in between.
    static json* tokenizer_;
    static json* config_;
    static std::unordered_map<std::string, int>* ids_;
};

json* WhisperTokenizerFilesTest::tokenizer_ = nullptr;
json* WhisperTokenizerFilesTest::config_ = nullptr;
std::unordered_map<std::string, int>* WhisperTokenizerFilesTest::ids_ = nullptr;

// Every token text the engine resolves sits at Whisper's multilingual id.
TEST_F(WhisperTokenizerFilesTest, SpecialTokensSitAtWhisperIds)
{
    // Time tokens lie 0.02 s apart: "<|1.00|>" is 50 steps after "<|0.00|>", 50364 + 50 = 50414,
    // and "<|30.00|>" is 1500 steps after it, 51864.
    const std::pair<const char*, int> cases[] = {
        {"<|endoftext|>", 50257},   {"<|startoftranscript|>", 50258}, {"<|en|>", 50259},       {"<|zh|>", 50260},
        {"<|ru|>", 50263},          {"<|ja|>", 50266},                {"<|haw|>", 50352},      {"<|jw|>", 50356},
        {"<|su|>", 50357},          {"<|translate|>", 50358},         {"<|transcribe|>", 50359}, {"<|startoflm|>", 50360},
        {"<|startofprev|>", 50361}, {"<|nocaptions|>", 50362},        {"<|notimestamps|>", 50363}, {"<|0.00|>", 50364},
        {"<|0.02|>", 50365},        {"<|1.00|>", 50414},              {"<|29.98|>", 51863},    {"<|30.00|>", 51864},
        {"Ġ", 220},                 {"!", 0},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(id(text), expected);
    }
    // Texts absent from this vocabulary, for which the engine falls back to fixed ids.
    EXPECT_EQ(id("<|nospeech|>"), std::nullopt);
    EXPECT_EQ(id("<|yue|>"), std::nullopt);
    EXPECT_EQ(id(" "), std::nullopt);
}

TEST_F(WhisperTokenizerFilesTest, AddedTokensAreSpecialAndContiguous)
{
    const json& added = (*tokenizer_)["added_tokens"];
    // 1608 entries, ids 50257 to 51864: 2 tokens before the languages, 99 languages, 6 task and
    // marker tokens, and 1501 time tokens.
    ASSERT_EQ(added.size(), 51865u - 50257u);
    for (std::size_t i = 0; i < added.size(); ++i) {
        EXPECT_EQ(added[i]["id"], 50257 + static_cast<int>(i));
        EXPECT_EQ(added[i]["special"], true);
    }
    // The set drops repeated codes, so a count of 99 also proves them distinct.
    const std::set<std::string> codes(WhisperTokenizerFiles::languageCodes().begin(), WhisperTokenizerFiles::languageCodes().end());
    EXPECT_EQ(codes.size(), 99u);
}

TEST_F(WhisperTokenizerFilesTest, VocabularyIsAConsistentByteLevelBPE)
{
    const json& model = (*tokenizer_)["model"];
    EXPECT_EQ(model["type"], "BPE");
    EXPECT_EQ((*tokenizer_)["pre_tokenizer"]["type"], "ByteLevel");
    EXPECT_EQ((*tokenizer_)["decoder"]["type"], "ByteLevel");
    const json& vocab = model["vocab"];
    ASSERT_EQ(vocab.size(), 50257u);
    // With exactly 50257 entries, ids in range and none repeated, every id below 50257 is taken.
    std::vector<bool> seen(50257, false);
    for (const auto& [text, value] : vocab.items()) {
        const int tokenId = value.get<int>();
        // Must stop the test on failure, since the id indexes seen next.
        ASSERT_TRUE(tokenId >= 0 && tokenId < 50257) << text;
        EXPECT_FALSE(seen[static_cast<std::size_t>(tokenId)]) << "id used twice: " << tokenId;
        seen[static_cast<std::size_t>(tokenId)] = true;
    }
    for (int b = 0; b < 256; ++b) {
        const auto byteId = id(WhisperTokenizerFiles::byteCharacter(static_cast<unsigned char>(b)));
        ASSERT_TRUE(byteId.has_value()) << "byte " << b;
        EXPECT_LT(*byteId, 256);
    }
    // Every merge joins two tokens into a third, each merge once.
    const json& merges = model["merges"];
    // The 256 single-byte tokens plus one new token per merge give the 50257 entries.
    EXPECT_EQ(merges.size(), 50257u - 256u);
    std::set<std::string> distinct;
    for (const auto& merge : merges) {
        const std::string text = merge.get<std::string>();
        const std::size_t space = text.find(' ');
        ASSERT_NE(space, std::string::npos) << text;
        const std::string left = text.substr(0, space), right = text.substr(space + 1);
        // Each optional is tested for presence, not for its number, so a token with id 0 counts as
        // found.
        EXPECT_TRUE(id(left) && id(right) && id(left + right)) << text;
        EXPECT_TRUE(distinct.insert(text).second) << text;
    }
}

TEST_F(WhisperTokenizerFilesTest, FrequentWordsAreWholeTokens)
{
    auto byteLevel = [](const std::string& text) {
        std::string out;
        // Reading each char as unsigned keeps the UTF-8 bytes of the Cyrillic words in 128 to 255.
        for (unsigned char ch : text) out += WhisperTokenizerFiles::byteCharacter(ch);
        return out;
    };
    for (const char* word : {" the", " hello", " world", "the", " привет", " спасибо"}) {
        SCOPED_TRACE(word);
        const auto tokenId = id(byteLevel(word));
        ASSERT_TRUE(tokenId.has_value());
        // Ids below 256 are single bytes, so a larger id means the word was merged into one token.
        EXPECT_GE(*tokenId, 256);
        EXPECT_LT(*tokenId, 50257);
    }
}

TEST_F(WhisperTokenizerFilesTest, ConfigNamesTheEndOfTextToken)
{
    EXPECT_EQ((*config_)["eos_token"], "<|endoftext|>");
    EXPECT_EQ((*config_)["bos_token"], "<|endoftext|>");
    EXPECT_EQ((*config_)["tokenizer_class"], "WhisperTokenizer");
}

} // namespace
} // namespace velmora::tools::testing
