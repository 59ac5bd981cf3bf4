#pragma once

#include <string>
#include <vector>

class QWidget;

namespace velmora::app::screenshots {

// Each text a shown window draws, in the order it draws them (a wrapped text
// one line at a time; a text of several colours or fonts in pieces).
[[nodiscard]] std::vector<std::string> drawnTexts(QWidget& window);

// What of an English window still speaks Russian: each drawn text with
// Cyrillic letters left once the user's own data (`ownTexts`: project and
// file names, subtitles, the session log, which stays Russian) is taken out
// of it, one line a fault. A line that shows one of those texts as it stands
// (whole, one wrapped line of it, or its beginning cut wherever the width
// ran out) passes.
[[nodiscard]] std::vector<std::string> russianInEnglish(QWidget& window, const std::vector<std::string>& ownTexts);

} // namespace velmora::app::screenshots
