/*
 * Turns a draft into a phrase by cutting its text at line feeds, and tells whether anything but
 * whitespace is in it.
 */
#include "VelmoraSubtitlesApp/Drafts/SubtitleDraft.hpp"

#include "Platform/Text/UnicodeText.hpp"

namespace velmora::app {

SubtitlePhrase SubtitleDraft::phrase() const
{
    SubtitlePhrase result;
    std::string::size_type begin = 0;
    for (;;) {
        const std::string::size_type feed = text.find('\n', begin);
        // Stored before the exit test, so empty text still gives one empty line.
        result.lines.push_back(text.substr(begin, feed == std::string::npos ? std::string::npos : feed - begin));
        if (feed == std::string::npos) {
            break;
        }
        begin = feed + 1;
    }
    result.start = start;
    result.end = end;
    result.words = words;
    return result;
}

bool SubtitleDraft::isBlank() const { return platform::trimmingWhitespaceAndNewlines(text).empty(); }

} // namespace velmora::app
