/*
 * Checks the look and state of the shared controls: buttons, the icon view, symbols, cards and the
 * application icon. Most tests build a control, change one thing such as its pressed or enabled
 * state, and read the resulting values back. The symbol tests instead inspect the drawn pixels,
 * and the icon test watches the order of painting and setting the icon. The application icon is
 * shared by the whole process, so the test that changes it clears it before and after.
 */
#include "VelmoraSubtitlesApp/Windows/Controls/AppIconView.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/DarkCard.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/StyledButton.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"
#include "tests/VelmoraSubtitlesApp/Windows/WindowsTestSupport.hpp"

#include <gtest/gtest.h>

#include <QIcon>

#include <optional>

using namespace velmora::app;

namespace {

// The background is read before and after the press, so a kind that is dim from the start fails
// too. 0.75 and 1.0 are exact in binary, which allows comparing with EXPECT_EQ.
TEST(ThemeControlsTest, OnlyTheFilledButtonsDimWhilePressed)
{
    windowstest::application();
    struct Case {
        StyledButton::Kind kind;
        double pressed;
    };
    for (const auto& c :
         {Case{StyledButton::Kind::primary, 0.75}, Case{StyledButton::Kind::secondary, 1.0}, Case{StyledButton::Kind::gradient, 0.75}}) {
        StyledButton button(c.kind, "OK");
        EXPECT_EQ(button.backgroundOpacity(), 1.0);
        // Sets the pressed look alone; no pressed or clicked signal is sent.
        button.setDown(true);
        EXPECT_EQ(button.backgroundOpacity(), c.pressed);
    }
}

// A disabled button fades fill and label alike and stops offering a click.
TEST(ThemeControlsTest, ADisabledButtonFadesWhole)
{
    windowstest::application();
    for (const auto kind : {StyledButton::Kind::primary, StyledButton::Kind::secondary, StyledButton::Kind::gradient}) {
        StyledButton button(kind, "OK");
        EXPECT_EQ(button.opacity(), 1.0);
        EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
        button.setEnabled(false);
        EXPECT_LE(button.opacity(), 0.5);
        EXPECT_EQ(button.cursor().shape(), Qt::ArrowCursor);
        // Enabling again must restore both the opacity and the cursor, so neither may be changed
        // for good on disabling.
        button.setEnabled(true);
        EXPECT_EQ(button.opacity(), 1.0);
        EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
    }
    // Disabled through its parent as well, as a card disables its controls.
    QWidget card;
    // setEnabled is never called on this button itself. The fade and the cursor must follow the
    // effective state, which Qt passes down from the parent.
    auto* button = new StyledButton(StyledButton::Kind::primary, "OK", &card);
    card.setEnabled(false);
    EXPECT_LE(button->opacity(), 0.5);
    EXPECT_EQ(button->cursor().shape(), Qt::ArrowCursor);
}

// A size of 100 lets the expected numbers read as percentages: corner 22, shadow 16, offset 5.
// With the shadow's 16 on both sides the widget must be at least 132 wide.
TEST(ThemeControlsTest, IconViewScalesCornersAndShadowWithItsSize)
{
    windowstest::application();
    const AppIconView icon(100);
    EXPECT_DOUBLE_EQ(icon.cornerRadius(), 22);
    EXPECT_DOUBLE_EQ(icon.shadowRadius(), 16);
    EXPECT_DOUBLE_EQ(icon.shadowOffset(), 5);
    EXPECT_GE(icon.width(), 100 + 2 * 16); // room for the shadow
}

TEST(ThemeControlsTest, SymbolsAreOursAndTinted)
{
    windowstest::application();
    for (const char* name : {"velmora-subtitles", "drop-into", "person-circle", "chart-bars", "warning-triangle", "lock"}) {
        const QImage image = Theme::symbol(name, 32, Theme::accent()).toImage();
        // Needed beside `tinted`, which stays true for an image without a single opaque pixel; a
        // missing symbol would otherwise pass.
        bool drawn = false;
        bool tinted = true;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Only fully opaque pixels are judged. At smoothed edges the colour is stored with
                // partial alpha and can be off by rounding.
                if (pixel.alpha() == 255) {
                    drawn = true;
                    tinted = tinted && pixel.rgb() == Theme::accent().rgb();
                }
            }
        }
        EXPECT_TRUE(drawn) << name;
        EXPECT_TRUE(tinted) << name;
    }
}

