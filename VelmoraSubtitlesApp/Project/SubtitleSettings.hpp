#pragma once

#include <set>
#include <string>

namespace velmora::app {

// The persisted subtitle settings as read back at start, repaired.
struct SubtitleSettings {
    std::string language;
    std::set<std::string> favoriteLanguageCodes;
    int maxLines = 1;
    int maxCharsPerLine = 42;
    std::string splitMode;
    std::string titleStyle;
    std::string karaokeFontName;
    int karaokeFontSize = 84;
    int karaokeHorizontalPadding = 18;
    int karaokeVerticalPadding = 10;
    int karaokeTransitionFrames = 4;

    friend bool operator==(const SubtitleSettings&, const SubtitleSettings&) = default;
};

} // namespace velmora::app
