#pragma once

#include <QObject>

namespace velmora::app {

// Return and Enter press the focused button in every window, as the space bar
// does: Qt's buttons take them only inside dialogs (push buttons that are a
// dialog's default or auto-default), so outside one the keyboard could reach
// a button but not press it. Installed once on the application. Main thread.
class FocusedButtonKeys final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace velmora::app
