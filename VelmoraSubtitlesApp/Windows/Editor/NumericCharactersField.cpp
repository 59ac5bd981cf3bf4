/*
 * Turns free typing into a bounded integer for a bound model value, in two stages. While the user
 * types, a text change is cut down to at most three numeric characters; the text is parsed and
 * clamped only when Return is pressed or the focus leaves. The model is read through the binding
 * and written only when the clamped number differs from the one it holds, and onCommit runs after
 * that write.
 */
#include "VelmoraSubtitlesApp/Windows/Editor/NumericCharactersField.hpp"

#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"

#include <QFocusEvent>
#include <QFontDatabase>
#include <QTextBoundaryFinder>

#include <unicode/uchar.h>

#include <algorithm>

namespace velmora::app {
namespace {

constexpr int keptCharacters = 3;

// An optional sign, then ASCII digits only.
std::optional<long long> decimalInteger(const QString& text)
{
    qsizetype position = 0;
    bool negative = false;
    if (!text.isEmpty() && (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-'))) {
        negative = text[0] == QLatin1Char('-');
        position = 1;
    }
    // Empty text or a lone sign holds no number.
    if (position == text.size()) {
        return std::nullopt;
    }
    long long value = 0;
    for (; position < text.size(); ++position) {
        const QChar character = text[position];
        // Numeric characters such as "½" pass the typing filter but are refused here, so commit
        // falls back to the current value.
        if (character < QLatin1Char('0') || character > QLatin1Char('9')) {
            return std::nullopt;
        }
        // The cap keeps long digit strings from overflowing: the sum never exceeds 10,000,000,009
        // before it is cut back.
        value = std::min(value * 10 + (character.unicode() - u'0'), 1'000'000'000LL);
    }
    return negative ? -value : value;
}

} // namespace

NumericCharactersField::NumericCharactersField(Binding value, int lowest, int highest, std::function<void()> onCommit, QWidget* parent)
    : QLineEdit(parent),
      value_(std::move(value)),
      lowest_(lowest),
      highest_(highest),
      onCommit_(std::move(onCommit))
{
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    setFont(mono);
    setFixedWidth(52);
    resetText();
    // Connected after the first resetText, so the initial text does not pass through the filter.
    connect(this, &QLineEdit::textChanged, this, &NumericCharactersField::filterText);
    connect(this, &QLineEdit::returnPressed, this, &NumericCharactersField::commit);
}

QString NumericCharactersField::filtered(const QString& text)
{
    QString numeric;
    // Code points, not UTF-16 units, so a surrogate pair is tested as one character.
    for (const char32_t character : text.toUcs4()) {
        if (u_getNumericValue(static_cast<UChar32>(character)) != U_NO_NUMERIC_VALUE) {
            numeric += QString::fromUcs4(&character, 1);
        }
    }
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, numeric);
    int count = 0;
    // The search starts at position 0: in "12345" the third boundary is at 3, which leaves "123".
    // Shorter text runs out of boundaries and is kept whole.
    while (graphemes.toNextBoundary() != -1) {
        if (++count == keptCharacters) {
            return numeric.left(graphemes.position());
        }
    }
    return numeric;
}

void NumericCharactersField::filterText(const QString& text)
{
    const QString kept = filtered(text);
    if (kept != text) {
        setText(kept); // comes back here once, with nothing left to drop
    }
}

void NumericCharactersField::commit()
{
    const int current = value_.get();
    const auto typed = text().isEmpty() ? std::nullopt : decimalInteger(text());
    // Text without a number stands for the current value, which is clamped like typed text. With a
    // range of 1 to 60, "99" gives 60 and "0" gives 1.
    const long long candidate = typed.value_or(current);
    const int clamped = static_cast<int>(std::min<long long>(std::max<long long>(candidate, lowest_), highest_));
    setText(QString::number(clamped));
    if (clamped != current) {
        value_.set(clamped);
        if (onCommit_) {
            onCommit_();
        }
    }
}

void NumericCharactersField::followValue()
{
    if (!hasFocus()) {
        resetText();
    }
}

void NumericCharactersField::resetText() { setText(QString::number(value_.get())); }

void NumericCharactersField::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // A context menu or another window borrows the focus; the field keeps it.
    if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason) {
        commit();
    }
}

} // namespace velmora::app
