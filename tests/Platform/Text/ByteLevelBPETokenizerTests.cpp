/*
 * Compares the byte-level BPE tokenizer with a slow reference implementation and checks its
 * decoding, token lookup, pre-token splitting and use from several threads. The tests share one
 * tokenizer, built on first use from generated JSON, and most share the table from encodeCases.
 * Each row holds a text and its hand-split pieces: the tokenizer gets the text, the reference gets
 * the pieces, and their ids must agree, so a mistake in splitting or in merging shows up.
 */
#include "Platform/Text/ByteLevelBPETokenizer.hpp"
#include "Platform/Text/GPT2PreTokenizer.hpp"
#include "Platform/Text/TokenizerFileReader.hpp"
#include "tools/WhisperTokenizerFiles.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace platform {
namespace {

using velmora::tools::WhisperTokenizerFiles::byteCharacter;
using velmora::tools::WhisperTokenizerFiles::tokenizerJSON;

// Generated once and kept for the whole run, since both the shared tokenizer and each ReferenceBPE
// are built from it.
const std::string& whisperTokenizerJSON()
{
    static const std::string text = tokenizerJSON();
    return text;
}

// The language makes the first call initialise this static exactly once, even when several threads
// arrive together.
const ByteLevelBPETokenizer& whisperTokenizer()
{
    static const ByteLevelBPETokenizer tokenizer = TokenizerFileReader::parse(whisperTokenizerJSON(), "{}");
    return tokenizer;
}

// The textbook algorithm, kept deliberately plain: map bytes to characters,
// then repeatedly merge the leftmost occurrence of the best-ranked pair.
class ReferenceBPE {
public:
    explicit ReferenceBPE(const std::string& tokenizerText)
    {
        const auto tokenizer = nlohmann::json::parse(tokenizerText);
        for (const auto& [token, id] : tokenizer["model"]["vocab"].items()) vocab_[token] = id.get<std::int64_t>();
        // A rule's rank is its place in the list, and a lower rank merges earlier.
        int rank = 0;
        for (const auto& rule : tokenizer["model"]["merges"]) {
            const auto text = rule.get<std::string>();
            const auto space = text.find(' ');
            // emplace leaves an existing entry alone, so a repeated rule keeps its first rank. The
            // counter still advances, which leaves the ranks of later rules equal to their places
            // in the list.
            ranks_.emplace(std::make_pair(text.substr(0, space), text.substr(space + 1)), rank++);
        }
        for (const auto& added : tokenizer["added_tokens"]) added_[added["content"].get<std::string>()] = added["id"].get<std::int64_t>();
    }

    // A piece is either an added token's text or one pre-token.
    std::vector<std::int64_t> encode(const std::vector<std::string>& pieces) const
    {
        std::vector<std::int64_t> ids;
        for (const auto& piece : pieces) {
            // Added tokens are matched whole, before any bytes are mapped, so their text never
            // goes through the merges.
            if (added_.contains(piece)) {
                ids.push_back(added_.at(piece));
                continue;
            }
            std::vector<std::string> symbols;
            // The bytes are taken as unsigned char, since a signed char would turn values from
            // 0x80 up into negative numbers.
            for (unsigned char byte : piece) symbols.push_back(byteCharacter(byte));
            while (symbols.size() > 1) {
                // The largest int doubles as the mark for "no rule found", which ends the loop
                // below.
                int bestRank = std::numeric_limits<int>::max();
                std::size_t best = 0;
                for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
                    const auto found = ranks_.find({symbols[i], symbols[i + 1]});
                    // The strict comparison keeps the leftmost of equal pairs: in "aaa" the pair
                    // at 0 wins over the same pair at 1, giving [aa, a].
                    if (found != ranks_.end() && found->second < bestRank) {
                        bestRank = found->second;
                        best = i;
                    }
                }
                if (bestRank == std::numeric_limits<int>::max()) break;
                // The right-hand symbol is joined to the left and then removed, so [h, e, l] with
                // best 0 becomes [he, l]. Every merge rescans the whole piece, which makes this
                // quadratic and fit for short pieces only.
                symbols[best] += symbols[best + 1];
                symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(best) + 1);
            }
            // at() throws if a merged symbol has no id, so an inconsistent vocabulary fails the
            // test instead of adding a made-up id.
            for (const auto& symbol : symbols) ids.push_back(vocab_.at(symbol));
        }
        return ids;
    }

