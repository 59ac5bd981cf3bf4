/*
 * Shows a window-modal warning box without blocking the caller, reports the answer through a
 * callback and hands back a function that closes the box early.
 */
#include "VelmoraSubtitlesApp/Windows/EditorAlerts.hpp"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace velmora::app {

EditorAlerts::Close MessageBoxAlerts::present(QWidget& parent, const Alert& alert, std::function<void(bool destructive)> answered)
{
    auto* box = new QMessageBox(&parent);
    box->setObjectName(alert.objectName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setText(alert.title);
    box->setInformativeText(alert.message);
    QPushButton* cancel = box->addButton(alert.cancelText, QMessageBox::RejectRole);
    QPushButton* destructive =
        alert.destructiveText.isEmpty() ? nullptr : box->addButton(alert.destructiveText, QMessageBox::DestructiveRole);
    box->setEscapeButton(cancel);
    box->setDefaultButton(cancel);
    // Escape and a close from code also end in finished, and then answered gets false. Without a
    // destructive button the answer is false too.
    QObject::connect(box, &QMessageBox::finished, box, [box, destructive, answered = std::move(answered)] {
        if (answered) {
            answered(destructive != nullptr && box->clickedButton() == destructive);
        }
    });
    box->open();
    // The box deletes itself once closed, so the guarded pointer turns a late or repeated call
    // into a no-op.
    return [guarded = QPointer<QMessageBox>(box)] {
        if (guarded) {
            guarded->close();
        }
    };
}

} // namespace velmora::app
