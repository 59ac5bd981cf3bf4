/*
 * Builds a byte-level BPE vocabulary from a word list and systematic letter pieces, and turns it
 * into tokenizer files. The byte table supplies the first 256 tokens, and the builder then appends
 * one token per merge until the largest layout is full; smaller layouts are a prefix of that list.
 * The same list feeds both the JSON output and encode(), so ids made by encode() match the written
 * files. Special tokens follow the text tokens, numbered by their position in specialTokens(). The
 * byte table, the vocabulary, the language lists and the lookup index are function-local statics,
 * built on first use and read-only afterwards.
 */
#include "tools/WhisperTokenizerFiles.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <unordered_map>

namespace velmora::tools::WhisperTokenizerFiles {

namespace {

// Byte tokens + merges of the multilingual vocabulary; the English-only one is its first
// 50,256 (the merges are made in order, so it is a prefix).
constexpr int largestTextTokenCount = 50257;

// Writes one code point in one, two or three bytes, so it covers values up to 0xFFFF. The byte
// table needs nothing above U+0143. For U+0120 the middle branch gives 0xC0 | 4 = 0xC4 and 0x80 |
// 0x20 = 0xA0.
std::string utf8(std::uint32_t codePoint)
{
    std::string out;
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    return out;
}

// Byte order of the first 256 ids: printable Latin-1 bytes keep their own character, the
// others take the characters from U+0100 on in byte order.
struct ByteTable {
    std::array<std::string, 256> characterOfByte;
    std::vector<unsigned char> idOrder; // byte of id 0, 1, ...

    ByteTable()
    {
        // The three ranges hold 94 + 12 + 82 = 188 bytes, which take ids 0 to 187 in byte order:
        // '!' is id 0 and 'a' is id 64. Byte 0xAD lies between the last two ranges and is handled
        // with the remaining bytes.
        std::array<bool, 256> printable{};
        for (int b = '!'; b <= '~'; ++b) printable[b] = true;
        for (int b = 0xA1; b <= 0xAC; ++b) printable[b] = true;
        for (int b = 0xAE; b <= 0xFF; ++b) printable[b] = true;
        for (int b = 0; b < 256; ++b)
            if (printable[b]) {
                characterOfByte[b] = utf8(static_cast<std::uint32_t>(b));
                idOrder.push_back(static_cast<unsigned char>(b));
            }
        // The other 68 bytes get U+0100 to U+0143 and ids 188 to 255. The space is the 33rd of
        // them, hence U+0120 and id 220, and 0xAD comes last with id 255. No two bytes share a
        // character, so the mapping can be reversed.
        std::uint32_t next = 256;
        for (int b = 0; b < 256; ++b)
            if (!printable[b]) {
                characterOfByte[b] = utf8(next++);
                idOrder.push_back(static_cast<unsigned char>(b));
            }
    }
};

// The local static is constructed on the first call, which keeps it independent of the
// initialization order of other globals and makes concurrent first calls wait for one
// construction.
const ByteTable& byteTable()
{
    static const ByteTable table;
    return table;
}

// Frequent words (English and Russian) that become whole tokens through merges, so that
// ordinary text encodes to realistic, short token sequences.
const char* const commonWords[] = {
    "the",      "and",   "that",   "have",    "for",    "not",     "with",     "you",   "this",   "but",  "his",   "from",   "they",
    "say",      "her",   "she",    "will",    "one",    "all",     "would",    "there", "their",  "what", "out",   "about",  "who",
    "get",      "which", "when",   "make",    "can",    "like",    "time",     "just",  "him",    "know", "take",  "people", "into",
    "year",     "your",  "good",   "some",    "could",  "them",    "see",      "other", "than",   "then", "now",   "look",   "only",
    "come",     "its",   "over",   "think",   "also",   "back",    "after",    "use",   "two",    "how",  "our",   "work",   "first",
    "well",     "way",   "even",   "new",     "want",   "because", "any",      "these", "give",   "day",  "most",  "hello",  "world",
    "subtitle", "video", "speech", "music",   "thank",  "thanks",  "yes",      "okay",  "right",  "here", "today", "going",  "really",
    "very",     "much",  "where",  "why",     "is",     "are",     "was",      "were",  "be",     "been", "it",    "in",     "on",
    "at",       "of",    "to",     "a",       "I",      "we",      "he",       "do",    "so",     "no",   "if",    "or",     "an",
    "my",       "me",    "up",     "as",      "by",     "The",     "And",      "It",    "We",     "You",  "So",    "This",   "What",
    "Hello",    "OK",    "привет", "мир",     "это",    "что",     "как",      "так",   "все",    "она",  "он",    "они",    "мы",
    "вы",       "да",    "нет",    "спасибо", "хорошо", "сегодня", "субтитры", "видео", "музыка", "речь", "и",     "в",      "не",
    "на",       "я",     "с",      "то",      "а",      "по",      "но",       "из",    "у",      "за",   "от",    "о",      "же",
};

// Keeps two rules that the rest relies on: ids_ maps each token to its index in tokens_, and merge
// number m creates token 256 + m. Both hold because tokens are added by the constructor, 256 of
// them, or by merge(), which records one merge for each token it adds.
class VocabularyBuilder {
public:
    VocabularyBuilder()
    {
        for (unsigned char b : byteTable().idOrder) addToken(byteTable().characterOfByte[b]);
    }

