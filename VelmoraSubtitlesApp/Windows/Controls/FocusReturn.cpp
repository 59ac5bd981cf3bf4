#include "VelmoraSubtitlesApp/Windows/Controls/FocusReturn.hpp"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace velmora::app::FocusReturn {
namespace {

class Watcher final : public QObject {
public:
    Watcher(QWidget& dialog, QWidget* owner) : QObject(&dialog), dialog_(&dialog), fixedOwner_(owner != nullptr ? owner->window() : nullptr)
    {
        dialog.installEventFilter(this);
        if (dialog.isVisible()) {
            remember();
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == dialog_ && !event->spontaneous()) {
            if (event->type() == QEvent::Show) {
                remember();
            } else if (event->type() == QEvent::Hide) {
                giveBack();
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // Shown: the window below and its focused control, as they are now (the
    // dialog takes the activation only later).
    void remember()
    {
        QWidget* owner = fixedOwner_;
        if (owner == nullptr) {
            QWidget* parent = dialog_->parentWidget();
            owner = parent != nullptr ? parent->window() : QApplication::activeWindow();
        }
        owner_ = owner != dialog_ ? owner : nullptr;
        control_ = owner_ != nullptr ? owner_->focusWidget() : nullptr;
    }

    void giveBack()
    {
        if (!owner_) {
            return;
        }
        QTimer::singleShot(0, owner_, [dialog = dialog_, owner = owner_, control = control_] {
            // Another window took over meanwhile: it keeps the keyboard.
            QWidget* active = QApplication::activeWindow();
            if (active != nullptr && active != dialog && active->isVisible()) {
                return;
            }
            if (!owner || !owner->isVisible() || owner->isMinimized()) {
                return;
            }
            QWidget* target = owner;
            // A modal window still up is where the keys must go.
            if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal != dialog && modal->isVisible()) {
                target = modal->window();
            }
            // The window's own focus, as its controls left it meanwhile (a
            // button disabled while its work ran may have taken it back),
            // else the control that had it when the dialog came.
            const auto usable = [owner](const QWidget* widget) {
                return widget != nullptr && widget->window() == owner && widget->isVisible() && widget->isEnabled() &&
                       widget->focusPolicy() != Qt::NoFocus;
            };
            QWidget* keep = usable(owner->focusWidget()) ? owner->focusWidget() : control.data();
            if (target == owner && usable(keep)) {
                keep->setFocus(Qt::OtherFocusReason);
            }
            target->raise();
            target->activateWindow();
        });
    }

    QPointer<QWidget> dialog_;
    QPointer<QWidget> fixedOwner_;
    QPointer<QWidget> owner_;
    QPointer<QWidget> control_;
};

} // namespace

void afterClosing(QWidget& dialog, QWidget* owner) { new Watcher(dialog, owner); }

} // namespace velmora::app::FocusReturn