private:
    std::map<std::string, std::int64_t> vocab_;
    std::map<std::pair<std::string, std::string>, int> ranks_;
    std::map<std::string, std::int64_t> added_;
};

struct EncodeCase {
    std::string label;
    std::string text;
    // Added-token texts and the pre-tokens of the text between them, worked out by hand.
    std::vector<std::string> pieces;
    // False keeps the row out of the round trip: invalid bytes decode to U+FFFD, not to
    // themselves.
    bool validUTF8 = true;
};

const std::vector<EncodeCase>& encodeCases()
{
    // One space joins the run after it, so "a   b" splits into "a", two spaces, and " b". A tab
    // never joins a word, which leaves "\t " and "\t" before "end". Contractions match in lower
    // case only and even at the start, so "'sup" gives "'s" and "up", while in " 've" the space
    // takes the apostrophe first.
    static const std::vector<EncodeCase> cases = {
        {"english", "Hello world", {"Hello", " world"}},
        {"russian", "Привет, мир!", {"Привет", ",", " мир", "!"}},
        {"digits", "In 2024 we had 3,500 people", {"In", " 2024", " we", " had", " 3", ",", "500", " people"}},
        {"contractions", "I'm sure they'll say it's John's", {"I", "'m", " sure", " they", "'ll", " say", " it", "'s", " John", "'s"}},
        {"upper-case contraction", "DON'T", {"DON", "'", "T"}},
        {"contraction at start", "'sup 've", {"'s", "up", " '", "ve"}},
        {"several spaces", "a   b", {"a", "  ", " b"}},
        {"new lines", "line one\nline two\n\n", {"line", " one", "\n", "line", " two", "\n\n"}},
        {"tabs", "tab\there\t \tend", {"tab", "\t", "here", "\t ", "\t", "end"}},
        {"trailing spaces", "Trailing spaces   ", {"Trailing", " spaces", "   "}},
        {"no-break space", "a\u00a0b", {"a", "\u00a0", "b"}},
        {"emoji", "I love 😀🎉 so much", {"I", " love", " 😀🎉", " so", " much"}},
        {"other 4-byte characters", "𝔘𝔫 𠀀", {"𝔘𝔫", " 𠀀"}},
        {"precomposed accents", "naïve café", {"naïve", " café"}},
        {"combining mark", "cafe\u0301 ok", {"cafe", "\u0301", " ok"}},
        {"cjk", "日本語のテキスト", {"日本語のテキスト"}},
        {"overlapping equal pairs", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}},
        {"letters and digits", "abc123def", {"abc", "123", "def"}},
        {"punctuation run", "Wait...!? no", {"Wait", "...!?", " no"}},
        {"added tokens", "<|startoftranscript|><|en|> hello<|0.00|>", {"<|startoftranscript|>", "<|en|>", " hello", "<|0.00|>"}},
        {"added token inside a word", "sub<|en|>title", {"sub", "<|en|>", "title"}},
        {"invalid utf-8", "\xff\xfe abc \xc3", {"\xff\xfe", " abc", " \xc3"}, false},
        {"empty", "", {}},
    };
    return cases;
}

TEST(ByteLevelBPETokenizerTest, EncodesAsTheReferenceAlgorithm)
{
    const ReferenceBPE reference(whisperTokenizerJSON());
    for (const auto& testCase : encodeCases()) {
        EXPECT_EQ(whisperTokenizer().encode(testCase.text), reference.encode(testCase.pieces)) << testCase.label;
    }
}

TEST(ByteLevelBPETokenizerTest, DecodesWhatItEncoded)
{
    for (const auto& testCase : encodeCases()) {
        if (!testCase.validUTF8) continue;
        EXPECT_EQ(whisperTokenizer().decode(whisperTokenizer().encode(testCase.text)), testCase.text) << testCase.label;
    }
}

TEST(GPT2PreTokenizerTest, SplitsLikeThePattern)
{
    for (const auto& testCase : encodeCases()) {
        // The splitter knows nothing of added tokens, so rows that contain them have pieces it
        // could not produce.
        if (testCase.text.find("<|") != std::string::npos) continue;
        const auto pieces = GPT2PreTokenizer::split(testCase.text);
        EXPECT_EQ(std::vector<std::string>(pieces.begin(), pieces.end()), testCase.pieces) << testCase.label;
    }
}