    [[nodiscard]] bool full() const { return tokens_.size() >= static_cast<std::size_t>(largestTextTokenCount); }

    // Adds `left + right` through the merge "left right" when both parts exist and the
    // result is new.
    void merge(const std::string& left, const std::string& right)
    {
        // Refusing is silent, so callers can offer combinations freely. Both parts must be tokens
        // already, because a BPE merge can join nothing but existing symbols; this also means that
        // the parts have lower ids than the result.
        if (full() || !ids_.contains(left) || !ids_.contains(right)) return;
        // A text reachable through two splits keeps the first merge alone. Recording the second
        // would add a merge without a token and break the 256 + m numbering.
        if (!addToken(left + right)) return;
        // The blank is an unambiguous separator, since a space inside a token is written as
        // U+0120.
        merges_.push_back(left + " " + right);
    }

    // Builds a word symbol by symbol, left to right.
    void word(const std::string& text)
    {
        std::vector<std::string> symbols;
        // Symbols stand for bytes, not letters: a Cyrillic letter is two UTF-8 bytes, so "мир"
        // starts as six symbols and needs up to five merges.
        for (unsigned char byte : text) symbols.push_back(byteTable().characterOfByte[byte]);
        std::string current = symbols.empty() ? std::string() : symbols[0];
        for (std::size_t i = 1; i < symbols.size(); ++i) {
            merge(current, symbols[i]);
            // The prefix grows even when merge() adds nothing, because it may exist from an
            // earlier word. After " the" has made " t", " th" and " the", the word " that" reuses
            // the first two and adds " tha" and " that".
            current += symbols[i];
        }
    }

    [[nodiscard]] const std::vector<std::string>& tokens() const noexcept { return tokens_; }
    [[nodiscard]] const std::vector<std::string>& merges() const noexcept { return merges_; }

private:
    bool addToken(const std::string& token)
    {
        // emplace leaves the map alone when the token exists, and returning before the push_back
        // keeps map and list the same length.
        if (!ids_.emplace(token, static_cast<int>(tokens_.size())).second) return false;
        tokens_.push_back(token);
        return true;
    }

