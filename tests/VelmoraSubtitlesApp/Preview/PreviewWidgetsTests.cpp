/*
 * Checks the preview's widgets and the geometry behind them: where a subtitle's text, blur and
 * spoken-word box lie, how the waveform strip maps seconds to points, and how the card ties both
 * to the controller. The geometry is asked for directly from layout and static functions, so those
 * tests compare numbers and not pixels. The widget tests send real mouse clicks and, where
 * preparing or an animation takes time, run the event loop until the state is reached.
 */
#include "VelmoraSubtitlesApp/Preview/MediaPreviewCard.hpp"
#include "VelmoraSubtitlesApp/Preview/PlayPauseButton.hpp"
#include "VelmoraSubtitlesApp/Preview/PreviewController.hpp"
#include "VelmoraSubtitlesApp/Preview/PreviewVideoView.hpp"
#include "VelmoraSubtitlesApp/Preview/SubtitleVideoOverlay.hpp"
#include "VelmoraSubtitlesApp/Preview/TimelineWaveformView.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/TimeText.hpp"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QLabel>
#include <QTest>

#include <cmath>

#include "../Windows/WindowsTestSupport.hpp"
#include "FakePreviewMedia.hpp"
#include "PreviewTestSupport.hpp"

namespace velmora::app {
namespace {

// The second value, 84, is the title size at a picture width of 1920; the expected sizes below are
// derived from it.
KaraokeGradientSettings karaoke() { return KaraokeGradientSettings("Gill Sans", 84, 18, 10, 4, 1, 1); }

SubtitleDraft draft(const std::string& text, double start, double end, std::vector<SpokenWord> words = {})
{
    SubtitleDraft draft;
    draft.id = platform::UUID::random();
    draft.text = text;
    draft.start = start;
    draft.end = end;
    draft.words = std::move(words);
    return draft;
}

// Lays the overlay out in a 16:9 picture of the given width, so 1920 gives a height of 1080. By
// default the subtitle runs from 1 to 3 and is seen at its very start.
SubtitleVideoOverlay::Layout layoutOf(SubtitleTitleStyle style, double width, double time = 1.0,
                                      const SubtitleDraft& shown = draft("Привет", 1, 3))
{
    return SubtitleVideoOverlay(shown, style, time, "Gill Sans", karaoke()).layout(QSizeF(width, width * 9 / 16));
}

TEST(SubtitleVideoOverlay, ScalesTheTitleSizeToThePictureWithAFloorOf11)
{
    // The size follows the width: 84 * 960 / 1920 = 42. At 240 the same rule gives 10.5, which the
    // floor lifts to 11.
    EXPECT_DOUBLE_EQ(layoutOf(SubtitleTitleStyle::basic, 960).scaledSize, 42);
    EXPECT_DOUBLE_EQ(layoutOf(SubtitleTitleStyle::basic, 240).scaledSize, 11) << "not 10.5";
    // Karaoke text is drawn 1.6 times larger than the scaled size, here 67.2.
    EXPECT_DOUBLE_EQ(layoutOf(SubtitleTitleStyle::karaokeGradient, 960).textSize, 1.6 * 42);

    const auto plain = layoutOf(SubtitleTitleStyle::plain, 1920);
    // Plain text takes three quarters of the title size: 84 * 0.75 = 63.
    EXPECT_DOUBLE_EQ(plain.textSize, 63);
    EXPECT_EQ(plain.family, "Helvetica");
    EXPECT_DOUBLE_EQ(plain.textCenter.y(), 1080.0 / 2);
    EXPECT_EQ(plain.glowColor.alpha(), 0) << "plain has only the drop shadow";
    EXPECT_DOUBLE_EQ(plain.shadowRadius, 1);
    EXPECT_DOUBLE_EQ(plain.shadowOffset, 1);
    const auto basic = layoutOf(SubtitleTitleStyle::basic, 1920);
    // Basic text stands 300 points below the middle of the 1080-point picture, at 840, while plain
    // text stays in the middle.
    EXPECT_DOUBLE_EQ(basic.textCenter.y(), 540 + 300);
    EXPECT_EQ(basic.family, "Gill Sans");
}

TEST(SubtitleVideoOverlay, FocusBlurClearsInATenthOfASecond)
{
    // 0.55 * 84 = 46.2, so the lower bound of 5 does not come into play at this width.
    const double full = std::max(0.55 * 84, 5.0);
    struct Case {
        SubtitleTitleStyle style;
        double time;
        double radius;
    };
    // The subtitle starts at 1.0, so 1.05 is half way through the tenth of a second and leaves
    // half the radius, 23.1. A time before the start keeps the full blur, and the basic style has
    // none even at its start.
    for (const auto& c : {Case{SubtitleTitleStyle::focusBlur, 1.0, full}, Case{SubtitleTitleStyle::focusBlur, 1.05, full / 2},
                          Case{SubtitleTitleStyle::focusBlur, 1.1, 0}, Case{SubtitleTitleStyle::focusBlur, 2.0, 0},
                          Case{SubtitleTitleStyle::focusBlur, 0.5, full}, Case{SubtitleTitleStyle::basic, 1.0, 0},
                          Case{SubtitleTitleStyle::karaokeGradient, 1.0, std::max(0.55 * 84, 5.0)}}) {
        EXPECT_NEAR(layoutOf(c.style, 1920, c.time).blurRadius, c.radius, 1e-9) << rawValue(c.style) << " at " << c.time;
    }
}

TEST(SubtitleVideoOverlay, KaraokeBoxFollowsTheSpokenWord)
{
    // The words leave a pause from 1.4 to 1.8. The times below fall in the first word (1.2), the
    // second (2.0) and the pause (1.6).
    const auto shown = draft("раз два", 1, 3, {SpokenWord("раз", 1.0, 1.4), SpokenWord("два", 1.8, 2.5)});
    const auto first = layoutOf(SubtitleTitleStyle::karaokeGradient, 1920, 1.2, shown);
    ASSERT_TRUE(first.wordBox.has_value());
    EXPECT_DOUBLE_EQ(first.wordStart, 1.0);
    const auto second = layoutOf(SubtitleTitleStyle::karaokeGradient, 1920, 2.0, shown);
    ASSERT_TRUE(second.wordBox.has_value());
    EXPECT_GT(second.wordBox->center().x(), first.wordBox->center().x());
    const auto pause = layoutOf(SubtitleTitleStyle::karaokeGradient, 1920, 1.6, shown);
    EXPECT_FALSE(pause.wordBox.has_value()) << "no word is spoken between the two";
    // Losing the box must not change the text's size, or the line would jump in each pause.
    EXPECT_DOUBLE_EQ(pause.textSize, 1.6 * 84);
    // Word times alone do not bring a box; the style has to be the karaoke one.
    EXPECT_FALSE(layoutOf(SubtitleTitleStyle::focusBlur, 1920, 1.2, shown).wordBox.has_value());
}

// The box holds its word as drawn: as wide as the word at the text's size,
// and centred where that word stands in the line.
TEST(SubtitleVideoOverlay, KaraokeBoxSitsUnderItsWordAtTheDrawnSize)
{
    windowstest::application(); // fonts need the application
    const auto shown = draft("слово ещё", 1, 3, {SpokenWord("слово", 1.0, 1.4), SpokenWord("ещё", 1.8, 2.5)});
    const auto first = layoutOf(SubtitleTitleStyle::karaokeGradient, 1920, 1.2, shown);
    const auto second = layoutOf(SubtitleTitleStyle::karaokeGradient, 1920, 2.0, shown);
    ASSERT_TRUE(first.wordBox && second.wordBox);
    QFont font(first.family);
    // A pixel size is a whole number, so 1.6 * 84 = 134.4 is measured as 134.
    font.setPixelSize(static_cast<int>(std::lround(first.textSize)));
    const QFontMetricsF metrics(font);
    const double line = metrics.horizontalAdvance(QStringLiteral("слово ещё"));
    // The line is centred on `textCenter`, so its left edge lies half its width before that.
    const double left = first.textCenter.x() - line / 2;
    const double firstWord = metrics.horizontalAdvance(QStringLiteral("слово"));
    const double secondWord = metrics.horizontalAdvance(QStringLiteral("ещё"));
    EXPECT_GE(first.wordBox->width(), firstWord);
    EXPECT_GE(second.wordBox->width(), secondWord);
    // The first word is measured together with its space, which gives the place where the second
    // word begins; half of that word's width more is its centre.
    const double secondCentre = left + metrics.horizontalAdvance(QStringLiteral("слово ")) + secondWord / 2;
    // A tenth of the word's width is allowed for differences between this measurement and the
    // layout's own.
    EXPECT_NEAR(first.wordBox->center().x(), left + firstWord / 2, 0.1 * firstWord);
    EXPECT_NEAR(second.wordBox->center().x(), secondCentre, 0.1 * secondWord);
}

TEST(PreviewVideoView, KaraokeBoxGlidesBetweenWordsAndFollowsTheSize)
{
    previewtest::ensureApplication();
    const auto shown = draft("раз два", 1, 3, {SpokenWord("раз", 1.0, 1.4), SpokenWord("два", 1.8, 2.5)});
    // Only the time differs between these overlays, so a change of the shown box comes from the
    // spoken word or from the view's size.
    const auto overlayAt = [&](double time) {
        return SubtitleVideoOverlay(shown, SubtitleTitleStyle::karaokeGradient, time, "Gill Sans", karaoke());
    };
    PreviewVideoView view;
    view.resize(640, 200);
    view.show();
    view.setOverlay(overlayAt(1.2));
    const auto first = overlayAt(1.2).layout(QSizeF(640, 200)).wordBox;
    EXPECT_EQ(view.shownBox(), first) << "a first box appears where its word is";

    view.setOverlay(overlayAt(2.0));
    // No event has been processed since the overlay was set, so the glide has not moved yet and
    // the old box still stands.
    EXPECT_EQ(view.shownBox(), first) << "the next word's box glides from the last one";
    const auto second = overlayAt(2.0).layout(QSizeF(640, 200)).wordBox;
    // The wait runs the event loop that the glide needs, and it must end exactly on the second
    // word's box.
    ASSERT_TRUE(previewtest::waitUntil([&] { return view.shownBox() == second; }));

    view.resize(320, 180);
    // Checked without a wait: had the resize started another glide, the box would still be at its
    // old place.
    EXPECT_EQ(view.shownBox(), overlayAt(2.0).layout(QSizeF(320, 180)).wordBox) << "a resize moves the box at once";
    view.setOverlay(overlayAt(1.6));
    EXPECT_FALSE(view.shownBox().has_value()) << "no box between words";
}

TEST(SubtitleVideoOverlay, CurrentDraftIsTheFirstWhoseSpanHoldsThePlayhead)
{
    // A span holds its start but not its end. At 2.0 the first draft is over and the second still
    // runs; at 4.0 the last one is over and the result is null.
    const std::vector<SubtitleDraft> drafts{draft("a", 0, 2), draft("b", 1, 3), draft("c", 3, 4)};
    EXPECT_EQ(SubtitleVideoOverlay::currentDraft(drafts, 1.5)->text, "a") << "overlapping: the first in the list";
    EXPECT_EQ(SubtitleVideoOverlay::currentDraft(drafts, 2.0)->text, "b") << "a ends exactly there";
    EXPECT_EQ(SubtitleVideoOverlay::currentDraft(drafts, 3.0)->text, "c") << "c starts exactly there";
    EXPECT_EQ(SubtitleVideoOverlay::currentDraft(drafts, 4.0), nullptr);
}

TEST(TimelineWaveformView, StripGeometry)
{
    // A single sample has no distance to spread over and goes to the left edge. With more, the
    // first lies at 0 and the last at the full width.
    EXPECT_DOUBLE_EQ(TimelineWaveformView::sampleX(0, 1, 300), 0);
    EXPECT_DOUBLE_EQ(TimelineWaveformView::sampleX(0, 2, 300), 0);
    EXPECT_DOUBLE_EQ(TimelineWaveformView::sampleX(1, 2, 300), 300);
    // Ten of 100 seconds on 300 points is x = 30. The span of 0.001 s would be 0.003 points wide
    // and is raised to 1.
    const QRectF bar = TimelineWaveformView::barRect(10, 10.001, 100, 300, 64);
    EXPECT_DOUBLE_EQ(bar.x(), 30);
    EXPECT_DOUBLE_EQ(bar.width(), 1) << "a draft shorter than a point still shows";
    // The bar starts 15 points above the bottom of the 64-point strip and is 11 high, so 4 points
    // stay free under it.
    EXPECT_DOUBLE_EQ(bar.y(), 64 - 15);
    EXPECT_DOUBLE_EQ(bar.height(), 11);
    // Times outside the media are held to the strip's ends, and `seekTime` holds clicks outside
    // the strip to 0 and the duration in the same way.
    EXPECT_DOUBLE_EQ(TimelineWaveformView::playheadX(150, 100, 300), 300);
    EXPECT_DOUBLE_EQ(TimelineWaveformView::playheadX(-5, 100, 300), 0);
    EXPECT_EQ(TimelineWaveformView::seekTime(350, 300, 100), 100.0);
    EXPECT_EQ(TimelineWaveformView::seekTime(-20, 300, 100), 0.0);
    EXPECT_EQ(TimelineWaveformView::seekTime(150, 300, 100), 50.0);
    // Without a duration no point stands for a time, so there is no seek at all, as opposed to a
    // seek to 0.
    EXPECT_FALSE(TimelineWaveformView::seekTime(150, 300, 0).has_value());
}

TEST(TimelineWaveformView, ClicksSeekOnlyWithMedia)
{
    previewtest::ensureApplication();
    std::vector<double> seeks;
    TimelineWaveformView strip([&](double seconds) { seeks.push_back(seconds); });
    strip.resize(300, 64);
    QTest::mouseClick(&strip, Qt::LeftButton, {}, QPoint(150, 30));
    EXPECT_TRUE(seeks.empty()) << "duration 0 takes no clicks";
    strip.setDuration(60);
    // The last point of a 300-point strip is 299, so this click asks for 59.8 s and not quite for
    // the end.
    QTest::mouseClick(&strip, Qt::LeftButton, {}, QPoint(299, 30));
    QTest::mouseClick(&strip, Qt::LeftButton, {}, QPoint(150, 30));
    ASSERT_EQ(seeks.size(), 2u);
    EXPECT_NEAR(seeks[0], 60.0 * 299 / 300, 1e-9);
    EXPECT_DOUBLE_EQ(seeks[1], 30.0);
}

TEST(MediaPreviewCard, FormatsThePlayheadTime)
{
    // Minutes run on past 59, so 3725.25 s is 62 minutes and 5.25 s. Milliseconds are cut, not
    // rounded: 59.9999 stays below the minute. Negative times show as zero.
    for (const auto& [seconds, text] : {std::pair{75.5, "01:15.500"}, std::pair{3725.25, "62:05.250"}, std::pair{0.0, "00:00.000"},
                                        std::pair{59.9999, "00:59.999"}, std::pair{-3.0, "00:00.000"}}) {
        EXPECT_EQ(TimeText::minutesSeconds(seconds).toStdString(), text) << seconds;
    }
}

// Holds a project model and a preview controller over fake media, for the cards the tests build on
// them.
class MediaPreviewCardTest : public ::testing::Test {
protected:
    MediaPreviewCardTest()
    {
        // Built in the constructor's body, when the model fixture, the backend and the playback
        // state already exist.
        preview_ = std::make_unique<PreviewController>(PreviewController::Services{
            .backend = backend_,
            .clock = fixture_.clock,
            .text = fixture_.localizer,
            .analytics = nullptr,
            .playbackClock = std::make_unique<previewtest::FakePlaybackClock>(playback_),
            .plan =
                [](const TimelineMediaSlice& slice, const platform::PreviewMediaInfo&) {
                    // Plans the whole length of the slice from 0 and ignores the media info, so
                    // the fake file's properties do not matter here.
                    return AudioRangePlan{0, slice.duration.seconds(), 60};
                },
        });
    }
    // The controller goes first, while the backend, the clock and the localizer it was given still
    // exist.
    ~MediaPreviewCardTest() override { preview_.reset(); }

