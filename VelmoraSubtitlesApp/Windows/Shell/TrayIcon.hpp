#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace velmora::app {

// Where the desktop has a system tray: an icon with Open, the items added
// (settings, About) and Quit, so that a running application without windows
// stays within reach. Quit asks the application to quit the way every other
// way out does (`onQuit`), never ends it by itself.
class TrayIcon final : public QObject {
    Q_OBJECT
public:
    TrayIcon(const QString& openText, const QString& quitText, std::function<void()> onOpen, std::function<void()> onQuit,
             QObject* parent = nullptr);
    ~TrayIcon() override;

    // An item before Quit (in the menu even without a tray, for the tests).
    void addItem(const QString& text, std::function<void()> action);

    // False when the desktop has no tray (nothing is shown then).
    [[nodiscard]] bool isShown() const noexcept { return icon_ != nullptr; }

private:
    std::unique_ptr<QMenu> menu_;
    QSystemTrayIcon* icon_ = nullptr;
    QAction* quit_ = nullptr;
};

} // namespace velmora::app
