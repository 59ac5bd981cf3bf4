#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::app {

// What a pasteboard payload holds, counted over its display names.
struct FinalCutClipboardAnalysis {
    std::int64_t totalTitles = 0;
    std::int64_t basicTitles = 0;
    std::int64_t customTitles = 0;
    std::int64_t karaokeGradients = 0;
    bool hasFocusEffect = false;
    // Of the anchored items in anchored order, or of all titles in table
    // order when nothing is anchored.
    std::vector<std::string> displayNames;

    friend bool operator==(const FinalCutClipboardAnalysis&, const FinalCutClipboardAnalysis&) = default;
};

} // namespace velmora::app
