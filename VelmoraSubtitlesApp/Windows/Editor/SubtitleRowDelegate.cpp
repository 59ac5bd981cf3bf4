/*
 * Measures and paints the rows and manages the inline editor, all from one geometry derived from
 * the item's rectangle. sizeHint, paint and updateEditorGeometry have to agree on fonts, column
 * width, gaps and line spacing, or text is cut off or jumps when editing starts. A row's height
 * comes from the cache of measured texts, or from the editor while it is open on that row. Typed
 * text leaves through textEdited, and setEditorData brings the draft's text back into the editor
 * when the two differ. Qt declares these delegate methods const, hence the mutable editor state
 * and the const_casts for signals.
 */
#include "VelmoraSubtitlesApp/Windows/Editor/SubtitleRowDelegate.hpp"

#include "VelmoraSubtitlesApp/Project/ProjectViewModel.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/SubtitleListModel.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/SubtitleTextEditor.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/WordReviewDisplay.hpp"

#include <QAbstractItemView>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <tuple>

namespace velmora::app {
namespace {

constexpr int padding = 8;
constexpr int rowGap = 7; // between rows
constexpr int symbolSize = 16;
constexpr int spacing = 8;
constexpr int timeGap = 2; // between the time and the text

QFont monospaced(double size)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(static_cast<int>(std::lround(size)));
    return font;
}

// Drawn once per colour and size: the symbols are SVGs.
const QPixmap& cachedSymbol(const char* name, const QColor& tint, double pixelRatio)
{
    // The ratio is keyed in whole hundredths, 1.25 as 125, to avoid comparing floating-point keys.
    // Map nodes do not move, so a returned reference stays valid as the cache grows. There is no
    // lock: for the GUI thread only, like QPixmap itself.
    static std::map<std::tuple<std::string, QRgb, int>, QPixmap> cache;
    const auto key = std::make_tuple(std::string(name), tint.rgba(), static_cast<int>(pixelRatio * 100));
    auto found = cache.find(key);
    if (found == cache.end()) {
        found = cache.emplace(key, Theme::symbol(QString::fromLatin1(name), symbolSize, tint, pixelRatio)).first;
    }
    return found->second;
}

// QTextLayout breaks lines at U+2028, not at a line feed; same length, so
// the colour runs' positions still hold.
QString layoutText(const std::string& text)
{
    if (text.empty()) {
        return QStringLiteral(" "); // keeps the row's height
    }
    QString result = QString::fromStdString(text);
    result.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return result;
}

} // namespace

// The view becomes the parent and so owns the delegate. timeLineSpacing_ is computed from
// timeFont_, which therefore has to stay declared before it.
SubtitleRowDelegate::SubtitleRowDelegate(ProjectViewModel& model, SubtitleListModel& rows, QAbstractItemView& view)
    : QStyledItemDelegate(&view),
      model_(model),
      rows_(rows),
      view_(view),
      timeFont_(monospaced(9)),
      textFont_(Theme::font(11.5)),
      timeLineSpacing_(QFontMetrics(timeFont_).lineSpacing())
{
}

// The gap between rows is part of the item, at its bottom. An item 300 wide and 60 high at the
// origin has its content at 8, 8 with a size of 284 by 37.
QRect SubtitleRowDelegate::contentRect(const QRect& itemRect) { return itemRect.adjusted(padding, padding, -padding, -padding - rowGap); }

QRect SubtitleRowDelegate::playButtonRect(const QRect& itemRect)
{
    const QRect content = contentRect(itemRect);
    // QRect::right() is the last pixel inside, hence the + 1. For an item 300 wide, the content
    // ends at pixel 291 and the symbol covers 276 to 291.
    return {content.right() + 1 - symbolSize, content.top(), symbolSize, symbolSize};
}

// One symbol and one spacing further left: pixels 252 to 267 in an item 300 wide.
QRect SubtitleRowDelegate::deleteButtonRect(const QRect& itemRect) { return playButtonRect(itemRect).translated(-symbolSize - spacing, 0); }

QRect SubtitleRowDelegate::textColumn(const QRect& itemRect)
{
    QRect column = contentRect(itemRect);
    // Stops one spacing short of the delete symbol. In an item 300 wide the column runs from 8 to
    // 243, which is 236 pixels.
    column.setRight(deleteButtonRect(itemRect).left() - spacing - 1);
    return column;
}

int SubtitleRowDelegate::rowWidth() const { return view_.viewport()->width(); }

