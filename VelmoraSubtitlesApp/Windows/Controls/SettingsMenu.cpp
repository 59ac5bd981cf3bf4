#include "VelmoraSubtitlesApp/Windows/Controls/SettingsMenu.hpp"

#include <QWheelEvent>

namespace velmora::app {

SettingsMenu::SettingsMenu(QWidget* parent) : QComboBox(parent)
{
    // Not WheelFocus: a wheel passing over it does not take the focus either.
    setFocusPolicy(Qt::StrongFocus);
}

void SettingsMenu::wheelEvent(QWheelEvent* event) { event->ignore(); }

} // namespace velmora::app
