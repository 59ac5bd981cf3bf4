#include "VelmoraSubtitlesApp/Windows/TrayIcon.hpp"

#include "VelmoraSubtitlesApp/Windows/Theme.hpp"

#include <QCoreApplication>
#include <QMenu>
#include <QSystemTrayIcon>

namespace velmora::app {

TrayIcon::TrayIcon(const QString& openText, const QString& quitText, std::function<void()> onOpen, QObject* parent) : QObject(parent)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        return;
    }
    menu_ = std::make_unique<QMenu>();
    QObject::connect(menu_->addAction(openText), &QAction::triggered, this, [onOpen] { onOpen(); });
    QObject::connect(menu_->addAction(quitText), &QAction::triggered, this, [] { QCoreApplication::quit(); });
    icon_ = new QSystemTrayIcon(QIcon(Theme::symbol(Theme::applicationIconName, 64)), this);
    icon_->setToolTip(QStringLiteral("Velmora Subtitles"));
    icon_->setContextMenu(menu_.get());
    QObject::connect(icon_, &QSystemTrayIcon::activated, this, [onOpen](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) {
            onOpen();
        }
    });
    icon_->show();
}

TrayIcon::~TrayIcon() = default;

} // namespace velmora::app