    windowstest::ModelFixture fixture_;
    previewtest::FakePreviewBackend backend_;
    std::shared_ptr<previewtest::FakePlaybackClock::State> playback_ = std::make_shared<previewtest::FakePlaybackClock::State>();
    std::unique_ptr<PreviewController> preview_;
};

TEST_F(MediaPreviewCardTest, ButtonTogglesAndStripSeeksThePreview)
{
    // A local of the test, so the card is gone before the fixture drops the controller and the
    // model it refers to.
    MediaPreviewCard card(*fixture_.model, *preview_);
    card.resize(420, 360);
    card.show();
    preview_->prepare({previewtest::slice("a.mov", 0, 20)});
    // Playing and seeking need the prepared media, so the clicks wait for it.
    ASSERT_TRUE(previewtest::waitUntil([&] { return !preview_->isPreparing(); }));

    auto* button = card.findChild<PlayPauseButton*>("previewPlayButton");
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(preview_->rate(), 1.0);
    EXPECT_TRUE(button->isPlaying());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(preview_->rate(), 0.0);

    auto* strip = card.findChild<TimelineWaveformView*>("previewWaveform");
    ASSERT_NE(strip, nullptr);
    QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(strip->width() / 2, 30));
    // The expected time repeats the whole-number halving of the click's position, so an odd width
    // does not fail the check. In the 20-second clip this is about 10 s.
    EXPECT_NEAR(preview_->currentTime(), 20.0 * (strip->width() / 2) / strip->width(), 1e-9);
    EXPECT_EQ(card.findChild<QLabel*>("previewTime")->text(), TimeText::minutesSeconds(preview_->currentTime()));
}

TEST_F(MediaPreviewCardTest, OverlayShowsTheSubtitleUnderThePlayhead)
{
    MediaPreviewCard card(*fixture_.model, *preview_);
    card.resize(420, 360);
    card.show();
    preview_->prepare({previewtest::slice("a.mov", 0, 20)});
    ASSERT_TRUE(previewtest::waitUntil([&] { return !preview_->isPreparing(); }));
    // The drafts arrive after the media is prepared; the overlay must pick them up from the model
    // all the same.
    fixture_.model->setSubtitleDrafts({draft("Первый", 1, 2), draft("Второй", 5, 7)});
    auto* video = card.findChild<PreviewVideoView*>("previewVideo");
    preview_->seek(5.5);
    // The accessible name carries the shown subtitle's text, so the overlay can be checked without
    // reading pixels. 5.5 lies in the second draft, and 3 falls between the two and must clear the
    // name.
    EXPECT_EQ(video->accessibleName(), "Предпросмотр субтитра: Второй");
    preview_->seek(3);
    EXPECT_TRUE(video->accessibleName().isEmpty());
}

} // namespace
} // namespace velmora::app