    std::unordered_map<std::string, int> ids_;
    std::vector<std::string> tokens_;
    std::vector<std::string> merges_;
};

struct Vocabulary {
    std::vector<std::string> tokens;
    std::vector<std::string> merges;
};

const Vocabulary& largestVocabulary()
{
    static const Vocabulary vocabulary = [] {
        VocabularyBuilder builder;
        // merge() expects table characters, unlike word(), which translates raw bytes itself. A
        // plain " " would not be found in the vocabulary.
        const std::string space = byteTable().characterOfByte[' '];
        for (const char* word : commonWords) {
            // The order of these calls fixes the ids. The first word gives " t" = 256, " th" = 257
            // and " the" = 258, then "th" = 259 and "the" = 260. Inserting or moving a word shifts
            // the ids of the tokens after it.
            builder.word(std::string(" ") + word);
            builder.word(word);
        }
        // Systematic lower-case pieces fill the rest: "ab", " a", " ab", "abc", " abc", " abcd"...
        std::vector<std::string> letters;
        for (char c = 'a'; c <= 'z'; ++c) letters.emplace_back(1, c);
        // Shorter pieces have to come first, because every later loop extends a piece made by an
        // earlier one: "abc" needs "ab", and " abc" needs " ab".
        for (const auto& a : letters)
            for (const auto& b : letters) builder.merge(a, b);
        for (const auto& a : letters) builder.merge(space, a);
        for (const auto& a : letters)
            for (const auto& b : letters) builder.merge(space + a, b);
        for (const auto& a : letters)
            for (const auto& b : letters)
                for (const auto& c : letters) builder.merge(a + b, c);
        for (const auto& a : letters)
            for (const auto& b : letters)
                for (const auto& c : letters) builder.merge(space + a + b, c);
        // The bytes and the shorter pieces make 256 + 676 + 26 + 676 + 17,576 + 17,576 = 36,786
        // tokens, leaving at most 13,471 places. There are 17,576 four-letter pieces that begin
        // with " a", so the list fills up within the first letter.
        for (const auto& a : letters)
            for (const auto& b : letters)
                for (const auto& c : letters)
                    for (const auto& d : letters) {
                        // This leaves just the innermost loop; the outer ones run on, but each
                        // pass stops here at once.
                        if (builder.full()) break;
                        builder.merge(space + a + b + c, d);
                    }
        // regularVocabulary() takes iterator ranges up to the full size, so a shorter list would
        // make it read past the end.
        if (!builder.full()) throw std::logic_error("tokenizer vocabulary could not be filled");
        return Vocabulary{builder.tokens(), builder.merges()};
    }();
    return vocabulary;
}

// Cuts both lists at matching points: 50,257 tokens go with 50,001 merges and 50,256 with 50,000.
// The count must lie between 256 and the full size. The cut leaves no dangling merge, as the parts
// of each merge have lower ids than its result.
Vocabulary regularVocabulary(int textTokenCount)
{
    const auto& all = largestVocabulary();
    return {{all.tokens.begin(), all.tokens.begin() + textTokenCount}, {all.merges.begin(), all.merges.begin() + (textTokenCount - 256)}};
}

void writeText(const std::filesystem::path& file, const std::string& content)
{
    // Binary mode keeps "\n" as a single byte on every platform, so the files are the same
    // everywhere; an existing file is replaced.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("Cannot create " + file.string());
    out << content;
    if (!out) throw std::runtime_error("Cannot write " + file.string());
}

} // namespace

// The position of a code is its offset from the first language token, so the order must not
// change. The returned reference stays valid for the whole run.
const std::vector<std::string>& languageCodes(VocabularyLayout layout)
{
    static const std::vector<std::string> codes = {
        "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar",  "sv", "it", "id", "hi", "fi", "vi",
        "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no", "th", "ur", "hr", "bg",  "lt", "la", "mi", "ml", "cy", "sk",
        "te", "fa", "lv", "bn", "sr", "az", "sl", "kn", "et", "mk", "br", "eu", "is", "hy",  "ne", "mn", "bs", "kk", "sq", "sw",
        "gl", "mr", "pa", "si", "km", "sn", "yo", "so", "af", "oc", "ka", "be", "tg", "sd",  "gu", "am", "yi", "lo", "uz", "fo",
        "ht", "ps", "tk", "nn", "mt", "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su"};
    // Appending keeps the first 99 offsets equal in both lists. The extra language moves every
    // special token after the languages up by one.
    static const std::vector<std::string> largeV3Codes = [] {
        auto all = codes;
        all.emplace_back("yue");
        return all;
    }();
    return layout == VocabularyLayout::largeV3 ? largeV3Codes : codes;
}

// Position i in the list becomes id textTokenCount + i in tokenizerJSON(), so the order here has
// to agree with specialTokenIds(). The list holds 2 + 99 + 6 + 1,501 = 1,608 texts, or 1,609 with
// the extra language.
std::vector<std::string> specialTokens(VocabularyLayout layout)
{
    std::vector<std::string> tokens = {"<|endoftext|>", "<|startoftranscript|>"};
    for (const auto& code : languageCodes(layout)) tokens.push_back("<|" + code + "|>");
    const char* const noSpeech = layout == VocabularyLayout::largeV3 ? "<|nospeech|>" : "<|nocaptions|>";
    for (const char* text : {"<|translate|>", "<|transcribe|>", "<|startoflm|>", "<|startofprev|>", noSpeech, "<|notimestamps|>"})
        tokens.emplace_back(text);
    for (int i = 0; i <= 1500; ++i) {
        // Counting in whole hundredths avoids floating-point rounding in the text: i = 51 gives
        // 102 and "<|1.02|>", and i = 1500 gives "<|30.00|>".
        const int centiseconds = 2 * i;
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "<|%d.%02d|>", centiseconds / 100, centiseconds % 100);
        tokens.emplace_back(buffer);
    }
    return tokens;
}

std::string byteCharacter(unsigned char byte) { return byteTable().characterOfByte[byte]; }

