/*
 * Turns key presses seen by an event filter into calls of the editor's handlers. The filter first
 * settles whether a press belongs to the active editor window, then sorts the focused widget by
 * kind and has key, modifiers and focus mapped to an action. A press that means nothing here goes
 * on to its widget.
 */
#include "VelmoraSubtitlesApp/Windows/Shell/KeyMonitor.hpp"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace velmora::app {
namespace {

// Subclasses match too, and a null widget fails every cast, so no focus at all counts as none.
KeyMonitor::Focus focusKind(const QWidget* widget)
{
    if (qobject_cast<const QLineEdit*>(widget) != nullptr || qobject_cast<const QTextEdit*>(widget) != nullptr ||
        qobject_cast<const QPlainTextEdit*>(widget) != nullptr || qobject_cast<const QAbstractSpinBox*>(widget) != nullptr) {
        return KeyMonitor::Focus::text;
    }
    if (qobject_cast<const QAbstractButton*>(widget) != nullptr || qobject_cast<const QComboBox*>(widget) != nullptr) {
        return KeyMonitor::Focus::control;
    }
    return KeyMonitor::Focus::none;
}

} // namespace

KeyMonitor::KeyMonitor(std::function<QWidget*()> editor, Handlers handlers, QObject* parent)
    : QObject(parent),
      editor_(std::move(editor)),
      handlers_(std::move(handlers))
{
}

KeyMonitor::Action KeyMonitor::classify(int key, Qt::KeyboardModifiers modifiers, Focus focus)
{
    const bool textFocus = focus == Focus::text;
    // The keypad flag says where a key sits, not what the user holds.
    const Qt::KeyboardModifiers held = modifiers & ~Qt::KeypadModifier;
    // Shift is masked out before the comparison, so Ctrl+Z and Ctrl+Shift+Z both pass, while
    // Ctrl+Alt+Z keeps its Alt and fails.
    if (key == Qt::Key_Z && (held & ~Qt::ShiftModifier) == Qt::ControlModifier) {
        if (textFocus) {
            return Action::none; // the field undoes its own typing
        }
        return (held & Qt::ShiftModifier) ? Action::redo : Action::undo;
    }
    if (key == Qt::Key_Space && held == Qt::NoModifier && focus == Focus::none) {
        return Action::togglePlayback;
    }
    return Action::none;
}

bool KeyMonitor::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress) {
        return QObject::eventFilter(watched, event);
    }
    QWidget* editor = editor_ ? editor_() : nullptr;
    // A key press reaches the window, the focus widget and its parents in
    // turn: it is judged once, at the widget that receives it first.
    QWidget* focus = QApplication::focusWidget();
    // With no focused widget the press is judged at the editor window itself.
    QObject* receiver = focus != nullptr ? static_cast<QObject*>(focus) : editor;
    if (editor == nullptr || !editor->isActiveWindow() || watched != receiver) {
        return QObject::eventFilter(watched, event);
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    const std::function<void()>* handler = nullptr;
    switch (classify(key->key(), key->modifiers(), focusKind(focus))) {
    case Action::undo: handler = &handlers_.undo; break;
    case Action::redo: handler = &handlers_.redo; break;
    case Action::togglePlayback: handler = &handlers_.togglePlayback; break;
    case Action::none: return QObject::eventFilter(watched, event);
    }
    if (*handler) {
        (*handler)();
    }
    // Consumed even when the handler is unset, so the focused widget never sees a press that was
    // recognised as a shortcut.
    return true;
}

} // namespace velmora::app
