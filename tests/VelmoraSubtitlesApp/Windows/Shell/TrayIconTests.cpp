#include "VelmoraSubtitlesApp/Windows/Shell/TrayIcon.hpp"

#include "tests/VelmoraSubtitlesApp/Windows/WindowsTestSupport.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include <memory>

namespace velmora::app {
namespace {

QMenu* trayMenu()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* menu = qobject_cast<QMenu*>(widget); menu != nullptr && menu->objectName() == QStringLiteral("trayMenu")) {
            return menu;
        }
    }
    return nullptr;
}

TEST(TrayIconTest, MenuOpensTheApplicationAndQuitsIt)
{
    windowstest::application();
    int opened = 0;
    auto tray = std::make_unique<TrayIcon>(QStringLiteral("Open"), QStringLiteral("Quit"), [&opened] { ++opened; });
    // The offscreen platform has no tray: nothing is shown there.
    EXPECT_EQ(tray->isShown(), QSystemTrayIcon::isSystemTrayAvailable());

    QMenu* menu = trayMenu();
    ASSERT_NE(menu, nullptr);
    auto* open = menu->findChild<QAction*>(QStringLiteral("trayOpen"));
    auto* quit = menu->findChild<QAction*>(QStringLiteral("trayQuit"));
    ASSERT_NE(open, nullptr);
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(open->text(), QStringLiteral("Open"));
    EXPECT_EQ(quit->text(), QStringLiteral("Quit"));
    EXPECT_EQ(menu->actions(), (QList<QAction*>{open, quit}));

    open->trigger();
    EXPECT_EQ(opened, 1);

    // Quit ends the running event loop with status 0; the guard ends it with
    // 1 should Quit do nothing.
    int aboutToQuit = 0;
    QObject context;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &context, [&aboutToQuit] { ++aboutToQuit; });
    QTimer::singleShot(0, quit, &QAction::trigger);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(30'000);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_EQ(aboutToQuit, 1);
    EXPECT_EQ(opened, 1);

    // The menu, a window of its own, goes with the icon.
    tray.reset();
    EXPECT_EQ(trayMenu(), nullptr);
}

} // namespace
} // namespace velmora::app
