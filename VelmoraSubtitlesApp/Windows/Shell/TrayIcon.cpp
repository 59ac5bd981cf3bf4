/*
 * Builds a menu whose entries run the callbacks passed in, and attaches it to a tray icon only
 * when the desktop offers a tray. The Quit entry is kept as the anchor before which later items
 * go, so adding items works the same with or without an icon.
 */
#include "VelmoraSubtitlesApp/Windows/Shell/TrayIcon.hpp"

#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"

#include <QMenu>
#include <QSystemTrayIcon>

namespace velmora::app {

TrayIcon::TrayIcon(const QString& openText, const QString& quitText, std::function<void()> onOpen, std::function<void()> onQuit,
                   QObject* parent)
    : QObject(parent)
{
    // The menu exists without a tray too (hidden, a top-level widget found
    // by its name), so that what it does can be checked offscreen.
    menu_ = std::make_unique<QMenu>();
    menu_->setObjectName(QStringLiteral("trayMenu"));
    QAction* open = menu_->addAction(openText);
    open->setObjectName(QStringLiteral("trayOpen"));
    // `onOpen` is copied here because the icon's activation below needs it again; `onQuit` has one
    // use and is moved.
    QObject::connect(open, &QAction::triggered, this, [onOpen] { onOpen(); });
    quit_ = menu_->addAction(quitText);
    quit_->setObjectName(QStringLiteral("trayQuit"));
    QObject::connect(quit_, &QAction::triggered, this, [onQuit = std::move(onQuit)] { onQuit(); });
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // `icon_` stays null, which is what isShown() reports.
        return;
    }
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

// Defined here, where QMenu is complete, as the unique_ptr needs to delete it.
TrayIcon::~TrayIcon() = default;

void TrayIcon::addItem(const QString& text, std::function<void()> action)
{
    auto* item = new QAction(text, menu_.get());
    QObject::connect(item, &QAction::triggered, this, [action = std::move(action)] { action(); });
    menu_->insertAction(quit_, item);
}

} // namespace velmora::app
