#pragma once

#include "VelmoraSubtitlesApp/AnalyticsEvent.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/DarkCard.hpp"

#include <QPersistentModelIndex>
#include <QPointer>

#include <functional>

class QCheckBox;
class QLabel;
class QToolButton;
class QVariantAnimation;

namespace velmora::app {

class ProjectViewModel;
class StyledButton;
class SubtitleListModel;
class SubtitleListView;
class SubtitleRowDelegate;

// The review card of the editor: the generate, undo and redo buttons with the
// word statistics, the doubtful-word count with the doubtful-only filter, and
// the list of drafts with their inline editor. Holds no project state.
class ReviewCard : public DarkCard {
    Q_OBJECT
public:
    // The analytics client's track(event, oncePerSession).
    using TrackEvent = std::function<void(AnalyticsEvent, bool oncePerSession)>;

    ReviewCard(ProjectViewModel& model, TrackEvent track, QWidget* parent = nullptr);

    [[nodiscard]] SubtitleListView& list() const noexcept { return *list_; }
    [[nodiscard]] SubtitleListModel& rows() const noexcept { return *rows_; }
    [[nodiscard]] SubtitleRowDelegate& delegate() const noexcept { return *delegate_; }

protected:
    // A click on the card beside the rows ends editing.
    void mousePressEvent(QMouseEvent* event) override;

private:
    void updateHistoryButtons();
    void updateStatistics();
    void followEditing();
    void focusFirstRow();
    void followWork();
    void scrollToSelection();
    void beginEditing(const QModelIndex& index);
    void applyEditedText(const QString& text);

    ProjectViewModel& model_;
    TrackEvent track_;
    StyledButton* generate_;
    QToolButton* undo_;
    QToolButton* redo_;
    QLabel* wordStatistics_;
    QLabel* doubtfulIcon_;
    QLabel* doubtful_;
    QCheckBox* filter_;
    SubtitleListModel* rows_;
    SubtitleListView* list_;
    SubtitleRowDelegate* delegate_;
    QVariantAnimation* scroll_;
    // The row whose persistent editor is open.
    QPersistentModelIndex editorRow_;
    // Closing an editor takes its focus; that is no end of editing.
    bool closingEditor_ = false;
    // Where the focus went when the generate button was disabled under it.
    QPointer<QWidget> focusDuringWork_;
};

} // namespace velmora::app
