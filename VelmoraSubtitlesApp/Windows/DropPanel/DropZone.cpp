/*
 * Shows the clickable drop area and passes Qt's drag events to a DropReceiver, which judges what
 * was dropped. The receiver reports back through a wrapped onTargeted callback, so the highlight
 * changes here before the caller's own callback runs. The highlight drives the symbol's tint, the
 * border and the fill, while loading only swaps two hint labels. A click and the keyboard lead to
 * the same onClick_ action.
 */
#include "VelmoraSubtitlesApp/Windows/DropPanel/DropZone.hpp"

#include "VelmoraSubtitlesApp/Localizer.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace velmora::app {
namespace {

constexpr int symbolSize = 34;

QLabel* textLabel(const QString& text, double pointSize, QFont::Weight weight, const QColor& color)
{
    // Made without a parent; the zone becomes its owner once the layout holding the label is
    // installed.
    auto* label = new QLabel(text);
    label->setFont(Theme::font(pointSize, weight));
    Theme::setTextColor(*label, color);
    // Clicks on the texts belong to the zone.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

} // namespace

DropZone::DropZone(const Localizer& text, DropReceiver::Callbacks callbacks, std::filesystem::path temporaryFolder,
                   std::function<void()> onClick, QWidget* parent)
    : QWidget(parent),
      receiver_(
          [this, &callbacks] {
              // Taken out before its slot is overwritten below. The wrapper keeps its own copy,
              // since the constructor's argument is gone by the time a drag arrives.
              auto targeted = callbacks.onTargeted;
              // Runs only on drag events, after construction has ended, so setHighlighted can rely
              // on symbol_.
              callbacks.onTargeted = [this, targeted](bool on) {
                  setHighlighted(on);
                  if (targeted) {
                      targeted(on);
                  }
              };
              return callbacks;
          }(),
          std::move(temporaryFolder)),
      onClick_(std::move(onClick)),
      symbol_(new QLabel),
      chooseHint_(
          textLabel(QString::fromStdString(text.localized("или нажмите, чтобы выбрать файл")), 9.5, QFont::Normal, Theme::textFaint())),
      loadingHint_(textLabel(QString::fromStdString(text.localized("Чтение проекта…")), 9.5, QFont::DemiBold, Theme::accent()))
{
    setObjectName("dropZone");
    setAcceptDrops(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QString::fromStdString(text.localized("или нажмите, чтобы выбрать файл")));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 14, 16, 14);
    row->setSpacing(16);
    symbol_->setFixedWidth(42);
    symbol_->setAlignment(Qt::AlignCenter);
    symbol_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(symbol_);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(5);
    // This stretch and the one after the last label share the spare height and so centre the
    // texts.
    texts->addStretch(1);
    auto* headline =
        textLabel(QString::fromStdString(text.localized("Перетащите проект таймлинии из окна Final Cut сюда или файл FCPXMLD")), 12.5,
                  QFont::DemiBold, Theme::text());
    headline->setObjectName("dropHeadline");
    headline->setWordWrap(true);
    texts->addWidget(headline);
    texts->addWidget(
        textLabel(QString::fromStdString(text.localized("File → Export XML в Final Cut Pro")), 10.5, QFont::Normal, Theme::textDim()));
    chooseHint_->setObjectName("dropChooseHint");
    texts->addWidget(chooseHint_);
    loadingHint_->setObjectName("dropLoadingHint");
    // An explicit hide lasts when the zone itself is shown, so only the choose hint is visible
    // until setLoading(true).
    loadingHint_->hide();
    texts->addWidget(loadingHint_);
    texts->addStretch(1);
    row->addLayout(texts, 1);
    // setHighlighted returns early when nothing changes, so the first pixmap has to be set here.
    refreshSymbol();
}

void DropZone::setHighlighted(bool highlighted)
{
    if (highlighted_ == highlighted) {
        return;
    }
    highlighted_ = highlighted;
    refreshSymbol();
    update();
}

void DropZone::setLoading(bool loading)
{
    // Only the hints change places; drops and clicks are still taken during a load.
    chooseHint_->setVisible(!loading);
    loadingHint_->setVisible(loading);
}

void DropZone::refreshSymbol()
{
    symbol_->setPixmap(Theme::symbol("drop-into", symbolSize, highlighted_ ? Theme::accent() : Theme::textDim(), devicePixelRatioF()));
}

void DropZone::dragEnterEvent(QDragEnterEvent* event)
{
    receiver_.enter(*event->mimeData());
    // Copy is chosen whatever the source proposes, so the source does not take the drop for a move
    // and remove its original. acceptProposedAction() would put the proposal back, hence the plain
    // accept().
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void DropZone::dragMoveEvent(QDragMoveEvent* event)
{
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void DropZone::dragLeaveEvent(QDragLeaveEvent* event)
{
    receiver_.leave();
    event->accept();
}

void DropZone::dropEvent(QDropEvent* event)
{
    if (receiver_.drop(*event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        // Tells the source that nothing was taken.
        event->ignore();
    }
}

void DropZone::mouseReleaseEvent(QMouseEvent* event)
{
    // Qt sends the release to the widget that was pressed, even when the pointer has left it. The
    // bounds check lets the user call off a click by moving away before letting go.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick_) {
        onClick_();
    }
}

void DropZone::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    // Return and the keypad's Enter are separate keys in Qt. A held key acts once, as its repeats
    // are passed over; these and other keys go to the base class, so a parent can still handle
    // them.
    if ((key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) && !event->isAutoRepeat() && onClick_) {
        onClick_();
        return;
    }
    QWidget::keyPressEvent(event);
}

void DropZone::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    update();
}

void DropZone::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

void DropZone::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The border lies inside the edge: inset by half its width.
    const QRectF shape = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    QPainterPath path;
    path.addRoundedRect(shape, 8, 8);
    if (highlighted_) {
        QColor tint = Theme::accent();
        // At 6 % the accent colours the area without hiding the texts on it.
        tint.setAlphaF(0.06F);
        painter.fillPath(path, tint);
    }
    QPen pen(highlighted_ ? Theme::accent() : Theme::hairlineStrong(), 1.5);
    // Qt's dash lengths are in pen widths: 7 points on, 7 off.
    pen.setDashPattern({7 / 1.5, 7 / 1.5});
    painter.setPen(pen);
    painter.drawPath(path);
    if (hasFocus()) {
        // The keyboard's place: a solid ring inside the dashed border.
        QPainterPath ring;
        // The border covers 0 to 1.5 from the widget's edge and this ring 2.5 to 4, which leaves a
        // gap of 1 between them. The smaller radius keeps the two corners roughly parallel.
        ring.addRoundedRect(shape.adjusted(2.5, 2.5, -2.5, -2.5), 6, 6);
        painter.setPen(QPen(Theme::accent(), 1.5));
        painter.drawPath(ring);
    }
}

} // namespace velmora::app
