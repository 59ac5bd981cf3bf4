#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

namespace velmora::app {

// The editor window's shortcuts, watched application-wide: Ctrl+Z and
// Ctrl+Shift+Z undo and redo, the space bar toggles the preview. A text field
// with focus keeps them for itself; a focused button (or menu) keeps the
// space bar, which presses it.
class KeyMonitor : public QObject {
    Q_OBJECT
public:
    enum class Action { none, undo, redo, togglePlayback };
    // What has the keyboard focus: a text field, another control that takes
    // the space bar, or neither.
    enum class Focus { none, text, control };

    struct Handlers {
        std::function<void()> undo;
        std::function<void()> redo;
        std::function<void()> togglePlayback;
    };

    // `editor` yields the editor window, or null while there is none.
    KeyMonitor(std::function<QWidget*()> editor, Handlers handlers, QObject* parent = nullptr);

    // What a key press means: only Ctrl (with Shift for redo) and Z without
    // text focus, or the bare space bar without a text field or control focused.
    [[nodiscard]] static Action classify(int key, Qt::KeyboardModifiers modifiers, Focus focus);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<QWidget*()> editor_;
    Handlers handlers_;
};

} // namespace velmora::app
