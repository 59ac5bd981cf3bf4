/*
 * Checks the popup shown while a model is prepared and the animations for waiting, at times the
 * tests choose. The popup takes its clock and start time from outside, so its texts can be checked
 * for any moment without waiting. The animations compute phases and heights by functions of the
 * time alone, which are tried with extreme values. Their timers are checked apart, through the
 * visibility of a common parent.
 */
#include "tests/VelmoraSubtitlesApp/Windows/EditorTestSupport.hpp"

#include "VelmoraSubtitlesApp/Windows/Editor/CoreMLPreparationAnimation.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/ModelPreparationPopup.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/ProcessingAnimation.hpp"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

using namespace velmora::app;
using namespace velmora::app::editortest;
using namespace std::chrono_literals;

namespace {

TEST(ModelPreparationPopupTest, ElapsedTimeAndReassuranceFollowTheClock)
{
    LanguageModel fixture;
    const auto startedAt = fixture.clock.now();
    int dismissed = 0;
    ModelPreparationPopup popup(*fixture.localizer, fixture.clock, startedAt, [&dismissed] { ++dismissed; });
    popup.resize(1160, 760);
    popup.show();
    const auto* elapsed = popup.findChild<QLabel*>("preparationElapsed");
    const auto* reassurance = popup.findChild<QLabel*>("preparationReassurance");
    // The rows sit on the edges. A start 5 s in the future is held at 0:00, and 999 ms still shows
    // 0:00, as seconds are cut and not rounded. The late text comes at exactly 90 s, not at 89.
    // Minutes run on past 59, so 3600 s reads 60:00.
    const struct {
        std::chrono::milliseconds since;
        const char* elapsed;
        bool late;
    } rows[] = {
        {-5s, "Прошло: 0:00", false}, {999ms, "Прошло: 0:00", false}, {59s, "Прошло: 0:59", false},   {60s, "Прошло: 1:00", false},
        {89s, "Прошло: 1:29", false}, {90s, "Прошло: 1:30", true},    {3600s, "Прошло: 60:00", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.since.count());
        // Moving the start back does the work of moving the clock on. The labels are read at once,
        // so setStartedAt() has to refresh them itself.
        popup.setStartedAt(fixture.clock.now() - row.since);
        EXPECT_EQ(elapsed->text().toStdString(), row.elapsed);
        if (row.late) {
            EXPECT_EQ(reassurance->text().toStdString(),
                      "Подготовка продолжается. На этом компьютере может потребоваться немного больше времени.");
            EXPECT_EQ(reassurance->palette().color(QPalette::WindowText), QColor(255, 159, 10));
        } else {
            EXPECT_EQ(reassurance->text().toStdString(),
                      "Подготовка может занять до 90 секунд. Это нормально — приложение продолжает работать.");
            EXPECT_NE(reassurance->palette().color(QPalette::WindowText), QColor(255, 159, 10));
        }
    }
    QTest::mouseClick(popup.findChild<QPushButton*>("hidePreparationButton"), Qt::LeftButton);
    EXPECT_EQ(dismissed, 1);
}

TEST(ModelPreparationPopupTest, EnglishElapsedText)
{
    LanguageModel fixture("en");
    // 65 s is 1 minute and 5 seconds, the seconds padded to two digits.
    EXPECT_EQ(ModelPreparationPopup::elapsedText(*fixture.localizer, 65), "Elapsed: 1:05");
}

// Rings and bars stay in their ranges for any time, before the epoch too.
TEST(ProcessingAnimationsTest, ValuesStayInTheirRanges)
{
    // At 1.0 / 0.55 ring 0 has made one full cycle, as t * 0.55 is 1, and must wrap, for a phase
    // stays below 1. At -1e-9 it wraps to just under 1. 1e300 and NaN have no useful fraction, but
    // must still give values in range.
    for (const double t : {-1e9, -12.34, -0.5, -1e-9, 0.0, 0.3, 1.0 / 0.55, 12345.678, 1.7e9, 1e300, std::nan("")}) {
        SCOPED_TRACE(t);
        for (int ring = 0; ring < 3; ++ring) {
            const double phase = CoreMLPreparationAnimation::ringPhase(ring, t);
            EXPECT_GE(phase, 0.0);
            EXPECT_LT(phase, 1.0);
            EXPECT_GE(CoreMLPreparationAnimation::ringDiameter(phase), 52.0);
            EXPECT_LE(CoreMLPreparationAnimation::ringDiameter(phase), 106.0);
        }
        for (int bar = 0; bar < 7; ++bar) {
            const double height = ProcessingAnimation::barHeight(bar, t);
            EXPECT_GE(height, 7.0);
            EXPECT_LE(height, 25.0);
        }
    }
    // A third of a cycle apart, also before the epoch.
    EXPECT_NEAR(CoreMLPreparationAnimation::ringPhase(0, -0.5), 1.0 - 0.275, 1e-12);
    // Ring 2 is 2/3 of a cycle ahead, and 2 s before the epoch is -2.0 * 0.55 = -1.1 cycles. That
    // makes about -0.433, and adding 1 brings it into range at about 0.567.
    EXPECT_NEAR(CoreMLPreparationAnimation::ringPhase(2, -2.0), 2.0 / 3.0 - 1.1 + 1.0, 1e-12);
}

TEST(ProcessingAnimationsTest, FrameTimersRunOnlyWhileVisible)
{
    LanguageModel fixture;
    QWidget host;
    // The host owns both widgets, so the test deletes neither. It is declared after the fixture
    // and so goes first, while the clock they were given still exists.
    auto* rings = new CoreMLPreparationAnimation(fixture.clock, &host);
    auto* bars = new ProcessingAnimation(fixture.clock, &host);
    EXPECT_FALSE(rings->isAnimating());
    EXPECT_FALSE(bars->isAnimating());
    // Showing or hiding the parent does the same to its children, so the timers must follow
    // without a call to the animations themselves.
    host.show();
    EXPECT_TRUE(rings->isAnimating());
    EXPECT_TRUE(bars->isAnimating());
    host.hide();
    EXPECT_FALSE(rings->isAnimating());
    EXPECT_FALSE(bars->isAnimating());
}

} // namespace
