/*
 * Sorts mouse and keyboard input on the list into signals and leaves acting on them to the
 * receivers. A left press on a symbol or beside the rows is reported at once; elsewhere on a row
 * it starts pendingClick_, which ends as rowClicked unless a double click or another such press
 * cancels it. The symbols are found through the rectangle functions of SubtitleRowDelegate that
 * also place them when painting, so hit areas and drawing move together.
 */
#include "VelmoraSubtitlesApp/Windows/Editor/SubtitleListView.hpp"

#include "VelmoraSubtitlesApp/Project/Clock.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/SubtitleRowDelegate.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QToolTip>

namespace velmora::app {

SubtitleListView::SubtitleListView(Clock& clock, QWidget* parent) : QListView(parent), clock_(clock)
{
    setObjectName("subtitleList");
    // The view opens no editor by itself; a receiver of rowDoubleClicked or editRequested has to
    // do so.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Qt's own selection stays off: the delegate outlines the project model's selected draft
    // instead.
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Row heights depend on the width of the text column, so a resize has to lay the rows out
    // again.
    setResizeMode(QListView::Adjust);
    setMouseTracking(false);
    setFrameShape(QFrame::NoFrame);
    Theme::styleScrollBars(*this);
}

SubtitleListView::~SubtitleListView()
{
    // The callback captures this and must not run once the view is gone.
    if (pendingClick_) {
        pendingClick_->cancel();
    }
}

void SubtitleListView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QListView::mousePressEvent(event);
        return;
    }
    const QPoint point = event->position().toPoint();
    const QModelIndex index = indexAt(point);
    if (!index.isValid()) {
        Q_EMIT emptyAreaClicked();
        return;
    }
    // The base class is not called for a left press, so focus and current row are set here; the
    // arrow keys go on from this row.
    setFocus(Qt::MouseFocusReason);
    setCurrentIndex(index);
    const QRect item = visualRect(index);
    if (SubtitleRowDelegate::deleteButtonRect(item).contains(point)) {
        Q_EMIT deleteClicked(index);
        return;
    }
    if (SubtitleRowDelegate::playButtonRect(item).contains(point)) {
        Q_EMIT playClicked(index);
        return;
    }
    // Only the latest press counts: with an interval of 400 ms, a press on row 2 at 0 ms and one
    // on row 5 at 200 ms give a single rowClicked, for row 5 at 600 ms.
    if (pendingClick_) {
        pendingClick_->cancel();
    }
    // A persistent index follows its row through insertions and removals, and turns invalid when
    // the row is removed or the model is reset; the click is then dropped.
    const QPersistentModelIndex clicked(index);
    pendingClick_ = clock_.singleShot(std::chrono::milliseconds(QApplication::doubleClickInterval()), [this, clicked] {
        pendingClick_.reset();
        if (clicked.isValid()) {
            Q_EMIT rowClicked(clicked);
        }
    });
}

// The view's own press, drag and release handling would select and edit.
void SubtitleListView::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void SubtitleListView::mouseMoveEvent(QMouseEvent* event) { event->accept(); }

void SubtitleListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    const QModelIndex index = indexAt(point);
    if (event->button() != Qt::LeftButton || !index.isValid()) {
        return;
    }
    const QRect item = visualRect(index);
    // The first press of the pair has already acted on the symbol; the second is swallowed, so a
    // double click on it neither deletes twice nor starts editing.
    if (SubtitleRowDelegate::deleteButtonRect(item).contains(point) || SubtitleRowDelegate::playButtonRect(item).contains(point)) {
        return;
    }
    // Qt delivers the first press of a double click as an ordinary press, so its timer is running
    // by now.
    if (pendingClick_) {
        pendingClick_->cancel();
        pendingClick_.reset();
    }
    Q_EMIT rowDoubleClicked(index);
}

bool SubtitleListView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const QPoint point = static_cast<QHelpEvent*>(event)->pos();
        const QModelIndex index = indexAt(point);
        if (index.isValid()) {
            const QRect item = visualRect(index);
            if (SubtitleRowDelegate::deleteButtonRect(item).contains(point) || SubtitleRowDelegate::playButtonRect(item).contains(point)) {
                QToolTip::hideText();
                // Reporting the event as handled keeps the base class from showing the row's
                // tooltip text.
                return true;
            }
        }
    }
    return QListView::viewportEvent(event);
}

void SubtitleListView::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_F2:
        if (currentIndex().isValid()) {
            Q_EMIT editRequested(currentIndex());
        }
        // These keys end here even without a current row, so the base class never sees them.
        return;
    default: break;
    }
    // The base class does the moving; comparing before and after leaves out keys that change
    // nothing, such as Up on the first row.
    const QModelIndex before = currentIndex();
    QListView::keyPressEvent(event);
    if (currentIndex().isValid() && currentIndex() != before) {
        Q_EMIT rowChosenByKeyboard(currentIndex());
    }
}

void SubtitleListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles)
{
    if (topLeft == bottomRight && topLeft.isValid()) {
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        const QAbstractItemDelegate* delegate = itemDelegateForIndex(topLeft);
        // Compares the height the row now needs with the one it was laid out at. If they are
        // equal, QListView's own handler is bypassed for its base class, which repaints without a
        // relayout; a text that grew from one line to two takes the full path below.
        if (delegate != nullptr && delegate->sizeHint(option, topLeft).height() == visualRect(topLeft).height()) {
            QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
            return;
        }
    }
    QListView::dataChanged(topLeft, bottomRight, roles);
}

} // namespace velmora::app
