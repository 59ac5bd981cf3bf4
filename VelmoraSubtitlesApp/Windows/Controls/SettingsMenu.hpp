#pragma once

#include <QComboBox>

namespace velmora::app {

// The menu of a setting. A wheel turned over it goes on to what scrolls
// around it (Fusion would step the menu, even without focus, and a menu that
// keeps the focus after a choice would be stepped by the next scroll past
// it): the setting changes only when the menu is opened, or focused and
// stepped with the keys.
class SettingsMenu : public QComboBox {
    Q_OBJECT
public:
    explicit SettingsMenu(QWidget* parent = nullptr);

protected:
    void wheelEvent(QWheelEvent* event) override;
};

} // namespace velmora::app
