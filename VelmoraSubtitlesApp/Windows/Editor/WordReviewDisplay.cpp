/*
 * Turns review tokens into the colours, flags and tooltip text of a draft's words.
 * displayedSeverity() is the single judgement behind all of them, and a user's edit is checked
 * before it, so an edited word is never treated as doubtful. Nothing is cached: each call works
 * from the tokens it is given.
 */
#include "VelmoraSubtitlesApp/Windows/Editor/WordReviewDisplay.hpp"

#include "VelmoraSubtitlesApp/Localizer.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/TimeText.hpp"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace velmora::app::WordReviewDisplay {

// A low probability can raise the severity but never lowers it. At 0.4 a normal token becomes
// critical; at 0.6 it becomes uncertain, while a critical one stays critical. Exactly 0.75, or no
// probability, leaves the token's own severity.
WordReviewSeverity displayedSeverity(const WordReviewToken& token)
{
    if (token.probability) {
        if (*token.probability < 0.5F) {
            return WordReviewSeverity::critical;
        }
        if (*token.probability < 0.75F && token.severity == WordReviewSeverity::normal) {
            return WordReviewSeverity::uncertain;
        }
    }
    return token.severity;
}

bool isFlagged(const WordReviewToken& token) { return !token.isUserEdited && displayedSeverity(token) != WordReviewSeverity::normal; }

bool hasFlaggedWord(const SubtitleDraft& draft) { return std::any_of(draft.reviewTokens.begin(), draft.reviewTokens.end(), isFlagged); }

QColor uncertainColor() { return QColor(255, 214, 10); }
QColor criticalColor() { return QColor(255, 69, 58); }
QColor warningColor() { return QColor(255, 159, 10); }

QColor wordColor(const WordReviewToken& token)
{
    if (token.isUserEdited) {
        return Theme::userEdited();
    }
    switch (displayedSeverity(token)) {
    case WordReviewSeverity::normal: return Theme::text();
    case WordReviewSeverity::uncertain: return uncertainColor();
    case WordReviewSeverity::critical: return criticalColor();
    }
    return Theme::text();
}

// Words and tokens are paired by order alone and their texts are not compared, so the tokens must
// follow the word order of the text. "Hi  there you" with two tokens gives the runs {0, 2} and {4,
// 5}; "you" gets none.
std::vector<ColourRun> colourRuns(const QString& text, const std::vector<WordReviewToken>& tokens)
{
    std::vector<ColourRun> runs;
    std::size_t word = 0;
    const int size = static_cast<int>(text.size());
    int position = 0;
    while (position < size && word < tokens.size()) {
        while (position < size && text.at(position).isSpace()) {
            ++position;
        }
        const int start = position;
        while (position < size && !text.at(position).isSpace()) {
            ++position;
        }
        // Trailing blanks leave position at start, and such an empty stretch must not use up a
        // token.
        if (position > start) {
            runs.push_back({start, position - start, wordColor(tokens[word])});
            ++word;
        }
    }
    return runs;
}

QString timeSpan(double start, double end)
{
    return TimeText::minutesSeconds(start) + QStringLiteral(" — ") + TimeText::minutesSeconds(end);
}

QString reviewHelp(const Localizer& text, const std::vector<WordReviewToken>& tokens)
{
    QStringList lines;
    for (const auto& token : tokens) {
        // Comes before the severity check, so an edited word gets its line even when its severity
        // is normal, and its probability and reason are left out.
        if (token.isUserEdited) {
            lines << QString::fromStdString(text.format("%@: изменено пользователем", token.text));
            continue;
        }
        if (displayedSeverity(token) == WordReviewSeverity::normal) {
            continue;
        }
        QString line = QString::fromStdString(token.text);
        if (token.probability) {
            // Not localised: the percentage reads the same in every language.
            line += QString::asprintf(" (%.0f%%)", static_cast<double>(*token.probability) * 100.0);
        }
        line += QStringLiteral(": ") + QString::fromStdString(token.reason);
        lines << line;
    }
    if (lines.isEmpty()) {
        return QString::fromStdString(text.localized("Все слова распознаны уверенно"));
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace velmora::app::WordReviewDisplay