std::vector<int> encode(std::string_view text, VocabularyLayout layout)
{
    struct Index {
        std::unordered_map<std::string, int> ids;
        std::size_t longest = 1;
    };
    // One index of the largest vocabulary serves all layouts; the id limit of the layout is
    // applied at lookup. `longest` counts UTF-8 bytes of the mapped text, in which a space takes
    // two.
    static const Index index = [] {
        Index made;
        const auto& tokens = largestVocabulary().tokens;
        for (std::size_t id = 0; id < tokens.size(); ++id) {
            made.ids.emplace(tokens[id], static_cast<int>(id));
            made.longest = std::max(made.longest, tokens[id].size());
        }
        return made;
    }();
    // Ids from this count on belong to special tokens. Where it is 50,256, the last token of the
    // largest vocabulary must not match, because that id then means "<|endoftext|>".
    const int textTokenCount = specialTokenIds(layout).textTokenCount;
    std::vector<std::string> symbols;
    for (const unsigned char byte : text) symbols.push_back(byteCharacter(byte));
    std::vector<int> result;
    for (std::size_t at = 0; at < symbols.size();) {
        // Every byte is a token of every layout, so the search always ends with a piece.
        std::size_t taken = 1;
        int id = index.ids.at(symbols[at]);
        std::string piece;
        // Grows the piece one byte symbol at a time and remembers the longest match so far, so a
        // miss does not end the search. For " the" the matches are 220, 256, 257 and 258, and the
        // result is the single id 258. Empty text yields no ids.
        for (std::size_t end = at; end < symbols.size() && piece.size() < index.longest; ++end) {
            piece += symbols[end];
            if (const auto found = index.ids.find(piece); found != index.ids.end() && found->second < textTokenCount) {
                taken = end - at + 1;
                id = found->second;
            }
        }
        result.push_back(id);
        at += taken;
    }
    return result;
}

std::string tokenizerJSON(VocabularyLayout layout)
{
    using nlohmann::json;
    const int textTokenCount = specialTokenIds(layout).textTokenCount;
    const auto vocabulary = regularVocabulary(textTokenCount);
    json vocab = json::object();
    // Ids are stored as values because a JSON object here is sorted by key and does not keep the
    // insertion order.
    for (std::size_t id = 0; id < vocabulary.tokens.size(); ++id) vocab[vocabulary.tokens[id]] = id;
    json added = json::array();
    const auto specials = specialTokens(layout);
    for (std::size_t i = 0; i < specials.size(); ++i) {
        added.push_back({{"id", textTokenCount + static_cast<int>(i)},
                         {"content", specials[i]},
                         {"single_word", false},
                         {"lstrip", false},
                         {"rstrip", false},
                         {"normalized", false},
                         {"special", true}});
    }
    // One object fills three roles below: splitting text into byte characters, post-processing,
    // and turning the characters back into bytes. Without a prefix space, "the" and " the" at the
    // start of a text stay different tokens.
    const json byteLevel = {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"trim_offsets", true}, {"use_regex", true}};
    // The array order of "merges" is the merge priority, so it must stay in the order of creation.
    json tokenizer = {{"version", "1.0"},
                      {"truncation", nullptr},
                      {"padding", nullptr},
                      {"added_tokens", added},
                      {"normalizer", nullptr},
                      {"pre_tokenizer", byteLevel},
                      {"post_processor", byteLevel},
                      {"decoder", byteLevel},
                      {"model",
                       {{"type", "BPE"},
                        {"dropout", nullptr},
                        {"unk_token", nullptr},
                        {"continuing_subword_prefix", ""},
                        {"end_of_word_suffix", ""},
                        {"fuse_unk", false},
                        {"byte_fallback", false},
                        {"vocab", vocab},
                        {"merges", vocabulary.merges}}}};
    // dump() throws on invalid UTF-8; tokens are joined from whole table characters, so a letter
    // split across two tokens is still valid text here.
    return tokenizer.dump(1) + "\n";
}

std::string tokenizerConfigJSON()
{
    // Start, end, padding and unknown all share the first special token, whose text is the same in
    // every layout, so this file does not depend on the layout.
    const nlohmann::json config = {{"add_prefix_space", false},    {"bos_token", "<|endoftext|>"}, {"eos_token", "<|endoftext|>"},
                                   {"pad_token", "<|endoftext|>"}, {"unk_token", "<|endoftext|>"}, {"clean_up_tokenization_spaces", true},
                                   {"errors", "replace"},          {"model_max_length", 1024},     {"tokenizer_class", "WhisperTokenizer"}};
    return config.dump(2) + "\n";
}

void write(const std::filesystem::path& folder, VocabularyLayout layout)
{
    // An existing folder is accepted. If the second file fails, the first one stays behind.
    std::filesystem::create_directories(folder);
    writeText(folder / "tokenizer.json", tokenizerJSON(layout));
    writeText(folder / "tokenizer_config.json", tokenizerConfigJSON());
}

} // namespace velmora::tools::WhisperTokenizerFiles
