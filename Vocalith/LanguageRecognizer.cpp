/*
 * Names the language of a text from the scripts of its letters, in one pass over the code points.
 * dominantLanguage feeds the code points to ScriptCounts and then asks it which group of scripts
 * holds a strict majority, Han and kana first. No state outlives a call.
 */
#include "Vocalith/LanguageRecognizer.hpp"

#include "Platform/Text/UTF8CodePoints.hpp"

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace vocalith::LanguageRecognizer {
namespace {

// These are Han characters too, so they count towards the Han share and only settle the choice
// between "yue" and "zh".
constexpr std::array<char32_t, 10> cantoneseCharacters = {U'嘅', U'咗', U'喺', U'冇', U'嘢', U'佢', U'哋', U'啲', U'嗰', U'乜'};

// The scripts that decide alone, with their answers.
constexpr std::array<std::pair<UScriptCode, const char*>, 5> otherScripts = {{
    {USCRIPT_THAI, "th"},
    {USCRIPT_LAO, "lo"},
    {USCRIPT_MYANMAR, "my"},
    {USCRIPT_KHMER, "km"},
    {USCRIPT_HANGUL, "ko"},
}};

// The total is the denominator for the majority test; every other counter is a subset of it, and
// cantonese is a subset of han.
struct ScriptCounts {
    std::size_t total = 0;
    std::size_t han = 0;
    std::size_t kana = 0;
    std::size_t cantonese = 0;
    // Runs parallel to otherScripts: the same index means the same script.
    std::array<std::size_t, otherScripts.size()> others{};

    void add(UChar32 codePoint)
    {
        // ASCII is settled without asking ICU, and its letters still raise the total so that Latin
        // text can outvote another script.
        if (codePoint < 0x80) {
            if ((codePoint >= 'a' && codePoint <= 'z') || (codePoint >= 'A' && codePoint <= 'Z')) ++total;
            return;
        }
        if ((U_GET_GC_MASK(codePoint) & U_GC_L_MASK) == 0) {
            return;
        }
        // None of the scripts looked for lies below Thai; skip the script query there.
        if (codePoint < 0x0E00) {
            ++total;
            return;
        }
        UErrorCode status = U_ZERO_ERROR;
        const UScriptCode script = uscript_getScript(codePoint, &status);
        // Letters shared between scripts, such as the long-vowel mark ー, point to no language and
        // stay out of the total as well.
        if (U_FAILURE(status) || script == USCRIPT_COMMON || script == USCRIPT_INHERITED || script == USCRIPT_UNKNOWN) {
            return;
        }
        ++total;
        if (script == USCRIPT_HAN) {
            ++han;
            if (std::find(cantoneseCharacters.begin(), cantoneseCharacters.end(), static_cast<char32_t>(codePoint)) !=
                cantoneseCharacters.end()) {
                ++cantonese;
            }
        } else if (script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA) {
            ++kana;
        }
        for (std::size_t index = 0; index < otherScripts.size(); ++index) {
            if (otherScripts[index].first == script) ++others[index];
        }
    }

    // Exactly half is not enough: 2 of 4 fails, 3 of 4 passes.
    [[nodiscard]] bool isMostly(std::size_t count) const noexcept { return count * 2 > total; }
};

} // namespace

std::optional<std::string> dominantLanguage(std::string_view text)
{
    ScriptCounts counts;
    platform::UTF8CodePoints::forEach(text, [&](std::int32_t codePoint) {
        if (codePoint >= 0) counts.add(codePoint);
    });
    if (counts.total == 0) {
        return std::nullopt;
    }
    // Japanese mixes both, so they are added up: 3 Han, 2 kana and 4 Latin letters give 10 > 9 and
    // thus "ja", though neither script has a majority alone.
    if (counts.isMostly(counts.han + counts.kana)) {
        if (counts.kana > 0) return "ja";
        return counts.cantonese > 0 ? "yue" : "zh";
    }
    // At most one script can hold more than half, so the table's order does not affect the answer.
    for (std::size_t index = 0; index < otherScripts.size(); ++index) {
        if (counts.isMostly(counts.others[index])) return otherScripts[index].second;
    }
    return std::nullopt;
}

} // namespace vocalith::LanguageRecognizer
