/*
 * Checks window placement as plain rectangle arithmetic. Most tests run a table of named cases
 * through one WindowGeometry function, where nullopt means no screen on the way in and, when
 * expanding or collapsing, nothing to change on the way out. Edges here are x plus width and y
 * plus height, one more than QRect::right() and bottom() give.
 */
#include "VelmoraSubtitlesApp/Windows/Shell/WindowGeometry.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace velmora::app;

namespace {

// Its centre is (720, 450) and its bottom edge 875, which many expected values below rest on.
const QRect screen(0, 25, 1440, 850); // below a 25-point top bar

TEST(WindowGeometryTest, ExpandsToTheWorkspaceCentredOnTheScreen)
{
    struct Case {
        const char* name;
        QRect frame;
        std::optional<QRect> available;
        std::optional<QRect> expected;
    };
    // The centre comes from the screen, not the old frame: the 800-high window has its middle at
    // 440 but lands at 25 + (850 - 800) / 2 = 50. A width of 1150 is near enough to 1160 to stay.
    const std::vector<Case> cases = {
        {"settings window on a large screen", {900, 100, 460, 700}, screen, QRect(140, 70, 1160, 760)},
        {"a taller window keeps its height", {900, 40, 460, 800}, screen, QRect(140, 50, 1160, 800)},
        {"a small screen clamps both sides", {10, 10, 460, 700}, QRect(0, 0, 1024, 700), QRect(0, 0, 1024, 700)},
        {"already wide: left alone", {0, 0, 1150, 700}, screen, std::nullopt},
        {"no screen: origin kept, size unclamped", {30, 40, 460, 700}, std::nullopt, QRect(30, 40, 1160, 760)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WindowGeometry::expandEditorLeft(c.frame, c.available), c.expected) << c.name;
    }
}

TEST(WindowGeometryTest, CollapsesToTheSettingsKeepingRightEdgeAndMiddle)
{
    struct Case {
        const char* name;
        QRect frame;
        std::optional<QRect> available;
        std::optional<QRect> expected;
    };
    // Right edge and middle give the place: 140 + 1160 - 460 = 840 and 70 + 380 - 350 = 100. The
    // screen then clamps it, so a top of 730 becomes 875 - 700 = 175. Where the window can't fit,
    // the right edge wins across, 400 - 460 = -60, but the top edge wins down, 20.
    const std::vector<Case> cases = {
        {"within two points: nothing", {100, 100, 459, 701}, screen, std::nullopt},
        {"wide window well inside", {140, 70, 1160, 760}, screen, QRect(840, 100, 460, 700)},
        // Right edge 100 from the screen's left edge: the left edge moves onto it.
        {"right edge near the left of the screen", {-1060, 100, 1160, 760}, screen, QRect(0, 130, 460, 700)},
        {"below the bottom: lifted", {140, 700, 1160, 760}, screen, QRect(840, 175, 460, 700)},
        {"screen smaller than the window: top edge inside", {0, 0, 1160, 760}, QRect(0, 20, 400, 600), QRect(-60, 20, 460, 700)},
        {"no screen: unclamped", {-1060, 100, 1160, 760}, std::nullopt, QRect(-360, 130, 460, 700)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WindowGeometry::collapseEditorToSettings(c.frame, c.available), c.expected) << c.name;
    }
}

TEST(WindowGeometryTest, ReturnsFromTheWorkspaceWhereItStoodUnlessMoved)
{
    struct Case {
        const char* name;
        QRect frame;
        QRect before;
        std::optional<QRect> available;
        std::optional<QRect> expected;
    };
    const QRect widened(140, 70, 1160, 760);
    // Only a frame equal to `widened` goes back to `before`; a moved or resized one collapses from
    // where it is now, 100 + 1160 - 460 = 800. A `before` of another height lends just its right
    // edge and middle: 90 + 365 - 350 = 105.
    const std::vector<Case> cases = {
        {"unmoved: where it stood", widened, {490, 100, 460, 700}, screen, QRect(490, 100, 460, 700)},
        {"unmoved, no screen", widened, {490, 100, 460, 700}, std::nullopt, QRect(490, 100, 460, 700)},
        // A first frame taller by its title bar: the settings size in its place.
        {"stood taller: settings size, its right edge and middle", widened, {490, 90, 460, 730}, screen, QRect(490, 105, 460, 700)},
        {"stood off the screen since changed: clamped", widened, {1200, 100, 460, 730}, screen, QRect(980, 115, 460, 700)},
        {"moved while wide: right edge and middle kept", {100, 70, 1160, 760}, {490, 100, 460, 700}, screen, QRect(800, 100, 460, 700)},
        {"resized while wide", {140, 70, 1000, 760}, {490, 100, 460, 700}, screen, QRect(680, 100, 460, 700)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WindowGeometry::returnFromWorkspace(c.frame, c.before, widened, c.available), c.expected) << c.name;
    }
}

TEST(WindowGeometryTest, DropPanelSitsCentredEightBelowTheTop)
{
    EXPECT_EQ(WindowGeometry::positionDropPanelAtTop({420, 230}, screen), QPoint(510, 33));
    // An odd remainder rounds down: (1920 - 421) / 2 gives 749, added to the screen's left edge at
    // 1440.
    EXPECT_EQ(WindowGeometry::positionDropPanelAtTop({421, 230}, QRect(1440, 0, 1920, 1080)), QPoint(2189, 8));
}

TEST(WindowGeometryTest, ChoosesTheScreenUnderThePointer)
{
    const std::vector<QRect> screens = {QRect(0, 0, 1440, 900), QRect(1440, 0, 1920, 1080)};
    struct Case {
        const char* name;
        QPoint pointer;
        std::optional<std::size_t> own;
        std::optional<std::size_t> expected;
    };
    const std::vector<Case> cases = {
        {"pointer on the second", {2000, 500}, 0, 1},           {"pointer on the first", {10, 10}, 1, 0},
        {"pointer nowhere: the panel's own", {-50, -50}, 1, 1}, {"pointer nowhere, no own: the primary", {-50, -50}, std::nullopt, 0},
        {"own index gone: the primary", {-50, -50}, 7, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WindowGeometry::screenForPointer(c.pointer, screens, c.own), c.expected) << c.name;
    }
    // Without screens there is no primary to fall back on, so the result is empty rather than
    // index 0.
    EXPECT_EQ(WindowGeometry::screenForPointer({0, 0}, {}, std::nullopt), std::nullopt);
}

} // namespace
