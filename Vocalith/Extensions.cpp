/*
 * Free functions without shared state that clean up text, print a list for messages and look up a
 * segment by its start time. The normalising path goes through ICU, so case and punctuation follow
 * Unicode and not just ASCII.
 */
#include "Vocalith/Extensions.hpp"

#include "Platform/Text/UnicodeText.hpp"
#include "Vocalith/Constants.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace vocalith {

std::string trimmingSpecialTokenCharacters(std::string_view text)
{
    const std::size_t begin = text.find_first_not_of(Constants::specialTokenCharacters);
    // Text that is empty or made only of these characters ends here; substr would otherwise get
    // npos as its start and throw.
    if (begin == std::string_view::npos) {
        return {};
    }
    const std::size_t end = text.find_last_not_of(Constants::specialTokenCharacters);
    return std::string(text.substr(begin, end - begin + 1));
}

std::string description(const std::vector<std::string>& texts)
{
    std::string text = "[";
    // A size above 1 means that an item already follows the bracket, so a comma is due. An empty
    // list gives "[]".
    for (const std::string& item : texts) text += (text.size() > 1 ? ", \"" : "\"") + item + '"';
    return text + "]";
}

std::string normalized(std::string_view text)
{
    icu::UnicodeString lowered = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    // The root locale gives the same result whatever the system language; Turkish rules would turn
    // "I" into a dotless letter.
    lowered.toLower(icu::Locale::getRoot());
    icu::UnicodeString kept;
    // Steps by whole code points, so a surrogate pair is never split.
    for (std::int32_t index = 0; index < lowered.length(); index = lowered.moveIndex32(index, 1)) {
        UChar32 codePoint = lowered.char32At(index);
        // Must come before the punctuation test, which would drop the hyphen and join
        // "hello-world" into one word.
        if (codePoint == '-') codePoint = ' ';
        if ((U_GET_GC_MASK(codePoint) & U_GC_P_MASK) != 0) continue;
        // One space for each run of spaces.
        if (codePoint == ' ' && kept.length() > 0 && kept.charAt(kept.length() - 1) == u' ') continue;
        kept.append(codePoint);
    }
    std::string result;
    kept.toUTF8String(result);
    return platform::trimmingWhitespaceAndNewlines(result);
}

bool contains(const std::vector<TranscriptionSegment>& segments, const TranscriptionSegment& segment)
{
    return std::any_of(segments.begin(), segments.end(),
                       [&](const TranscriptionSegment& element) { return element.start == segment.start; });
}

} // namespace vocalith