int SubtitleRowDelegate::textHeight(const QString& text, int width) const
{
    const QFontMetrics metrics(textFont_);
    // Most rows are one short line: measured without a layout.
    if (!text.contains(QChar::LineSeparator) && metrics.horizontalAdvance(text) <= width) {
        return metrics.lineSpacing();
    }
    QTextLayout layout(text, textFont_);
    QTextOption option;
    // Has to be the wrap mode that paint uses, or the measured number of lines differs from the
    // drawn one.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    while (layout.createLine().isValid()) {
        // Each line needs its width before the next is created, since that decides where the next
        // one starts.
        layout.lineAt(lines).setLineWidth(width);
        ++lines;
    }
    layout.endLayout();
    // Counts lines at the font's line spacing rather than adding up their real heights; paint
    // advances by the same step.
    return std::max(1, lines) * metrics.lineSpacing();
}

int SubtitleRowDelegate::cachedTextHeight(const std::string& text, int width) const
{
    // Heights hold for one column width only, so a changed width empties the cache.
    if (width != textHeightsWidth_) {
        textHeights_.clear();
        textHeightsWidth_ = width;
    }
    if (const auto found = textHeights_.find(text); found != textHeights_.end()) {
        return found->second;
    }
    // Texts typed and gone leave entries behind: start afresh past twice the rows.
    if (textHeights_.size() >= std::max<std::size_t>(1024, 2 * static_cast<std::size_t>(rows_.rowCount()))) {
        // The limit never falls below 1024 texts: 300 rows still allow 1024, 3000 rows allow 6000.
        textHeights_.clear();
    }
    const int height = textHeight(layoutText(text), width);
    textHeights_.emplace(text, height);
    return height;
}

QSize SubtitleRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    const SubtitleDraft* draft = rows_.draft(index);
    const int width = rowWidth();
    // Only the column's width is used, so the height of 1000 has no effect on the result.
    const QRect item(0, 0, width, 1000);
    // In a very narrow view the column would come out negative: a width of 50 leaves 50 - 64 =
    // -14, taken as 1.
    const int columnWidth = std::max(1, textColumn(item).width());
    int height = timeLineSpacing_ + timeGap;
    // The open editor may hold more lines than the last measured text, so it decides the height of
    // its own row.
    if (editor_ && editorIndex_ == index) {
        height += editor_->preferredHeight();
    } else {
        // A missing draft is measured as an empty text, which counts as one line. Being static, it
        // lets the text be passed by reference without a copy.
        static const std::string none;
        height += cachedTextHeight(draft != nullptr ? draft->text : none, columnWidth);
    }
    height = std::max(height, symbolSize);
    // Adds back what contentRect takes off. A time line of 11 and a text line of 15 give 11 + 2 +
    // 15 = 28, and with margins and gap 28 + 16 + 7 = 51.
    return {width, height + 2 * padding + rowGap};
}

void SubtitleRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const SubtitleDraft* draft = rows_.draft(index);
    if (draft == nullptr) {
        return;
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Leaves the gap below unpainted. The half pixel puts the one-pixel outline on pixel centres,
    // so it stays sharp and inside the row.
    const QRectF row = QRectF(option.rect.adjusted(0, 0, 0, -rowGap)).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(row, 6, 6);
    painter->fillPath(shape, Theme::inset());
    const bool selected = model_.selectedDraftID() && *model_.selectedDraftID() == draft->id;
    if (selected) {
        painter->setPen(QPen(Theme::accent(), 1));
        painter->drawPath(shape);
    }
    if (option.state & QStyle::State_HasFocus && view_.hasFocus()) {
        // The keyboard's place in the list: a ring inside the row, also
        // inside the selection's outline.
        Theme::drawFocusRing(*painter, row.adjusted(1.75, 1.75, -1.75, -1.75), 4);
    }

    const QRect column = textColumn(option.rect);
    painter->setFont(timeFont_);
    painter->setPen(Theme::titleClip());
    const int timeHeight = QFontMetrics(timeFont_).lineSpacing();
    const QString span = WordReviewDisplay::timeSpan(draft->start, draft->end);
    painter->drawText(QRect(column.left(), column.top(), column.width(), timeHeight), Qt::AlignLeft | Qt::AlignVCenter, span);

    const bool editing = model_.editingDraftID() && *model_.editingDraftID() == draft->id;
    // The editor lies over this place; text painted here as well could show behind it.
    if (!editing) {
        const QString text = layoutText(draft->text);
        QTextLayout layout(text, textFont_);
        QTextOption textOption;
        textOption.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(textOption);
        QList<QTextLayout::FormatRange> formats;
        for (const auto& run : WordReviewDisplay::colourRuns(text, draft->reviewTokens)) {
            QTextLayout::FormatRange range;
            range.start = run.start;
            range.length = run.length;
            // Only the colour changes, never the font, so the height measured without formats
            // still holds.
            range.format.setForeground(run.color);
            formats << range;
        }
        layout.setFormats(formats);
        layout.beginLayout();
        qreal y = 0;
        const int lineSpacing = QFontMetrics(textFont_).lineSpacing();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(column.width());
            line.setPosition(QPointF(0, y));
            y += lineSpacing;
        }
        layout.endLayout();
        // Colours the text outside the runs, which bring their own foreground.
        painter->setPen(Theme::text());
        layout.draw(painter, QPointF(column.left(), column.top() + timeHeight + timeGap));
    }

    // The symbols are rendered for the device's pixel ratio, so they stay sharp on scaled
    // displays.
    const double ratio = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
    painter->drawPixmap(deleteButtonRect(option.rect).topLeft(), cachedSymbol("trash", Theme::textFaint(), ratio));
    painter->drawPixmap(playButtonRect(option.rect).topLeft(), cachedSymbol("play-circle", Theme::titleClip(), ratio));
    painter->restore();
}

