#pragma once

class QScrollArea;

// Keeps the keyboard's place in sight in a scrolling column. Qt's scroll
// area scrolls to a control only when Tab starts inside it; a Tab or
// Shift+Tab that comes from elsewhere in the window (the workspace beside
// the inspector) would leave the focused control below the window.
namespace velmora::app::ScrollToFocus {

// Whenever a control inside `area`'s content takes the focus while no mouse
// button is held, the area scrolls it into view. A press is left alone: the
// pressed control is where the pointer is, and scrolling would move it away
// before the release. Lasts as long as the area. Main thread.
void follow(QScrollArea& area);

} // namespace velmora::app::ScrollToFocus
