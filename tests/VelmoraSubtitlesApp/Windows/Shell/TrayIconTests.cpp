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

// Quit asks to quit as Ctrl+Q does (the application's policy may ask the user
// first); it never ends the application by itself.
TEST(TrayIconTest, MenuOpensTheApplicationAndAsksToQuitIt)
{
    windowstest::application();
    int opened = 0;
    int quits = 0;
    auto tray = std::make_unique<TrayIcon>(
        QStringLiteral("Open"), QStringLiteral("Quit"), [&opened] { ++opened; }, [&quits] { ++quits; });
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

    // Inside the running loop, as from the tray: no quit of its own reaches
    // the application.
    struct QuitRequests final : QObject {
        int count = 0;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            count += watched == qApp && event->type() == QEvent::Quit ? 1 : 0;
            return false;
        }
    } requests;
    qApp->installEventFilter(&requests);
    QTimer::singleShot(0, &requests, [quit] {
        quit->trigger();
        QCoreApplication::exit(7);
    });
    EXPECT_EQ(QApplication::exec(), 7);
    qApp->removeEventFilter(&requests);
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(requests.count, 0);
    EXPECT_EQ(opened, 1);

    // The menu, a window of its own, goes with the icon.
    tray.reset();
    EXPECT_EQ(trayMenu(), nullptr);
}

} // namespace
} // namespace velmora::app
