#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

namespace velmora::app {

// The editor window's shortcuts, watched application-wide: Ctrl+Z and
// Ctrl+Shift+Z undo and redo, the space bar toggles the preview. A text field
// with focus keeps them for itself.
class KeyMonitor : public QObject {
    Q_OBJECT
public:
    enum class Action { none, undo, redo, togglePlayback };

    struct Handlers {
        std::function<void()> undo;
        std::function<void()> redo;
        std::function<void()> togglePlayback;
    };

    // `editor` yields the editor window, or null while there is none.
    KeyMonitor(std::function<QWidget*()> editor, Handlers handlers, QObject* parent = nullptr);

    // What a key press means: only Ctrl (with Shift for redo) and Z, or the
    // bare space bar, and only without text focus.
    [[nodiscard]] static Action classify(int key, Qt::KeyboardModifiers modifiers, bool textFocus);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<QWidget*()> editor_;
    Handlers handlers_;
};

} // namespace velmora::app
