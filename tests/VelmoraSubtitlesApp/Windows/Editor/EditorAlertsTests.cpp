#include "VelmoraSubtitlesApp/Windows/Editor/EditorAlerts.hpp"

#include "tests/VelmoraSubtitlesApp/Windows/WindowsTestSupport.hpp"

#include <QApplication>
#include <QMessageBox>

#include <gtest/gtest.h>

using namespace velmora::app;

namespace {

// A failed generation narrows the editor just as its alert comes up: the
// alert stays on the window as it is, before and after the change.
TEST(EditorAlertsTest, AnAlertStaysCentredOnItsWindowAfterItNarrows)
{
    windowstest::application();
    QWidget window;
    window.setGeometry(100, 100, 1160, 760);
    window.show();
    ASSERT_TRUE(windowstest::processEventsUntil([&] { return window.isVisible(); }));
    MessageBoxAlerts alerts;
    const auto close = alerts.present(window,
                                      {.objectName = "errorAlert",
                                       .title = "Не удалось обработать проект",
                                       .message = "Модель не найдена",
                                       .cancelText = "OK",
                                       .destructiveText = {}},
                                      {});
    auto* box = window.findChild<QMessageBox*>("errorAlert");
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(windowstest::processEventsUntil([&] { return box->isVisible(); }));
    const auto centredOn = [&](const QWidget& target) {
        const QPoint offset = box->frameGeometry().center() - target.frameGeometry().center();
        return offset.manhattanLength() <= 2;
    };
    EXPECT_TRUE(centredOn(window));
    // As the controller narrows it: the right edge kept.
    window.setGeometry(800, 130, 460, 700);
    QApplication::processEvents();
    EXPECT_TRUE(centredOn(window)) << box->frameGeometry().center().x() << " " << window.frameGeometry().center().x();
    EXPECT_TRUE(window.frameGeometry().contains(box->frameGeometry().center()));
    close();
}

} // namespace
