#include "Vocalith/WhisperTokenizerWrapper.hpp"

#include "Platform/Text/LossyUTF8.hpp"
#include "Platform/Text/UTF8CodePoints.hpp"
#include "Vocalith/Constants.hpp"
#include "Vocalith/LanguageRecognizer.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <utility>

namespace vocalith {
namespace {

constexpr char32_t replacementCharacter = 0xFFFD;
constexpr std::string_view replacementText = "\xEF\xBF\xBD";

// Calls `visit` with each code point of decoded text (always well-formed).
template <typename Visit>
void forEachCodePoint(std::string_view text, Visit&& visit)
{
    platform::UTF8CodePoints::forEach(
        text, [&](std::int32_t codePoint) { visit(codePoint < 0 ? replacementCharacter : static_cast<char32_t>(codePoint)); });
}

// Code points in well-formed UTF-8: every byte that is not a continuation byte.
std::size_t codePointCount(std::string_view text)
{
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }));
}

// Space separators and the tab; line breaks are not trimmed.
bool isTrimmedSpace(char32_t codePoint) noexcept
{
    if (codePoint < 0x80) return codePoint == U' ' || codePoint == U'\t';
    return u_charType(static_cast<UChar32>(codePoint)) == U_SPACE_SEPARATOR;
}

// A text that, trimmed of spaces and tabs at both ends, is one punctuation scalar.
bool isPunctuation(std::string_view text)
{
    std::size_t kept = 0;
    std::size_t trailingSpaces = 0;
    char32_t first = 0;
    forEachCodePoint(text, [&](char32_t codePoint) {
        if (isTrimmedSpace(codePoint)) {
            if (kept > 0) ++trailingSpaces;
            return;
        }
        if (kept == 0) first = codePoint;
        kept += 1 + trailingSpaces;
        trailingSpaces = 0;
    });
    return kept == 1 && (U_GET_GC_MASK(static_cast<UChar32>(first)) & U_GC_P_MASK) != 0;
}

bool groupsByCharacter(const std::optional<std::string>& language)
{
    static constexpr std::array<std::string_view, 6> languages = {"zh", "ja", "th", "lo", "my", "yue"};
    return language && std::find(languages.begin(), languages.end(), *language) != languages.end();
}

} // namespace

WhisperTokenizerWrapper::WhisperTokenizerWrapper(std::shared_ptr<const platform::ByteLevelBPETokenizer> tokenizer,
                                                 std::optional<std::filesystem::path> tokenizerFolder)
    : tokenizer_(std::move(tokenizer)),
      tokenizerFolder_(std::move(tokenizerFolder)),
      specialTokens_(resolveSpecialTokens()),
      allLanguageTokens_(resolveLanguageTokens())
{
}

SpecialTokens WhisperTokenizerWrapper::resolveSpecialTokens() const
{
    const SpecialTokens fixed;
    const auto idOf = [this](const char* text, std::int64_t fallback) { return tokenizer_->tokenToId(text).value_or(fallback); };
    return SpecialTokens{
        .endToken = idOf("<|endoftext|>", fixed.endToken),
        .englishToken = idOf("<|en|>", fixed.englishToken),
        .noSpeechToken = idOf("<|nospeech|>", fixed.noSpeechToken),
        .noTimestampsToken = idOf("<|notimestamps|>", fixed.noTimestampsToken),
        .specialTokenBegin = idOf("<|endoftext|>", fixed.specialTokenBegin),
        .startOfPreviousToken = idOf("<|startofprev|>", fixed.startOfPreviousToken),
        .startOfTranscriptToken = idOf("<|startoftranscript|>", fixed.startOfTranscriptToken),
        .timeTokenBegin = idOf("<|0.00|>", fixed.timeTokenBegin),
        .transcribeToken = idOf("<|transcribe|>", fixed.transcribeToken),
        .translateToken = idOf("<|translate|>", fixed.translateToken),
        .whitespaceToken = idOf(" ", fixed.whitespaceToken),
    };
}

std::set<std::int64_t> WhisperTokenizerWrapper::resolveLanguageTokens() const
{
    std::set<std::int64_t> ids;
    for (const auto& [name, code] : Constants::languages()) {
        const auto id = tokenizer_->tokenToId("<|" + code + "|>");
        if (id && *id > specialTokens_.specialTokenBegin) ids.insert(*id);
    }
    return ids;
}

std::vector<std::int64_t> WhisperTokenizerWrapper::encode(const std::string& text) const { return tokenizer_->encode(text, true); }