QWidget* SubtitleRowDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const
{
    auto* editor = new SubtitleTextEditor(parent);
    editor->setPlaceholderText(QString::fromStdString(model_.text().localized("Текст субтитра")));
    editor->setAccessibleName(QString::fromStdString(model_.text().localized("Текст субтитра")));
    // From here on sizeHint takes this row's height from the editor, until destroyEditor clears
    // both members.
    editor_ = editor;
    editorIndex_ = index;
    auto* self = const_cast<SubtitleRowDelegate*>(this);
    connect(editor, &QPlainTextEdit::textChanged, self, [self, editor] { Q_EMIT self->textEdited(editor->toPlainText()); });
    connect(editor, &SubtitleTextEditor::submitted, self, &SubtitleRowDelegate::editorSubmitted);
    connect(editor, &SubtitleTextEditor::focusLost, self, &SubtitleRowDelegate::editorFocusLost);
    connect(editor, &SubtitleTextEditor::preferredHeightChanged, self, [self, editor] {
        // At once, not after the relayout of the rows that the new height starts.
        editor->resize(editor->width(), editor->preferredHeight());
        // The index turns invalid when the model is reset or the editor is given up; there is then
        // no row to resize.
        if (self->editorIndex_.isValid()) {
            Q_EMIT self->sizeHintChanged(self->editorIndex_);
        }
    });
    return editor;
}

void SubtitleRowDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    auto* text = qobject_cast<SubtitleTextEditor*>(editor);
    const SubtitleDraft* draft = rows_.draft(index);
    if (text == nullptr || draft == nullptr) {
        return;
    }
    const QString value = QString::fromStdString(draft->text);
    // The user's own keystroke comes back here: leave the cursor alone.
    if (text->toPlainText() == value) {
        return;
    }
    // The blocker below also holds back preferredHeightChanged, so the heights before and after
    // are compared and the view is told directly.
    const int height = text->preferredHeight();
    {
        // The model's text is no edit of the user's.
        const QSignalBlocker quiet(text);
        text->setPlainText(value);
        text->moveCursor(QTextCursor::End);
    }
    if (text->preferredHeight() != height) {
        Q_EMIT const_cast<SubtitleRowDelegate*>(this)->sizeHintChanged(index);
    }
}

void SubtitleRowDelegate::setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const
{
    // Every keystroke already went to the project model (textEdited).
}

void SubtitleRowDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const
{
    const QRect column = textColumn(option.rect);
    // The same offset at which paint draws the text, so the words stay in place when the editor
    // opens.
    const int top = column.top() + QFontMetrics(timeFont_).lineSpacing() + timeGap;
    auto* text = qobject_cast<SubtitleTextEditor*>(editor);
    // The editor's own height rather than the row's, which may not have been laid out again yet.
    const int height = text != nullptr ? text->preferredHeight() : column.height();
    editor->setGeometry(column.left(), top, column.width(), height);
}

void SubtitleRowDelegate::destroyEditor(QWidget* editor, const QModelIndex& index) const
{
    // Another editor's destruction leaves the current record alone. Clearing comes first because
    // the base class only schedules the deletion: until then the QPointer would still be set and
    // sizeHint would go on asking the closing editor.
    if (editor == editor_) {
        editor_ = nullptr;
        editorIndex_ = QPersistentModelIndex();
    }
    QStyledItemDelegate::destroyEditor(editor, index);
}

} // namespace velmora::app
