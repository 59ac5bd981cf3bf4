/*
 * Turns a plain Return or Enter press on the focused, enabled button into a click and swallows the
 * key. Other events, and buttons that answer Return themselves, go on to the base filter.
 */
#include "VelmoraSubtitlesApp/Windows/Controls/FocusedButtonKeys.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>

namespace velmora::app {

bool FocusedButtonKeys::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress) {
        return QObject::eventFilter(watched, event);
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // Enter on the number pad carries KeypadModifier, which would otherwise fail the no-modifier
    // test below.
    const Qt::KeyboardModifiers held = key->modifiers() & ~Qt::KeypadModifier;
    // Judged once, at the focused widget, before it sees the key.
    auto* button = qobject_cast<QAbstractButton*>(watched);
    // Repeats of a held key are excluded, so holding Return clicks once.
    if (!enter || held != Qt::NoModifier || key->isAutoRepeat() || button == nullptr || button != QApplication::focusWidget() ||
        !button->isEnabled()) {
        return QObject::eventFilter(watched, event);
    }
    // A dialog's own push buttons already answer Return themselves.
    if (const auto* push = qobject_cast<QPushButton*>(button); push != nullptr && (push->autoDefault() || push->isDefault())) {
        return QObject::eventFilter(watched, event);
    }
    button->click();
    return true;
}

} // namespace velmora::app
