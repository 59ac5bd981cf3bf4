/*
 * Checks how KeyMonitor::classify turns a key, its modifiers and the kind of focus into an editor
 * action. The function is static and takes plain values, so the table needs no window, event or
 * monitor object.
 */
#include "VelmoraSubtitlesApp/Windows/Shell/KeyMonitor.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace velmora::app;
using Action = KeyMonitor::Action;
using Focus = KeyMonitor::Focus;

namespace {

TEST(KeyMonitorTest, ClassifiesTheEditorShortcuts)
{
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        KeyMonitor::Focus focus;
        Action expected;
    };
    // Modifiers have to match exactly apart from the keypad flag: Ctrl+Z undoes, yet adding Alt or
    // Meta gives none. Text focus keeps both keys for the field, whereas a focused control keeps
    // only space, so Ctrl+Z there still undoes.
    const std::vector<Case> cases = {
        {"Ctrl+Z undoes", Qt::Key_Z, Qt::ControlModifier, Focus::none, Action::undo},
        {"Ctrl+Shift+Z redoes", Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, Focus::none, Action::redo},
        {"Ctrl+Z in a text field is the field's", Qt::Key_Z, Qt::ControlModifier, Focus::text, Action::none},
        {"Ctrl+Alt+Z is nothing", Qt::Key_Z, Qt::ControlModifier | Qt::AltModifier, Focus::none, Action::none},
        {"Ctrl+Meta+Z is nothing", Qt::Key_Z, Qt::ControlModifier | Qt::MetaModifier, Focus::none, Action::none},
        {"bare Z is nothing", Qt::Key_Z, Qt::NoModifier, Focus::none, Action::none},
        {"Shift+Z is nothing", Qt::Key_Z, Qt::ShiftModifier, Focus::none, Action::none},
        {"space toggles playback", Qt::Key_Space, Qt::NoModifier, Focus::none, Action::togglePlayback},
        {"keypad flag is no modifier", Qt::Key_Space, Qt::KeypadModifier, Focus::none, Action::togglePlayback},
        {"space in a text field types", Qt::Key_Space, Qt::NoModifier, Focus::text, Action::none},
        {"space on a focused button presses it", Qt::Key_Space, Qt::NoModifier, Focus::control, Action::none},
        {"Ctrl+Z on a focused button undoes", Qt::Key_Z, Qt::ControlModifier, Focus::control, Action::undo},
        {"Shift+space is nothing", Qt::Key_Space, Qt::ShiftModifier, Focus::none, Action::none},
        {"another key", Qt::Key_A, Qt::ControlModifier, Focus::none, Action::none},
    };
    for (const auto& c : cases) {
        // Every row runs even after a mismatch, because EXPECT does not stop the test; the row's
        // name tells which combination failed.
        EXPECT_EQ(KeyMonitor::classify(c.key, c.modifiers, c.focus), c.expected) << c.name;
    }
}

} // namespace
