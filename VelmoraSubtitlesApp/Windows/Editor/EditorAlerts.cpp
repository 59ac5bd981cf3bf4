#include "VelmoraSubtitlesApp/Windows/Editor/EditorAlerts.hpp"

#include "VelmoraSubtitlesApp/Windows/Controls/FocusReturn.hpp"

#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace velmora::app {
namespace {

// Keeps an alert on the middle of its window as the window is now: the editor
// narrows when a generation fails, just as the failure's alert comes up.
class CentredOnWindow final : public QObject {
public:
    CentredOnWindow(QWidget& alert, QWidget& window) : QObject(&alert), alert_(alert), window_(&window)
    {
        window.installEventFilter(this);
        centre();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == window_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
            centre();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void centre()
    {
        if (window_ == nullptr) {
            return;
        }
        const QSize size = alert_.frameGeometry().size();
        alert_.move(window_->frameGeometry().center() - QPoint(size.width() / 2, size.height() / 2));
    }

    QWidget& alert_;
    QPointer<QWidget> window_;
};

// The question stands in the box itself, not only in its title: a desktop
// without title bars shows none. Cancel is the default and Escape's button.
// The destructive button, if any.
QPushButton* fill(QMessageBox& box, const EditorAlerts::Alert& alert)
{
    box.setObjectName(alert.objectName);
    box.setIcon(QMessageBox::Warning);
    box.setText(alert.title);
    box.setInformativeText(alert.message);
    QPushButton* cancel = box.addButton(alert.cancelText, QMessageBox::RejectRole);
    QPushButton* destructive =
        alert.destructiveText.isEmpty() ? nullptr : box.addButton(alert.destructiveText, QMessageBox::DestructiveRole);
    box.setEscapeButton(cancel);
    box.setDefaultButton(cancel);
    return destructive;
}

} // namespace

EditorAlerts::Close MessageBoxAlerts::present(QWidget& parent, const Alert& alert, std::function<void(bool destructive)> answered)
{
    auto* box = new QMessageBox(&parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* destructive = fill(*box, alert);
    QObject::connect(box, &QMessageBox::finished, box, [box, destructive, answered = std::move(answered)] {
        if (answered) {
            answered(destructive != nullptr && box->clickedButton() == destructive);
        }
    });
    FocusReturn::afterClosing(*box, parent.window());
    box->open();
    new CentredOnWindow(*box, *parent.window());
    return [guarded = QPointer<QMessageBox>(box)] {
        if (guarded) {
            guarded->close();
        }
    };
}

bool MessageBoxAlerts::ask(QWidget* parent, const Alert& alert)
{
    QMessageBox box(parent);
    QPushButton* destructive = fill(box, alert);
    FocusReturn::afterClosing(box);
    box.exec();
    return destructive != nullptr && box.clickedButton() == destructive;
}

} // namespace velmora::app