TEST(ByteLevelBPETokenizerTest, InvalidBytesDecodeToOneReplacementPerMaximalSubpart)
{
    // 0xFF and 0xFE can never begin a character, so each gets its own replacement. 0xC3 opens a
    // two-byte character that the text ends before completing, which makes one more.
    const auto ids = whisperTokenizer().encode("\xff\xfe abc \xc3");
    EXPECT_EQ(whisperTokenizer().decode(ids), "\uFFFD\uFFFD abc \uFFFD");
}

TEST(ByteLevelBPETokenizerTest, DecodeSkipsUnknownIdsAndKeepsSpecialTokens)
{
    const auto& tokenizer = whisperTokenizer();
    const auto hello = tokenizer.encode(" hello");
    // Just 50258 in this list has a token. The others are negative or far too large, so an
    // unchecked index into a table would read outside it.
    std::vector<std::int64_t> ids = {-1, 50258, std::numeric_limits<std::int64_t>::max(), 1'000'000'000};
    ids.insert(ids.end(), hello.begin(), hello.end());
    ids.push_back(50364);
    EXPECT_EQ(tokenizer.decode(ids), "<|startoftranscript|> hello<|0.00|>");
}

TEST(ByteLevelBPETokenizerTest, LooksUpAddedTokensAndVocabulary)
{
    const auto& tokenizer = whisperTokenizer();
    EXPECT_EQ(tokenizer.tokenToId("<|endoftext|>"), 50257);
    // Lookup uses the vocabulary's spelling, where the space byte is written "Ġ"; the text " " has
    // to go through encode.
    EXPECT_EQ(tokenizer.tokenToId("Ġ"), tokenizer.encode(" ").front());
    EXPECT_EQ(tokenizer.idToToken(tokenizer.encode(" the").front()), "Ġthe");
    EXPECT_EQ(tokenizer.idToToken(50364), "<|0.00|>");
    EXPECT_EQ(tokenizer.tokenToId("no such token"), std::nullopt);
    EXPECT_EQ(tokenizer.idToToken(-5), std::nullopt);
    EXPECT_EQ(tokenizer.idToToken(60000), std::nullopt);
}

// A run of letters with no break is one pre-token: the merge loop must stay
// near-linear and exact on it.
TEST(ByteLevelBPETokenizerTest, EncodesALongRunOfLettersExactly)
{
    std::string run;
    // Steps of 7 visit all 26 letters before repeating, and i / 26 shifts each block by one: i = 0
    // gives 'a', i = 1 gives 'h', i = 26 gives 'b'. The run therefore does not repeat every 26
    // letters.
    for (int i = 0; run.size() < 1'000'000; ++i) run += static_cast<char>('a' + (i * 7 + i / 26) % 26);
    const auto ids = whisperTokenizer().encode(run);
    EXPECT_EQ(whisperTokenizer().decode(ids), run);
    const ReferenceBPE reference(whisperTokenizerJSON());
    // The quadratic reference would take too long on a million letters, so it checks the first
    // thousand; the whole run is checked by decoding it.
    const std::string head = run.substr(0, 1000);
    EXPECT_EQ(whisperTokenizer().encode(head), reference.encode({head}));
}

// Encoding keeps per-thread scratch buffers; threads must not see each other's.
TEST(ByteLevelBPETokenizerTest, EncodesTheSameOnSeveralThreadsAtOnce)
{
    std::vector<std::string> texts;
    for (const auto& testCase : encodeCases()) texts.push_back(testCase.text);
    std::vector<std::vector<std::int64_t>> expected;
    // The expected ids are computed on this thread before the others start, so they come from
    // undisturbed calls.
    for (const auto& text : texts) expected.push_back(whisperTokenizer().encode(text));
    // Sized in advance so that the vector never reallocates while threads hold references to its
    // elements.
    std::vector<std::vector<std::vector<std::int64_t>>> results(4);
    {
        // The threads join when this vector leaves its scope, so the results are complete before
        // they are read below. Each thread appends only to its own element, so no lock is needed.
        std::vector<std::jthread> threads;
        for (auto& result : results) {
            threads.emplace_back([&] {
                for (int round = 0; round < 20; ++round) {
                    for (const auto& text : texts) result.push_back(whisperTokenizer().encode(text));
                }
            });
        }
    }
    for (const auto& result : results) {
        ASSERT_EQ(result.size(), 20 * texts.size());
        // Every round encodes the texts in the same order, so the remainder leads from a result
        // back to its text.
        for (std::size_t index = 0; index < result.size(); ++index) EXPECT_EQ(result[index], expected[index % texts.size()]);
    }
}

} // namespace
} // namespace platform
