/*
 * Puts an icon in the system tray whose menu, like a click on the icon, runs the open callback;
 * the menu can also quit the application.
 */
#include "VelmoraSubtitlesApp/Windows/TrayIcon.hpp"

#include "VelmoraSubtitlesApp/Windows/Theme.hpp"

#include <QCoreApplication>
#include <QMenu>
#include <QSystemTrayIcon>

namespace velmora::app {

TrayIcon::TrayIcon(const QString& openText, const QString& quitText, std::function<void()> onOpen, QObject* parent) : QObject(parent)
{
    // Without a tray nothing is built: the menu stays null, which makes addItem a no-op.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        return;
    }
    menu_ = std::make_unique<QMenu>();
    QObject::connect(menu_->addAction(openText), &QAction::triggered, this, [onOpen] { onOpen(); });
    quit_ = menu_->addAction(quitText);
    QObject::connect(quit_, &QAction::triggered, this, [] { QCoreApplication::quit(); });
    icon_ = new QSystemTrayIcon(QIcon(Theme::symbol(Theme::applicationIconName, 64)), this);
    icon_->setToolTip(QStringLiteral("Velmora Subtitles"));
    // The tray icon does not take ownership of its context menu, so menu_ has to keep it alive.
    icon_->setContextMenu(menu_.get());
    QObject::connect(icon_, &QSystemTrayIcon::activated, this, [onOpen](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) {
            onOpen();
        }
    });
    icon_->show();
}

TrayIcon::~TrayIcon() = default;

void TrayIcon::addItem(const QString& text, std::function<void()> action)
{
    if (!menu_) {
        return;
    }
    auto* item = new QAction(text, menu_.get());
    QObject::connect(item, &QAction::triggered, this, [action = std::move(action)] { action(); });
    // Inserting before the quit item keeps that item last and the added ones in call order.
    menu_->insertAction(quit_, item);
}

} // namespace velmora::app