std::string WhisperTokenizerWrapper::decode(const std::vector<std::int64_t>& tokens) const { return tokenizer_->decode(tokens); }

std::optional<std::int64_t> WhisperTokenizerWrapper::convertTokenToId(const std::string& token) const
{
    return tokenizer_->tokenToId(token);
}

std::optional<std::string> WhisperTokenizerWrapper::convertIdToToken(std::int64_t id) const { return tokenizer_->idToToken(id); }

WordTokens WhisperTokenizerWrapper::splitToWordTokens(const std::vector<std::int64_t>& tokenIds) const
{
    std::vector<std::int64_t> textTokens;
    std::copy_if(tokenIds.begin(), tokenIds.end(), std::back_inserter(textTokens),
                 [this](std::int64_t id) { return id < specialTokens_.specialTokenBegin; });
    if (groupsByCharacter(LanguageRecognizer::dominantLanguage(decode(textTokens)))) {
        return splitTokensOnUnicode(tokenIds);
    }
    return splitTokensOnSpaces(tokenIds);
}

// A group is complete once its text holds no U+FFFD, or its first U+FFFD is
// also in the whole text at that place (an ill-formed byte that no later id
// completes). Places are counted in code points: pieces of complete groups
// are exactly the code points of the whole text, whereas user-perceived
// characters can straddle two groups and shift every later place. A place at
// or past the end of the whole text cannot be checked; the group is then taken
// as complete so that no ids are lost.
template <typename Emit>
void WhisperTokenizerWrapper::forEachUnicodeGroup(const std::vector<std::int64_t>& tokens, Emit&& emit) const
{
    if (tokens.empty()) {
        return;
    }
    // Code point places of the U+FFFD in the whole text (usually none).
    const std::string fullText = decode(tokens);
    const std::size_t fullLength = codePointCount(fullText);
    std::vector<std::size_t> replacedInFullText;
    std::size_t counted = 0;
    std::size_t countedBytes = 0;
    for (std::size_t at = fullText.find(replacementText); at != std::string::npos; at = fullText.find(replacementText, at + 1)) {
        counted += codePointCount(std::string_view(fullText).substr(countedBytes, at - countedBytes));
        countedBytes = at;
        replacedInFullText.push_back(counted);
    }
    std::size_t groupStart = 0;
    std::string groupBytes;
    std::size_t offset = 0;
    for (std::size_t index = 0; index < tokens.size(); ++index) {
        groupBytes += tokenizer_->bytesOf(tokens[index]);
        std::string piece = platform::decodingUTF8Lossily(groupBytes);
        const std::size_t replacementByte = piece.find(replacementText);
        if (replacementByte != std::string::npos) {
            const std::size_t replacement = offset + codePointCount(std::string_view(piece).substr(0, replacementByte));
            if (replacement < fullLength && !std::binary_search(replacedInFullText.begin(), replacedInFullText.end(), replacement))
                continue;
        }
        offset += codePointCount(piece);
        emit(std::move(piece), std::span<const std::int64_t>(tokens.data() + groupStart, index + 1 - groupStart));
        groupStart = index + 1;
        groupBytes.clear();
    }
}

WordTokens WhisperTokenizerWrapper::splitTokensOnUnicode(const std::vector<std::int64_t>& tokens) const
{
    WordTokens result;
    result.words.reserve(tokens.size());
    result.wordTokens.reserve(tokens.size());
    forEachUnicodeGroup(tokens, [&](std::string&& piece, std::span<const std::int64_t> ids) {
        result.words.push_back(std::move(piece));
        result.wordTokens.emplace_back(ids.begin(), ids.end());
    });
    return result;
}

WordTokens WhisperTokenizerWrapper::splitTokensOnSpaces(const std::vector<std::int64_t>& tokens) const
{
    WordTokens result;
    result.words.reserve(tokens.size());
    result.wordTokens.reserve(tokens.size());
    forEachUnicodeGroup(tokens, [&](std::string&& text, std::span<const std::int64_t> ids) {
        const bool special = ids.front() >= specialTokens_.specialTokenBegin;
        const bool withSpace = !text.empty() && text.front() == ' ';
        if (special || withSpace || isPunctuation(text) || result.words.empty()) {
            result.words.push_back(std::move(text));
            result.wordTokens.emplace_back(ids.begin(), ids.end());
        } else {
            result.words.back() += text;
            result.wordTokens.back().insert(result.wordTokens.back().end(), ids.begin(), ids.end());
        }
    });
    return result;
}

} // namespace vocalith
