/*
 * Checks which editor action a key press stands for, given its modifiers and whether a text field
 * has the focus; the classification is a plain function call, so no events or widgets are
 * involved.
 */
#include "VelmoraSubtitlesApp/Windows/KeyMonitor.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace velmora::app;
using Action = KeyMonitor::Action;

namespace {

TEST(KeyMonitorTest, ClassifiesTheEditorShortcuts)
{
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        // True when a text field has the focus; undo and playback keys then give none, leaving the
        // key to the field.
        bool textFocus;
        Action expected;
    };
    // Modifiers must match exactly: an extra Alt or Meta turns Ctrl+Z into none. The keypad flag
    // is the exception, being ignored for space.
    const std::vector<Case> cases = {
        {"Ctrl+Z undoes", Qt::Key_Z, Qt::ControlModifier, false, Action::undo},
        {"Ctrl+Shift+Z redoes", Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, false, Action::redo},
        {"Ctrl+Z in a text field is the field's", Qt::Key_Z, Qt::ControlModifier, true, Action::none},
        {"Ctrl+Alt+Z is nothing", Qt::Key_Z, Qt::ControlModifier | Qt::AltModifier, false, Action::none},
        {"Ctrl+Meta+Z is nothing", Qt::Key_Z, Qt::ControlModifier | Qt::MetaModifier, false, Action::none},
        {"bare Z is nothing", Qt::Key_Z, Qt::NoModifier, false, Action::none},
        {"Shift+Z is nothing", Qt::Key_Z, Qt::ShiftModifier, false, Action::none},
        {"space toggles playback", Qt::Key_Space, Qt::NoModifier, false, Action::togglePlayback},
        {"keypad flag is no modifier", Qt::Key_Space, Qt::KeypadModifier, false, Action::togglePlayback},
        {"space in a text field types", Qt::Key_Space, Qt::NoModifier, true, Action::none},
        {"Shift+space is nothing", Qt::Key_Space, Qt::ShiftModifier, false, Action::none},
        {"another key", Qt::Key_A, Qt::ControlModifier, false, Action::none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KeyMonitor::classify(c.key, c.modifiers, c.textFocus), c.expected) << c.name;
    }
}

} // namespace
