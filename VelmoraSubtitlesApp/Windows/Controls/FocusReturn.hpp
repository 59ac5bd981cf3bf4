#pragma once

class QWidget;

// Gives the keyboard back when a dialog closes. Without a window manager
// nothing else would: X hands the focus to the root window, and Tab, the
// arrows and Ctrl+Q reach no window until something is clicked.
namespace velmora::app::FocusReturn {

// Each time `dialog` (a dialog, a file dialog, an alert, a secondary window)
// hides, the window it was shown over is activated again on the next turn of
// the event loop, and its focused control takes the focus back (the one that
// had it when the dialog came, unless the window moved it meanwhile), unless
// another window was activated meanwhile. A modal window still up
// takes the focus instead. `owner` is that window; by default the dialog's
// parent's window, else the window active when the dialog is shown. Call it
// before the dialog is shown; it lasts as long as the dialog. Main thread.
void afterClosing(QWidget& dialog, QWidget* owner = nullptr);

} // namespace velmora::app::FocusReturn
