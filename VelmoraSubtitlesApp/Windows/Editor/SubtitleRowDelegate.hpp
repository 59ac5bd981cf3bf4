#pragma once

#include "VelmoraSubtitlesApp/Windows/Editor/SubtitleTextEditor.hpp"

#include <QPointer>
#include <QStyledItemDelegate>

#include <string>
#include <unordered_map>

namespace velmora::app {

class ProjectViewModel;
class SubtitleListModel;

// Draws one review row: the time span, the text with its doubtful words
// coloured (one QTextLayout, no widget a row), the delete and play symbols,
// the accent outline of the selected draft; and makes the inline editor of
// the draft being edited.
class SubtitleRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    SubtitleRowDelegate(ProjectViewModel& model, SubtitleListModel& rows, QAbstractItemView& view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    [[nodiscard]] QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override;

    // Parts of a row at `itemRect` (the item's rectangle in the viewport).
    [[nodiscard]] static QRect deleteButtonRect(const QRect& itemRect);
    [[nodiscard]] static QRect playButtonRect(const QRect& itemRect);

    // The open editor, if any.
    [[nodiscard]] SubtitleTextEditor* editor() const { return editor_; }

Q_SIGNALS:
    // The editor's text changed by the user.
    void textEdited(const QString& text);
    void editorSubmitted();
    void editorFocusLost();

private:
    [[nodiscard]] static QRect contentRect(const QRect& itemRect);
    [[nodiscard]] static QRect textColumn(const QRect& itemRect);
    [[nodiscard]] int textHeight(const QString& text, int width) const;
    // textHeight of a draft's text, measured once per text and column width.
    [[nodiscard]] int cachedTextHeight(const std::string& text, int width) const;
    [[nodiscard]] int rowWidth() const;

    ProjectViewModel& model_;
    SubtitleListModel& rows_;
    QAbstractItemView& view_;
    QFont timeFont_;
    QFont textFont_;
    int timeLineSpacing_;
    // QListView lays out every row again for any change of a row's height
    // (an undo, a line more in the editor): with the heights of the texts
    // already measured, that costs a look-up a row instead of a text layout.
    mutable std::unordered_map<std::string, int> textHeights_;
    mutable int textHeightsWidth_ = 0;
    mutable QPointer<SubtitleTextEditor> editor_;
    mutable QPersistentModelIndex editorIndex_;
};

} // namespace velmora::app
