/*
 * Checks how a tokenizer is built from its two JSON files, how it then encodes and decodes, and
 * which files are refused. Most tests start from the document made by smallTokenizer, change one
 * thing in it and pass its text to TokenizerFileReader::parse; the tests of missing, oversized or
 * special files go through read and a temporary folder. Refusals are judged by the error's kind,
 * file and problem text. Memory use is measured in a forked child, so that earlier tests do not
 * affect the figure.
 */
#include "Platform/Foundation/CancellationError.hpp"
#include "Platform/Text/LossyUTF8.hpp"
#include "Platform/Text/TokenizerFileError.hpp"
#include "Platform/Text/TokenizerFileReader.hpp"
#include "tests/Support/PipeWatchdog.hpp"
#include "tests/Support/TemporaryFolder.hpp"
#include "tools/WhisperTokenizerFiles.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <stop_token>
#include <string>
#include <tuple>
#include <vector>

namespace platform {
namespace {

using nlohmann::json;
using velmora::tools::WhisperTokenizerFiles::byteCharacter;

// The matching flags all start as false, so a test that needs one turns on just that one in the
// returned object.
json addedToken(std::int64_t id, const std::string& content, bool special = true)
{
    return {{"id", id},        {"content", content},  {"single_word", false}, {"lstrip", false},
            {"rstrip", false}, {"normalized", false}, {"special", special}};
}

// Ids 0-255 are the byte characters in byte order, so a byte's id is its
// value; 256 "he", 257 "ll", 258 "hell", 259 "Ġw"; added tokens from 300.
json smallTokenizer()
{
    json vocab = json::object();
    for (int byte = 0; byte < 256; ++byte) vocab[byteCharacter(static_cast<unsigned char>(byte))] = byte;
    vocab["he"] = 256;
    vocab["ll"] = 257;
    vocab["hell"] = 258;
    // "Ġ" is how the vocabulary writes the space byte, so this token is the text " w".
    vocab["Ġw"] = 259;
    // The same object serves as pre-tokenizer, post-processor and decoder below, so it carries the
    // options of all three uses.
    const json byteLevel = {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"trim_offsets", true}, {"use_regex", true}};
    // A rule's place in "merges" is its rank. "hello" first joins h and e, then l and l, then he
    // and ll, which leaves hell (258) and o.
    return {{"version", "1.0"},
            {"truncation", nullptr},
            {"padding", nullptr},
            {"added_tokens",
             {addedToken(300, "<|endoftext|>"), addedToken(301, "<|startoftranscript|>"), addedToken(302, "<|notimestamps|>"),
              addedToken(303, "<|0.00|>", false)}},
            {"normalizer", nullptr},
            {"pre_tokenizer", byteLevel},
            {"post_processor", byteLevel},
            {"decoder", byteLevel},
            {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", {"h e", "l l", "he ll", "Ġ w"}}}}};
}

// Goes through text on purpose, so the reader's own parsing is exercised too; the second argument
// is an empty configuration.
ByteLevelBPETokenizer build(const json& tokenizer) { return TokenizerFileReader::parse(tokenizer.dump(), "{}"); }

// "hello" is [hell, o]; " well" is [Ġw, e, ll]: "l l" outranks "Ġ w".
const std::vector<std::int64_t> helloWell = {258, 'o', 259, 'e', 257};

TEST(TokenizerFileReaderTest, ReadsMergesInBothSpellings)
{
    json arrays = smallTokenizer();
    // json::array is spelled out because a braced list of pairs that begin with strings would
    // become an object, {"h": "e", ...}, instead of a list of two-item arrays.
    arrays["model"]["merges"] = json::array({{"h", "e"}, {"l", "l"}, {"he", "ll"}, {"Ġ", "w"}});
    EXPECT_EQ(build(smallTokenizer()).encode("hello well"), helloWell);
    EXPECT_EQ(build(arrays).encode("hello well"), helloWell);
}

TEST(TokenizerFileReaderTest, TemplateProcessingWrapsTheText)
{
    // The "Sequence" item marks where the encoded text goes, and the ids of the special tokens
    // around it come from "special_tokens". The double braces make an object of one pair; single
    // braces would make an array.
    const json templateProcessing = {
        {"type", "TemplateProcessing"},
        {"single",
         {{{"SpecialToken", {{"id", "<|startoftranscript|>"}, {"type_id", 0}}}},
          {{"SpecialToken", {{"id", "<|notimestamps|>"}, {"type_id", 0}}}},
          {{"Sequence", {{"id", "A"}, {"type_id", 0}}}},
          {{"SpecialToken", {{"id", "<|endoftext|>"}, {"type_id", 0}}}}}},
        {"pair", json::array()},
        {"special_tokens",
         {{"<|startoftranscript|>", {{"id", "<|startoftranscript|>"}, {"ids", {301}}, {"tokens", {"<|startoftranscript|>"}}}},
          {"<|notimestamps|>", {{"id", "<|notimestamps|>"}, {"ids", {302}}, {"tokens", {"<|notimestamps|>"}}}},
          {"<|endoftext|>", {{"id", "<|endoftext|>"}, {"ids", {300}}, {"tokens", {"<|endoftext|>"}}}}}}};
    // The two leading tokens, then hell and o, then the closing token.
    const std::vector<std::int64_t> wrapped = {301, 302, 258, 'o', 300};
    json plain = smallTokenizer();
    plain["post_processor"] = templateProcessing;
    json sequence = smallTokenizer();
    // A template inside a sequence of processors must have the same effect as one standing alone.
    sequence["post_processor"] = {{"type", "Sequence"}, {"processors", {{{"type", "ByteLevel"}}, templateProcessing}}};
    for (const json& tokenizer : {plain, sequence}) {
        const auto built = build(tokenizer);
        EXPECT_EQ(built.encode("hello"), wrapped);
        // Passing false leaves out the template's tokens and gives the ids of the text alone.
        EXPECT_EQ(built.encode("hello", false), (std::vector<std::int64_t>{258, 'o'}));
    }
}

TEST(TokenizerFileReaderTest, AddedTokenFlagsDecideWhatTheyMatch)
{
    json tokenizer = smallTokenizer();
    json lstrip = addedToken(304, "<mask>", false);
    lstrip["lstrip"] = true;
    json rstrip = addedToken(305, "<R>", false);
    rstrip["rstrip"] = true;
    json singleWord = addedToken(306, "[SW]", false);
    singleWord["single_word"] = true;
    tokenizer["added_tokens"].push_back(lstrip);
    tokenizer["added_tokens"].push_back(rstrip);
    tokenizer["added_tokens"].push_back(singleWord);
    const auto built = build(tokenizer);
    // Joins id lists, so that expected results can be built from the same tokenizer's encoding of
    // the text around the added token.
    const auto concat = [&](std::vector<std::vector<std::int64_t>> parts) {
        std::vector<std::int64_t> ids;
        for (const auto& part : parts) ids.insert(ids.end(), part.begin(), part.end());
        return ids;
    };
    // With lstrip the token takes both blanks before it, so "say" is encoded without them; the
    // blank after it still belongs to " now".
    EXPECT_EQ(built.encode("say  <mask> now"), concat({built.encode("say"), {304}, built.encode(" now")}));
    // With rstrip the blanks after the token go with it, so what follows is "b" and not "  b".
    EXPECT_EQ(built.encode("a<R>  b"), concat({built.encode("a"), {305}, built.encode("b")}));
    // Blanks on both sides make the token a word of its own, and since neither strip flag is set
    // they stay in the text.
    EXPECT_EQ(built.encode("x [SW] y"), concat({built.encode("x "), {306}, built.encode(" y")}));
    // Touching a letter, the single-word token is plain text: x, [, S, W, ].
    EXPECT_EQ(built.encode("x[SW]"), (std::vector<std::int64_t>{'x', '[', 'S', 'W', ']'}));
}

TEST(TokenizerFileReaderTest, NonSpecialTimeTokensDecodeAsTheirText)
{
    const auto built = build(smallTokenizer());
    EXPECT_EQ(built.tokenToId("<|0.00|>"), 303);
    // Token 303 is not special, yet it appears in the output as its own text, in its place between
    // "hello" and " w".
    EXPECT_EQ(built.decode({258, 'o', 303, 259}), "hello<|0.00|> w");
}

TEST(TokenizerFileReaderTest, PrefixSpaceOptionLeadsEachTextWithASpace)
{
    json tokenizer = smallTokenizer();
    // The option is set on a ByteLevel step inside a sequence, so the reader has to look into the
    // list to find it.
    tokenizer["pre_tokenizer"] = {{"type", "Sequence"}, {"pretokenizers", {{{"type", "ByteLevel"}, {"add_prefix_space", true}}}}};
    EXPECT_EQ(build(tokenizer).encode("well"), build(smallTokenizer()).encode(" well"));
}

// One way to break a good tokenizer: damage edits the document in place, and problem is a part of
// the message that the refusal must contain.
struct BadCase {
    std::string label;
    std::function<void(json&)> damage;
    std::string problem;
};

TEST(TokenizerFileReaderTest, RefusesBrokenTokenizersNamingTheFileAndTheProblem)
{
    // Apart from the fault it names, a row keeps the document acceptable, so the message can only
    // be about that fault. The ids are chosen to clash: 5 and 65 already belong to byte symbols,
    // the latter to "A". 1 << 20 is 1048576, the token limit itself, and
    // 18'000'000'000'000'000'000 does not fit in a signed 64-bit number.
    const std::vector<BadCase> cases = {
        {"no model", [](json& t) { t.erase("model"); }, "there is no \"model\""},
        {"other model", [](json& t) { t["model"]["type"] = "WordPiece"; }, "model type \"WordPiece\" is not supported"},
        {"no vocabulary", [](json& t) { t["model"].erase("vocab"); }, "no \"vocab\" object"},
        {"empty vocabulary",
         [](json& t) {
             t["model"]["vocab"] = json::object();
             // The merges go as well, since they would name symbols the empty vocabulary no longer
             // has and could be reported instead.
             t["model"]["merges"] = json::array();
         },
         "vocabulary is empty"},
        {"byte symbol missing",
         [](json& t) {
             t["model"]["vocab"].erase("Ġ");
             // Leaves out "Ġ w", which names the erased symbol and would be a second fault.
             t["model"]["merges"] = {"h e", "l l", "he ll"};
         },
         "lacks \"Ġ\", the symbol of byte 32"},
        {"unknown merge symbol", [](json& t) { t["model"]["merges"].push_back("q zz"); }, "names \"zz\""},
        {"merge result missing", [](json& t) { t["model"]["merges"].push_back("a b"); }, "makes \"ab\""},
        {"merge of three symbols", [](json& t) { t["model"]["merges"].push_back("a b c"); }, "not two symbols"},
        {"merge array of one", [](json& t) { t["model"]["merges"].push_back({"a"}); }, "neither"},
        {"duplicate id", [](json& t) { t["model"]["vocab"]["xyz"] = 5; }, "id 5 is given to both"},
        {"negative id", [](json& t) { t["model"]["vocab"]["xyz"] = -1; }, "outside"},
        {"id too large", [](json& t) { t["model"]["vocab"]["xyz"] = 1 << 20; }, "outside"},
        {"huge id", [](json& t) { t["model"]["vocab"]["xyz"] = 18'000'000'000'000'000'000ULL; }, "outside"},
        {"fractional id", [](json& t) { t["model"]["vocab"]["xyz"] = 1.5; }, "not an integer id"},
        {"added id clash", [](json& t) { t["added_tokens"].push_back(addedToken(65, "<x>")); }, "id 65 is given to both \"A\" and \"<x>\""},
        {"added twice", [](json& t) { t["added_tokens"].push_back(addedToken(310, "<|endoftext|>")); }, "listed twice"},
        {"added without id", [](json& t) { t["added_tokens"][0].erase("id"); }, "lacks"},
        {"normalizer",
         [](json& t) {
             t["normalizer"] = {{"type", "NFC"}};
         },
         "normalizer \"NFC\" is not supported"},
        {"no pre-tokenizer", [](json& t) { t["pre_tokenizer"] = nullptr; }, "\"ByteLevel\" one is required"},
        {"other pre-tokenizer",
         [](json& t) {
             t["pre_tokenizer"] = {{"type", "Whitespace"}};
         },
         "\"Whitespace\" is not supported"},
        {"other decoder",
         [](json& t) {
             t["decoder"] = {{"type", "WordPiece"}};
         },
         "decoder must be \"ByteLevel\""},
        {"suffix", [](json& t) { t["model"]["end_of_word_suffix"] = "</w>"; }, "\"end_of_word_suffix\" is not supported"},
        {"byte fallback", [](json& t) { t["model"]["byte_fallback"] = true; }, "\"byte_fallback\" is not supported"},
        {"unknown template token",
         [](json& t) {
             // The template names <s>, but the table that should give its ids is empty.
             t["post_processor"] = {
                 {"type", "TemplateProcessing"}, {"single", {{{"SpecialToken", {{"id", "<s>"}}}}}}, {"special_tokens", json::object()}};
         },
         "\"<s>\" has no ids"},
        {"template id unknown",
         [](json& t) {
             t["post_processor"] = {{"type", "TemplateProcessing"},
                                    {"single", {{{"SpecialToken", {{"id", "<s>"}}}}}},
                                    {"special_tokens", {{"<s>", {{"id", "<s>"}, {"ids", {999}}}}}}};
         },
         "unknown id 999"},
        {"not an object", [](json& t) { t = json::array(); }, "not a JSON object"},
        {"template too long",
         [](json& t) {
             const json item = {{"SpecialToken", {{"id", "<|endoftext|>"}}}};
             // json(count, value) makes an array of that many copies, here one item more than the
             // limit.
             t["post_processor"] = {{"type", "TemplateProcessing"},
                                    {"single", json(TokenizerFileReader::maximumTemplateLength + 1, item)},
                                    {"special_tokens", {{"<|endoftext|>", {{"id", "<|endoftext|>"}, {"ids", {300}}}}}}};
         },
         "template is longer than 64 items"},
        {"template token of too many ids",
         [](json& t) {
             // A single template item, so only the token's own list of ids is too long. Id 300
             // exists, which rules out a complaint about an unknown id.
             t["post_processor"] = {
                 {"type", "TemplateProcessing"},
                 {"single", {{{"SpecialToken", {{"id", "<s>"}}}}}},
                 {"special_tokens", {{"<s>", {{"id", "<s>"}, {"ids", json(TokenizerFileReader::maximumTemplateLength + 1, 300)}}}}}};
         },
         "\"<s>\" has more than 64 ids"},
        {"template of many tokens of many ids",
         [](json& t) {
             const json item = {{"SpecialToken", {{"id", "<s>"}}}};
             // Three items and 30 ids are each within the limit of 64, but the template expands to
             // 3 * 30 = 90 ids. The limit has to hold for the expanded length.
             t["post_processor"] = {{"type", "TemplateProcessing"},
                                    {"single", json(3, item)},
                                    {"special_tokens", {{"<s>", {{"id", "<s>"}, {"ids", json(30, 300)}}}}}};
         },
         "template is longer than 64 items"},
        {"more merges than any vocabulary",
         [](json& t) { t["model"]["merges"] = json(static_cast<std::size_t>(BPEModel::maximumTokenCount) + 1, "h e"); },
         "has more than 1048576 merges, the most supported"},
        {"many processors",
         [](json& t) {
             t["post_processor"] = {{"type", "Sequence"},
                                    {"processors", json(TokenizerFileReader::maximumTemplateLength + 1, {{"type", "ByteLevel"}})}};
         },
         "has more than 64 processors"},
        {"many template tokens",
         [](json& t) {
             json special = json::object();
             // Counting from 0 to 64 inclusive makes 65 entries, one too many, even though the
             // template uses just one of them.
             for (int i = 0; i <= 64; ++i) special[std::to_string(i)] = {{"ids", {300}}};
             t["post_processor"] = {
                 {"type", "TemplateProcessing"}, {"single", {{{"SpecialToken", {{"id", "1"}}}}}}, {"special_tokens", special}};
         },
         "name more than 64 tokens"},
        {"deep nesting",
         [](json& t) {
             json deep = json::array();
             // The empty array wrapped maximumNestingDepth times makes one array more than is
             // accepted below the root object.
             for (int level = 0; level < TokenizerFileReader::maximumNestingDepth; ++level) deep = json::array({deep});
             t["extra"] = deep;
         },
         "nested deeper than 32 levels"},
    };
    for (const auto& testCase : cases) {
        // Built afresh for each row, so that one row's damage does not carry over into the next.
        json tokenizer = smallTokenizer();
        testCase.damage(tokenizer);
        try {
            (void)TokenizerFileReader::parse(tokenizer.dump(), "{}", "/models/x/tokenizer.json");
            ADD_FAILURE() << testCase.label << ": accepted";
        } catch (const TokenizerFileError& error) {
            // These texts are all proper JSON with unacceptable content, which is "invalid"; text
            // that is not JSON at all is "malformed".
            EXPECT_EQ(error.kind(), TokenizerFileError::Case::invalid) << testCase.label;
            EXPECT_EQ(error.file(), "/models/x/tokenizer.json") << testCase.label;
            EXPECT_THAT(error.what(), ::testing::StartsWith("/models/x/tokenizer.json: ")) << testCase.label;
            // Only a part of the message is compared, so its wording around that part can change
            // without touching the table.
            EXPECT_THAT(error.problem(), ::testing::HasSubstr(testCase.problem)) << testCase.label << ": " << error.what();
        }
    }
}

// A message quotes the start of a value, never all of it: a 64 MB merge
// quoted whole cost 392 MB. Cut on a whole character, with the length.
TEST(TokenizerFileReaderTest, MessagesQuoteOnlyTheStartOfLongValues)
{
    constexpr std::size_t length = std::size_t{1} << 20;
    const std::string as(length, 'a');
    // One byte ahead, so that the cut falls inside a two-byte character.
    std::string key = "k";
    while (key.size() < length) key += "ключ";
    // A number of a million digits, which the last row makes ill-formed with ".x", so that the
    // text quoted in the JSON library's own message has to be shortened too.
    std::string digits;
    while (digits.size() < length) digits += "1234567890";
    // Damages a fresh tokenizer and returns its text, so each row holds a complete document.
    const auto damaged = [](const std::function<void(json&)>& damage) {
        json tokenizer = smallTokenizer();
        damage(tokenizer);
        return tokenizer.dump();
    };
    const struct {
        std::string label;
        std::string tokenizer;
        std::string start;
    } cases[] = {
        {"merge text", damaged([&](json& t) { t["model"]["merges"].push_back(as); }), "the merge \"aaaaaaaaaaaaaaaa"},
        {"merge list", damaged([&](json& t) {
             // Three symbols instead of two, so the rule is refused for its shape and the message
             // has to quote a list.
             t["model"]["merges"].push_back({as, as, as});
         }),
         "the merge [\"aaaaaaaaaaaaaaaa"},
        {"vocabulary key", damaged([&](json& t) { t["model"]["vocab"][key] = 1.5; }), "the vocabulary entry \"kключключключ"},
        {"added token", damaged([&](json& t) { t["added_tokens"].push_back(addedToken(-1, key)); }), "the added token \"kключключключ"},
        {"model type", damaged([&](json& t) { t["model"]["type"] = as; }), "the model type \"aaaaaaaaaaaaaaaa"},
        {"normalizer", damaged([&](json& t) {
             t["normalizer"] = {{"type", as}};
         }),
         "the normalizer \"aaaaaaaaaaaaaaaa"},
        {"template item", damaged([&](json& t) {
             t["post_processor"] = {{"type", "TemplateProcessing"}, {"single", {as}}};
         }),
         "the template item \"aaaaaaaaaaaaaaaa"},
        {"template token", damaged([&](json& t) {
             t["post_processor"] = {
                 {"type", "TemplateProcessing"}, {"single", {{{"SpecialToken", {{"id", key}}}}}}, {"special_tokens", json::object()}};
         }),
         "the template token \"kключключключ"},
        {"number", "{\"extra\": " + digits + ".x}", "last read: '1234567890123456"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.label);
        try {
            (void)TokenizerFileReader::parse(testCase.tokenizer, "{}");
            ADD_FAILURE() << "accepted";
        } catch (const TokenizerFileError& error) {
            const std::string problem = error.problem();
            // The quoted values are about a million bytes long, so a message under 400 bytes
            // cannot hold one whole.
            EXPECT_LT(problem.size(), 400u) << problem.substr(0, 400);
            EXPECT_THAT(problem, ::testing::HasSubstr(testCase.start)) << problem.substr(0, 400);
            EXPECT_THAT(problem, ::testing::HasSubstr(" bytes)")) << problem.substr(0, 400);
            // Lossy decoding leaves well-formed text unchanged and replaces a broken character
            // with U+FFFD, so equality shows that no character was cut in two.
            EXPECT_EQ(decodingUTF8Lossily(problem), problem) << problem.substr(0, 400);
        }
    }
}

// Refused while parsing, before the end of the text is reached.
TEST(TokenizerFileReaderTest, RefusesDeepNestingOfEitherFile)
{
    // The brackets are never closed. A reader that went on to the end would call the text
    // malformed, so the nesting error shows that it stopped on the way.
    const std::string brackets(1'000'000, '[');
    const std::string good = smallTokenizer().dump();
    for (const auto& [tokenizer, config, file] :
         {std::tuple{brackets, std::string("{}"), "tokenizer.json"}, std::tuple{good, "{\"a\": " + brackets, "tokenizer_config.json"}}) {
        try {
            (void)TokenizerFileReader::parse(tokenizer, config);
            ADD_FAILURE() << file << ": accepted";
        } catch (const TokenizerFileError& error) {
            // No paths are passed to parse, so the error must carry the default name of whichever
            // text was too deep.
            EXPECT_EQ(error.file(), file);
            EXPECT_EQ(error.kind(), TokenizerFileError::Case::invalid) << error.what();
            EXPECT_EQ(error.problem(), "nested deeper than 32 levels");
        }
    }
    json nested = smallTokenizer();
    json deepest = json::array();
    // The empty array wrapped maximumNestingDepth - 1 times gives exactly that many arrays below
    // the root object, the deepest document accepted and one less than the refused one above.
    for (int level = 1; level < TokenizerFileReader::maximumNestingDepth; ++level) deepest = json::array({deepest});
    nested["extra"] = deepest;
    EXPECT_NO_THROW((void)build(nested));
}

// Vocabularies hold tokens of brackets and quotes: brackets in texts are no nesting. And
// a long list of values in a key nothing reads is read past.
TEST(TokenizerFileReaderTest, BracketsInTextsAndManyIgnoredValuesAreRead)
{
    json tokenizer = smallTokenizer();
    // 40 brackets are more than the 32 levels allowed, so the file would be refused if brackets
    // inside strings were counted as nesting.
    const std::string brackets(40, '[');
    tokenizer["added_tokens"].push_back(addedToken(304, brackets, false));
    // The quote and the backslash are escaped in the JSON text. A scan that took the escaped quote
    // for the string's end would count the brackets after it.
    tokenizer["added_tokens"].push_back(addedToken(305, "\"" + brackets + "\\", false));
    tokenizer["extra"] = json::array();
    for (int i = 0; i < 100'000; ++i) tokenizer["extra"].push_back(json::object());
    const auto built = build(tokenizer);
    EXPECT_EQ(built.encode(brackets), std::vector<std::int64_t>{304});
    EXPECT_EQ(built.encode("\"" + brackets + "\\"), std::vector<std::int64_t>{305});
    EXPECT_EQ(built.encode("hello well"), helloWell);
}

// A parse in a child process, whose high-water mark of memory starts where the
// parent stood: how much it added at its peak, in bytes (-1 when it could not
// be measured), and whether the tokenizer it built encodes "hello well" as
// `expected`. Nothing of the parse is left in this process to lend the next
// one its freed memory.
struct ChildParse {
    // Keeps -1 when the pipe, the fork or the child's report fails, which the caller tells apart
    // from a parse that added no memory.
    long grown = -1;
    bool encodes = false;
};
ChildParse parseInAChild(const std::string& tokenizer, const std::vector<std::int64_t>& expected)
{
    int channel[2];
    if (::pipe(channel) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        ChildParse result;
        try {
            // An exception leaves encodes false, so a refused text is reported through the same
            // result and does not escape from the child.
            result.encodes = TokenizerFileReader::parse(tokenizer, "{}").encode("hello well") == expected;
        } catch (...) {
        }
        ::rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        // Linux gives ru_maxrss in units of 1024 bytes. After the result is written the child
        // leaves through _exit, so it neither runs the parent's exit handlers nor flushes buffers
        // copied from it.
        result.grown = (after.ru_maxrss - before.ru_maxrss) * 1024;
        (void)!::write(channel[1], &result, sizeof result);
        ::_exit(0);
    }
    ::close(channel[1]);
    ChildParse result;
    // The parent closed its own write end first; otherwise a child that died without writing would
    // leave this read waiting forever. The raw bytes can be taken as they are, since both ends run
    // the same program, and a short read falls back to the defaults.
    if (child < 0 || ::read(channel[0], &result, sizeof result) != sizeof result) result = {};
    ::close(channel[0]);
    // Collects the ended child, which would otherwise stay behind as a zombie process.
    if (child > 0) ::waitpid(child, nullptr, 0);
    return result;
}

// A file of millions of small values in a key the reader never reads (empty
// objects took 2.4 GB for 64 MiB) costs little memory beyond its text.
TEST(TokenizerFileReaderTest, ValuesInKeysItNeverReadsAreNotKept)
{
    const std::string tokenizer = smallTokenizer().dump();
    // The last item repeats the names "model" and "vocab" inside the ignored key, where they must
    // not be taken for the tokenizer's own.
    for (const std::string item : {"{}", "0", "[]", "\"\"", "{\"model\":{\"vocab\":{\"a\":1}}}"}) {
        SCOPED_TRACE(item);
        std::string text = "{\"unknown\":[";
        text.reserve(std::size_t{8} << 20);
        while (text.size() < (std::size_t{8} << 20)) text.append(item).push_back(',');
        // The loop leaves a comma after the last item, and this turns it into the end of the list.
        text.back() = ']';
        text.push_back(',');
        // Copies from position 1, leaving out the opening brace, so the good tokenizer's keys
        // follow "unknown" in the same object.
        text.append(tokenizer, 1);
        const ChildParse parse = parseInAChild(text, helloWell);
        // A negative figure means nothing was measured, and cast to an unsigned size below it
        // would become a huge number.
        ASSERT_GE(parse.grown, 0);
        EXPECT_TRUE(parse.encodes);
        // The JSON library keeps the text of a run of brackets (for its error messages),
        // up to twice the text; building the values took 15 to 30 times it.
        EXPECT_LT(static_cast<std::size_t>(parse.grown), 6 * text.size()) << "a parse of " << text.size() << " bytes";
    }
}

// Model preparation can be cancelled while its tokenizer is read.
TEST(TokenizerFileReaderTest, AStopRequestEndsTheRead)
{
    testsupport::TemporaryFolder folder;
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before it is read.
    std::ofstream(folder / "tokenizer_config.json") << "{}";
    std::ofstream(folder / "tokenizer.json") << smallTokenizer().dump();
    std::stop_source stop;
    // Stopped before the read begins, with files that are good in themselves, so the stop request
    // is the one reason left to throw.
    stop.request_stop();
    EXPECT_THROW((void)TokenizerFileReader::read(folder / "tokenizer.json", folder / "tokenizer_config.json", stop.get_token()),
                 CancellationError);
    // parse has to look at the token as well, because it can be called with texts already in
    // memory.
    EXPECT_THROW(
        (void)TokenizerFileReader::parse(smallTokenizer().dump(), "{}", "tokenizer.json", "tokenizer_config.json", stop.get_token()),
        CancellationError);
}

TEST(TokenizerFileReaderTest, RefusesMalformedFiles)
{
    // Cutting this text in half leaves objects open, which makes it malformed. A configuration of
    // [1, 2] is proper JSON of the wrong shape, which makes it invalid.
    const std::string good = smallTokenizer().dump();
    const struct {
        std::string tokenizer;
        std::string config;
        std::string file;
        TokenizerFileError::Case kind;
    } cases[] = {
        {good.substr(0, good.size() / 2), "{}", "tokenizer.json", TokenizerFileError::Case::malformed},
        {"", "{}", "tokenizer.json", TokenizerFileError::Case::malformed},
        {good, "{\"bos_token\": ", "tokenizer_config.json", TokenizerFileError::Case::malformed},
        {good, "[1, 2]", "tokenizer_config.json", TokenizerFileError::Case::invalid},
        {good, R"({"eos_token": 7})", "tokenizer_config.json", TokenizerFileError::Case::invalid},
    };
    for (const auto& testCase : cases) {
        try {
            (void)TokenizerFileReader::parse(testCase.tokenizer, testCase.config);
            ADD_FAILURE() << testCase.file << ": accepted";
        } catch (const TokenizerFileError& error) {
            EXPECT_EQ(error.file(), testCase.file);
            EXPECT_EQ(error.kind(), testCase.kind) << error.what();
        }
    }
    // A configured token may also be an object with its text under "content", and keys the reader
    // does not know are passed over.
    EXPECT_NO_THROW((void)TokenizerFileReader::parse(good, R"({"eos_token": {"content": "<|endoftext|>"}, "other": [1]})"));
}

TEST(TokenizerFileReaderTest, RefusesMissingAndOversizedFiles)
{
    testsupport::TemporaryFolder folder;
    std::ofstream(folder / "tokenizer_config.json") << "{}";
    std::ofstream(folder / "tokenizer.json") << smallTokenizer().dump();
    // Shows that the folder's files are readable as they stand, so the refusals below come from
    // the change made before each of them.
    EXPECT_NO_THROW((void)TokenizerFileReader::read(folder / "tokenizer.json", folder / "tokenizer_config.json"));
    try {
        (void)TokenizerFileReader::read(folder / "missing.json", folder / "tokenizer_config.json");
        ADD_FAILURE() << "read a missing file";
    } catch (const TokenizerFileError& error) {
        EXPECT_EQ(error.kind(), TokenizerFileError::Case::unreadable);
        EXPECT_EQ(error.file(), (folder / "missing.json").string());
    }
    // A vocabulary of millions of entries is refused by its size, before parsing.
    std::filesystem::resize_file(folder / "tokenizer.json", TokenizerFileReader::maximumFileSize + 1);
    EXPECT_THROW((void)TokenizerFileReader::read(folder / "tokenizer.json", folder / "tokenizer_config.json"), TokenizerFileError);
    // Opening the stream empties the oversized file and writes a good one, so that only the
    // configuration is too large in the next step.
    std::ofstream(folder / "tokenizer.json") << smallTokenizer().dump();
    // Growing a file this way fills it with zero bytes, which are not JSON. The size must be
    // checked first, or the kind would be malformed instead of invalid.
    std::filesystem::resize_file(folder / "tokenizer_config.json", TokenizerFileReader::maximumConfigFileSize + 1);
    try {
        (void)TokenizerFileReader::read(folder / "tokenizer.json", folder / "tokenizer_config.json");
        ADD_FAILURE() << "read an oversized configuration";
    } catch (const TokenizerFileError& error) {
        EXPECT_EQ(error.kind(), TokenizerFileError::Case::invalid);
        EXPECT_EQ(error.problem(), "is larger than the 1048576 bytes supported");
    }
}

TEST(TokenizerFileReaderTest, RefusesNamedPipesWithoutWaiting)
{
    testsupport::TemporaryFolder folder;
    std::ofstream(folder / "tokenizer_config.json") << "{}";
    std::ofstream(folder / "tokenizer.json") << smallTokenizer().dump();
    // Each file in turn becomes a pipe while the other stays regular. Opening a pipe for reading
    // normally waits for a writer, so the reader has to find out what the file is without such a
    // wait.
    for (const char* name : {"tokenizer.json", "tokenizer_config.json"}) {
        SCOPED_TRACE(name);
        const auto pipe = folder / name;
        // mkfifo fails when the name already exists, so the regular file has to go first.
        std::filesystem::remove(pipe);
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        try {
            EXPECT_FALSE(testsupport::callReleasingPipe(
                pipe, [&] { (void)TokenizerFileReader::read(folder / "tokenizer.json", folder / "tokenizer_config.json"); }));
            ADD_FAILURE() << "read a named pipe";
        } catch (const TokenizerFileError& error) {
            EXPECT_EQ(error.kind(), TokenizerFileError::Case::unreadable);
            EXPECT_EQ(error.file(), pipe.string());
            EXPECT_EQ(error.problem(), "not a regular file");
        }
        // The pipe is removed before the regular file is written back, because opening a pipe for
        // writing would wait for a reader. Putting the file back leaves the next round with a
        // single pipe.
        std::filesystem::remove(pipe);
        std::ofstream(pipe) << (std::string(name) == "tokenizer.json" ? smallTokenizer().dump() : "{}");
    }
}

} // namespace
} // namespace platform
