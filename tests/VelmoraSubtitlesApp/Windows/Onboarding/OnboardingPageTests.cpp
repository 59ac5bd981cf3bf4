/*
 * Drives the onboarding pages with a manual clock and checks what each one shows at a given
 * moment. A page starts its timing when it is shown and drops its timers when hidden, so the tests
 * build a page, show it, and only then advance the clock. No real time passes, which lets the
 * samples sit one millisecond either side of a change.
 */
#include "VelmoraSubtitlesApp/Windows/Onboarding/DragPage.hpp"
#include "VelmoraSubtitlesApp/Windows/Onboarding/EditingPage.hpp"
#include "VelmoraSubtitlesApp/Windows/Onboarding/ExportPage.hpp"
#include "VelmoraSubtitlesApp/Windows/Onboarding/RecognitionPage.hpp"
#include "VelmoraSubtitlesApp/Windows/Onboarding/WelcomePage.hpp"

#include "tests/VelmoraSubtitlesApp/Windows/WindowsTestSupport.hpp"

#include <gtest/gtest.h>

#include <memory>

using namespace velmora::app;
using namespace std::chrono_literals;

namespace {

struct PageFixture {
    std::shared_ptr<SettingsStore> store = SettingsStore::inMemory();
    Localizer localizer{std::make_shared<const StringTable>(), store};
    ManualClock clock;
    // Time already given to the clock, so that samples can be written as moments since the page
    // was shown.
    std::chrono::milliseconds elapsed{0};

    PageFixture() { windowstest::application(); }

    // Moves the clock to `time` after the page came on screen.
    void advanceTo(std::chrono::milliseconds time)
    {
        // The clock takes a step, not a moment: going from 699 to 700 advances it by 1 ms. Times
        // must therefore not decrease.
        clock.advance(time - elapsed);
        elapsed = time;
    }
};

struct Sample {
    long milliseconds;
    int state;
};

// The state of each page at moments around its changes, over more than one
// pass: the loops' timing, sleeps only.
TEST(OnboardingPageTest, LoopsFollowTheirTimingTables)
{
    struct Case {
        const char* name;
        std::function<QWidget*(PageFixture&)> make;
        // Casts to the page type without a check, so it must stand in the same row as the maker of
        // that type.
        std::function<int(QWidget&)> state;
        std::vector<Sample> samples;
    };
    // Samples past the first pass prove the period. Drag repeats every 3300 ms, so phase 1 returns
    // at 3300 + 700 = 4000. Recognition adds a word every 280 ms from 600 and clears at 3880;
    // export adds a title every 220 ms from 700 and clears at 4000.
    const std::vector<Case> cases = {
        {"drag",
         [](PageFixture& f) { return new DragPage(f.localizer, f.clock); },
         [](QWidget& page) { return static_cast<DragPage&>(page).phase(); },
         {{0, 0}, {699, 0}, {700, 1}, {1899, 1}, {1900, 2}, {3299, 2}, {3300, 0}, {3999, 0}, {4000, 1}, {5200, 2}, {6600, 0}}},
        {"recognition",
         [](PageFixture& f) { return new RecognitionPage(f.localizer, f.clock); },
         [](QWidget& page) { return static_cast<RecognitionPage&>(page).visibleWords(); },
         {{0, 0},
          {599, 0},
          {600, 1},
          {879, 1},
          {880, 2},
          {1160, 3},
          {1440, 4},
          {1720, 5},
          {1999, 5},
          {2000, 6},
          {3879, 6},
          {3880, 0},
          {4480, 1},
          {5880, 6},
          {7760, 0}}},
        {"editing",
         [](PageFixture& f) { return new EditingPage(f.localizer, f.clock); },
         [](QWidget& page) { return static_cast<EditingPage&>(page).corrected() ? 1 : 0; },
         {{0, 0}, {1499, 0}, {1500, 1}, {3699, 1}, {3700, 0}, {5199, 0}, {5200, 1}, {7400, 0}}},
        {"export",
         [](PageFixture& f) { return new ExportPage(f.localizer, f.clock); },
         [](QWidget& page) { return static_cast<ExportPage&>(page).droppedTitles(); },
         {{0, 0},
          {699, 0},
          {700, 1},
          {920, 2},
          {1140, 3},
          {1360, 4},
          {1579, 4},
          {1580, 5},
          {3999, 5},
          {4000, 0},
          {4700, 1},
          {5580, 5},
          {8000, 0}}},
    };
    for (const Case& c : cases) {
        PageFixture f;
        // The page has no parent, so this pointer owns it. Declared after the fixture, it is
        // destroyed while the clock and localizer still exist.
        const std::unique_ptr<QWidget> page(c.make(f));
        EXPECT_EQ(f.clock.pendingTimers(), 0u) << c.name << ": nothing runs before the page is on screen";
        page->show();
        for (const Sample& sample : c.samples) {
            f.advanceTo(std::chrono::milliseconds(sample.milliseconds));
            EXPECT_EQ(c.state(*page), sample.state) << c.name << " at " << sample.milliseconds << " ms";
        }
        // Off screen, the loop stops where it is.
        page->hide();
        EXPECT_EQ(f.clock.pendingTimers(), 0u) << c.name;
        const int held = c.state(*page);
        // Ten seconds is longer than any of the passes, counted on from the last sample.
        f.advanceTo(f.elapsed + 10s);
        EXPECT_EQ(c.state(*page), held) << c.name;
    }
}

TEST(OnboardingPageTest, ThePagesWordsAreInTheirOrderWithTheBarsAndWidths)
{
    EXPECT_EQ(RecognitionPage::bars().size(), 20u);
    EXPECT_EQ(RecognitionPage::bars().front(), 10);
    EXPECT_EQ(RecognitionPage::bars()[8], 36);
    // One width for each of the five titles that the export loop drops.
    EXPECT_EQ(ExportPage::titleWidths(), (std::vector<double>{64, 88, 52, 76, 60}));
}

TEST(OnboardingPageTest, WelcomeAppearsATenthOfASecondAfterComingOnScreen)
{
    PageFixture f;
    WelcomePage page(f.localizer, f.clock);
    EXPECT_FALSE(page.appeared());
    page.show();
    f.advanceTo(99ms);
    EXPECT_FALSE(page.appeared());
    f.advanceTo(100ms);
    EXPECT_TRUE(page.appeared());
    // Nothing sets it back.
    page.hide();
    page.show();
    EXPECT_TRUE(page.appeared());
    // Showing the page again must not schedule a second entrance.
    EXPECT_EQ(f.clock.pendingTimers(), 0u);
}

TEST(OnboardingPageTest, RecognitionStartsTheWaveformWhenShown)
{
    PageFixture f;
    RecognitionPage page(f.localizer, f.clock);
    EXPECT_FALSE(page.animating());
    page.show();
    // The clock has not moved: the waveform starts with the show itself, not after a delay.
    EXPECT_TRUE(page.animating());
}

} // namespace
