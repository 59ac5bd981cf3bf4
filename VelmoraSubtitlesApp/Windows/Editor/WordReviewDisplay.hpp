#pragma once

#include "VelmoraSubtitlesApp/Drafts/SubtitleDraft.hpp"
#include "VelmoraSubtitlesApp/Drafts/WordReviewToken.hpp"

#include <QColor>
#include <QString>

#include <vector>

namespace velmora::app {
class Localizer;
}

// How the review list judges, colours and explains the words of a draft: one
// rule for the filter, the colours and the tooltip. Stateless.
namespace velmora::app::WordReviewDisplay {

// Probability below 0.5: critical; below 0.75 with a normal severity:
// uncertain; otherwise the token's own severity.
[[nodiscard]] WordReviewSeverity displayedSeverity(const WordReviewToken& token);
// Not typed by the user and displayed as something other than normal.
[[nodiscard]] bool isFlagged(const WordReviewToken& token);
// Whether the doubtful-only filter keeps the draft.
[[nodiscard]] bool hasFlaggedWord(const SubtitleDraft& draft);

[[nodiscard]] QColor uncertainColor(); // the system yellow
[[nodiscard]] QColor criticalColor();  // the system red
[[nodiscard]] QColor warningColor();   // the system orange
// The colour of a word matched to the token.
[[nodiscard]] QColor wordColor(const WordReviewToken& token);

// One coloured word of a text, in UTF-16 positions of the QString.
struct ColourRun {
    int start = 0;
    int length = 0;
    QColor color;

    friend bool operator==(const ColourRun&, const ColourRun&) = default;
};

// The text's maximal non-blank runs matched to the tokens by position; blanks
// and words beyond the tokens get no run (they keep the row's colour).
[[nodiscard]] std::vector<ColourRun> colourRuns(const QString& text, const std::vector<WordReviewToken>& tokens);

// A row's time span: "mm:ss.mmm — mm:ss.mmm" (minutes not wrapped at an
// hour, milliseconds truncated, negative and non-finite times as 0).
[[nodiscard]] QString timeSpan(double start, double end);

// The tooltip: one line per edited or flagged word, or the all-clear text.
[[nodiscard]] QString reviewHelp(const Localizer& text, const std::vector<WordReviewToken>& tokens);

} // namespace velmora::app::WordReviewDisplay
