#include "Vocalith/WhisperTokenizerWrapper.hpp"

#include "TokenizerFixtures.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vocalith {
namespace {

using testing::addedToken;
using testing::byteTokenizer;
using testing::whisperTokenizer;
using testing::wrap;
using Ids = std::vector<std::int64_t>;

// The ids of each piece encoded on its own, and all of them in a row.
struct Pieces {
    std::vector<Ids> groups;
    Ids all;
};

Pieces encodePieces(const std::vector<std::string>& pieces)
{
    Pieces result;
    for (const auto& piece : pieces) {
        result.groups.push_back(whisperTokenizer().encode(piece));
        result.all.insert(result.all.end(), result.groups.back().begin(), result.groups.back().end());
    }
    return result;
}

TEST(WhisperTokenizerWrapperTest, ResolvesSpecialTokensByTheirTexts)
{
    const SpecialTokens expected{.endToken = 50257,
                                 .englishToken = 50259,
                                 .noSpeechToken = 50362,
                                 .noTimestampsToken = 50363,
                                 .specialTokenBegin = 50257,
                                 .startOfPreviousToken = 50361,
                                 .startOfTranscriptToken = 50258,
                                 .timeTokenBegin = 50364,
                                 .transcribeToken = 50359,
                                 .translateToken = 50358,
                                 .whitespaceToken = 220};
    EXPECT_EQ(whisperTokenizer().specialTokens(), expected);
    // large-v3 has one more language and spells "<|nospeech|>": every id after the languages moves by one.
    const auto largeV3 = wrap(testing::generatedTokenizerJSON(velmora::tools::VocabularyLayout::largeV3));
    EXPECT_EQ(largeV3->specialTokens().noSpeechToken, 50363);
    EXPECT_EQ(largeV3->specialTokens().timeTokenBegin, 50365);
    EXPECT_EQ(largeV3->allLanguageTokens().size(), 100U);
}

TEST(WhisperTokenizerWrapperTest, CollectsTheLanguageTokens)
{
    const auto& languages = whisperTokenizer().allLanguageTokens();
    EXPECT_EQ(languages.size(), 99U);
    EXPECT_EQ(*languages.begin(), 50259);
    EXPECT_EQ(*languages.rbegin(), 50357);
}

TEST(WhisperTokenizerWrapperTest, FallsBackToFixedIdsForMissingTokens)
{
    const auto bare = wrap(byteTokenizer().dump());
    EXPECT_EQ(bare->specialTokens(), SpecialTokens{});
    EXPECT_EQ(bare->specialTokens().specialTokenBegin, 50257);
    EXPECT_EQ(bare->specialTokens().whitespaceToken, 220);
    EXPECT_TRUE(bare->allLanguageTokens().empty());
}

TEST(WhisperTokenizerWrapperTest, KeepsOnlyLanguageTokensAfterTheSpecialBegin)
{
    const auto tokenizer = wrap(
        byteTokenizer({addedToken(290, "<|en|>"), addedToken(300, "<|endoftext|>"), addedToken(301, "<|ru|>"), addedToken(302, "<|xx|>")})
            .dump());
    EXPECT_EQ(tokenizer->specialTokens().endToken, 300);
    EXPECT_EQ(tokenizer->specialTokens().englishToken, 290);
    EXPECT_EQ(tokenizer->allLanguageTokens(), (std::set<std::int64_t>{301}));
}

TEST(WhisperTokenizerWrapperTest, PassesLookupsAndDecodingThrough)
{
    const auto& tokenizer = whisperTokenizer();
    EXPECT_EQ(tokenizer.convertTokenToId("<|transcribe|>"), 50359);
    EXPECT_EQ(tokenizer.convertIdToToken(50364), "<|0.00|>");
    EXPECT_EQ(tokenizer.convertTokenToId("<|nospeech|>"), std::nullopt);
    Ids ids = {50258, 50259, 50359};
    const Ids text = tokenizer.encode(" Привет, world");
    ids.insert(ids.end(), text.begin(), text.end());
    ids.push_back(50364 + 50);
    EXPECT_EQ(tokenizer.decode(ids), "<|startoftranscript|><|en|><|transcribe|> Привет, world<|1.00|>");
}

TEST(WhisperTokenizerWrapperTest, SplitsNothingIntoNothing) { EXPECT_EQ(whisperTokenizer().splitToWordTokens({}), WordTokens{}); }

TEST(WhisperTokenizerWrapperTest, GroupsSpacedTextIntoWordsAndPunctuation)
{
    const auto pieces = encodePieces({" Hello", ",", " world", ".", " subtitles", "!"});
    const auto words = whisperTokenizer().splitToWordTokens(pieces.all);
    EXPECT_EQ(words.words, (std::vector<std::string>{" Hello", ",", " world", ".", " subtitles", "!"}));
    EXPECT_EQ(words.wordTokens, pieces.groups);
    // " subtitles" takes several ids: the later sub-words join the first.
    EXPECT_GT(pieces.groups[4].size(), 1U);
}

// Tokens of several marks or a mark with a letter join the word before
// them; a lone mark stands alone; a tab is neither a space nor a mark.
TEST(WhisperTokenizerWrapperTest, OnlyASinglePunctuationMarkStandsAlone)
{
    auto json = byteTokenizer();
    json["model"]["vocab"]["'t"] = 256;
    json["model"]["vocab"][".."] = 257;
    json["model"]["vocab"]["..."] = 258;
    json["model"]["merges"] = {"' t", ". .", ".. ."};
    const auto tokenizer = wrap(json.dump());
    const auto words = tokenizer->splitToWordTokens(tokenizer->encode(" don't wait... ok\tgo!"));
    EXPECT_EQ(words.words, (std::vector<std::string>{" don't", " wait...", " ok\tgo", "!"}));
    EXPECT_EQ(words.wordTokens[0], (Ids{' ', 'd', 'o', 'n', 256}));
}

TEST(WhisperTokenizerWrapperTest, SpecialAndTimeTokensStartWords)
{
    const auto hello = whisperTokenizer().encode(" hello");
    const auto ok = whisperTokenizer().encode("ok");
    Ids ids = {50258};
    ids.insert(ids.end(), hello.begin(), hello.end());
    ids.push_back(50364);
    ids.insert(ids.end(), ok.begin(), ok.end());
    const auto words = whisperTokenizer().splitToWordTokens(ids);
    // A sub-word without a leading space joins the time token before it.
    EXPECT_EQ(words.words, (std::vector<std::string>{"<|startoftranscript|>", " hello", "<|0.00|>ok"}));
    ASSERT_EQ(words.wordTokens.size(), 3U);
    EXPECT_EQ(words.wordTokens[2].front(), 50364);
}

TEST(WhisperTokenizerWrapperTest, GroupsUnspacedScriptsByCharacter)
{
    const struct {
        std::string text;
        std::vector<std::string> words;
    } cases[] = {
        {"你好世界", {"你", "好", "世", "界"}},
        {"こんにちは", {"こ", "ん", "に", "ち", "は"}},
        // Spaces neither join nor split under this rule: " 世" is one piece of its own.
        {"你好 世界", {"你", "好", " ", "世", "界"}},
    };
    for (const auto& testCase : cases) {
        const auto words = whisperTokenizer().splitToWordTokens(whisperTokenizer().encode(testCase.text));
        EXPECT_EQ(words.words, testCase.words) << testCase.text;
        EXPECT_EQ(whisperTokenizer().decode(std::vector<std::int64_t>(words.wordTokens.front())), testCase.words.front());
    }
}

TEST(WhisperTokenizerWrapperTest, JoinsACharacterSplitOverTwoIds)
{
    // "😀" is F0 9F 98 80; ids 400 and 401 hold its two halves.
    using velmora::tools::WhisperTokenizerFiles::byteCharacter;
    auto json = byteTokenizer();
    const std::string firstHalf = byteCharacter(0xF0) + byteCharacter(0x9F);
    const std::string secondHalf = byteCharacter(0x98) + byteCharacter(0x80);
    json["model"]["vocab"][firstHalf] = 400;
    json["model"]["vocab"][secondHalf] = 401;
    json["model"]["merges"] = {byteCharacter(0xF0) + " " + byteCharacter(0x9F), byteCharacter(0x98) + " " + byteCharacter(0x80)};
    const auto tokenizer = wrap(json.dump());
    ASSERT_EQ(tokenizer->encode("😀"), (Ids{400, 401}));
    EXPECT_EQ(tokenizer->decode({400}), "\uFFFD");
    EXPECT_EQ(tokenizer->decode({401}), "\uFFFD\uFFFD");
    EXPECT_EQ(tokenizer->splitToWordTokens({'a', ' ', 400, 401, '!'}), (WordTokens{{"a", " 😀", "!"}, {{'a'}, {' ', 400, 401}, {'!'}}}));
}

// Ill-formed bytes that no later id completes stay in the words: a lone
// continuation byte after a cut sequence, and a combining mark (one character
// with its base, but its own code point) before an invalid byte. Counting
// places in user-perceived characters would push the last place past the end
// of the whole text there.
TEST(WhisperTokenizerWrapperTest, KeepsEveryIdAroundIllFormedBytes)
{
    const auto tokenizer = wrap(byteTokenizer().dump());
    const Ids cut = {0xE2, 0x82};
    EXPECT_EQ(tokenizer->decode(cut), "\uFFFD");
    EXPECT_EQ(tokenizer->splitToWordTokens(cut), (WordTokens{{"\uFFFD\uFFFD"}, {{0xE2, 0x82}}}));
    const Ids combining = {'e', 0xCC, 0x81, 0xFF};
    EXPECT_EQ(tokenizer->splitToWordTokens(combining), (WordTokens{{"e\u0301\uFFFD"}, {combining}}));
}

} // namespace
} // namespace vocalith