// Symbols are kept once drawn: each asks for its own size, tint and pixel ratio, in any order.
TEST(ThemeControlsTest, KeptSymbolsKeepTheirSizeAndTint)
{
    windowstest::application();
    struct Case {
        int size;
        QColor tint;
        double ratio;
    };
    // Neighbouring rows differ in tint, size or ratio, and the last repeats the first, to catch a
    // kept picture that was replaced by a later one. Size 32 at ratio 1 and size 16 at ratio 2 are
    // both 32 pixels wide in red, so the pixel width alone cannot tell them apart; the device
    // pixel ratio must match too.
    const Case cases[] = {{32, Theme::accent(), 1.0},
                          {32, QColor(Qt::red), 1.0},
                          {16, QColor(Qt::red), 1.0},
                          {16, QColor(Qt::red), 2.0},
                          {32, Theme::accent(), 1.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tint.name().toStdString() + " " + std::to_string(c.size) + " x" + std::to_string(c.ratio));
        const QPixmap pixmap = Theme::symbol("lock", c.size, c.tint, c.ratio);
        EXPECT_EQ(pixmap.width(), static_cast<int>(c.size * c.ratio));
        EXPECT_EQ(pixmap.devicePixelRatio(), c.ratio);
        const QImage image = pixmap.toImage();
        int opaque = 0;
        int otherColour = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixelColor(x, y).alpha() != 255) continue;
                ++opaque;
                otherColour += image.pixelColor(x, y).rgb() != c.tint.rgb() ? 1 : 0;
            }
        }
        // Without this, a blank pixmap would pass the colour check below with a count of 0.
        EXPECT_GT(opaque, 0);
        EXPECT_EQ(otherColour, 0);
    }
}

TEST(ThemeControlsTest, ACardWithoutPaddingStillHasRoundedCorners)
{
    windowstest::application();
    auto* content = new QWidget;
    // The content paints its whole rectangle, square corners included, so only the card's mask can
    // round them.
    content->setAutoFillBackground(true);
    DarkCard card(0, content);
    card.resize(100, 60);
    // Qt holds back the resize event of a hidden widget until it is shown, so the geometry and the
    // mask are read only after this.
    card.show();
    // With a padding of 0 the content covers the full 100 by 60, leaving no margin that would keep
    // it out of the corners.
    EXPECT_EQ(content->geometry(), card.rect());
    EXPECT_FALSE(card.mask().contains(QPoint(0, 0))); // the corner is cut
    EXPECT_TRUE(card.mask().contains(QPoint(50, 30)));
}

// The icon comes after the first window is drawn, not before, and then reaches every window.
TEST(ThemeControlsTest, TheApplicationIconFollowsTheFirstPaint)
{
    auto& application = windowstest::application();
    // Clears whatever icon is set at this point; otherwise the checks for a missing icon would
    // fail.
    QApplication::setWindowIcon(QIcon());
    class Probe final : public QWidget {
    public:
        // Empty until the first paint, so the comparison below also fails if the window was never
        // painted. Later paints leave it alone.
        std::optional<bool> iconAtFirstPaint;

    protected:
        void paintEvent(QPaintEvent*) override
        {
            if (!iconAtFirstPaint) iconAtFirstPaint = !QApplication::windowIcon().isNull();
        }
    };
    Theme::setApplicationIconAfterFirstPaint(application);
    // With none of this test's windows shown yet, processing events alone must not bring the icon.
    QApplication::processEvents();
    EXPECT_TRUE(QApplication::windowIcon().isNull());
    Probe window;
    window.resize(120, 80);
    window.show();
    ASSERT_TRUE(windowstest::processEventsUntil([&] { return !QApplication::windowIcon().isNull(); }));
    EXPECT_EQ(window.iconAtFirstPaint, std::optional<bool>(false));
    // No icon was set on this window; a widget without its own reports the application's.
    EXPECT_FALSE(window.windowIcon().isNull());
    QApplication::setWindowIcon(QIcon());
}

} // namespace
