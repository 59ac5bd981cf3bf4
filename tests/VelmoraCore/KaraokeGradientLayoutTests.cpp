/*
 * Follows a karaoke phrase through the layout functions: edited text becomes timed words, words
 * become measured boxes, and boxes become animation states scaled to the sequence. The helpers
 * settings() and phrase() supply the common input, so a test varies just the part it is about.
 * Geometry is mostly checked against Font and TextLine measurements taken in the test rather than
 * fixed pixel numbers, because glyph widths depend on the installed fonts.
 */
#include "VelmoraCore/KaraokeGradientLayout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Platform/Text/Font.hpp"

namespace velmora {
namespace {

namespace Layout = KaraokeGradientLayout;

// The box assertions below rely on these constants: 18 pads the width on both sides, 10 pads the
// height above and below, 1.6 scales the box height and 0.892 the distance between lines.
KaraokeGradientSettings settings(int transitionFrames = 4, double fontSize = 84)
{
    return KaraokeGradientSettings("DejaVu Sans", fontSize, 18, 10, transitionFrames, 1.6, 0.892);
}

SubtitlePhrase phrase(std::vector<std::string> lines, double start, double end, std::vector<SpokenWord> words)
{
    return SubtitlePhrase{std::move(lines), start, end, std::move(words)};
}

TEST(KaraokeGradientLayoutTest, DisplayWordsFollowTheEditedText)
{
    std::vector<SpokenWord> three = {SpokenWord("one", 1.0, 1.2, 0.9f), SpokenWord("two", 1.3, 1.5, 0.8f),
                                     SpokenWord("three", 1.6, 2.0, 0.7f)};

    // Three displayed words match three spoken ones, so timing and probability carry over by
    // position and only the text changes. The line break plays no part in the matching.
    auto kept = Layout::normalizedWords(phrase({"uno dos", "tres"}, 1.0, 2.0, three));
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0], SpokenWord("uno", 1.0, 1.2, 0.9f));
    EXPECT_EQ(kept[2], SpokenWord("tres", 1.6, 2.0, 0.7f));

    // Two words against three spoken ones cannot be paired, so the phrase's time is shared out by
    // length. "ab" has 2 of 6 characters and gets the first third of the second. The recognition
    // probabilities no longer apply and are dropped.
    auto shared = Layout::normalizedWords(phrase({"ab cdef"}, 1.0, 2.0, three));
    ASSERT_EQ(shared.size(), 2u);
    EXPECT_EQ(shared[0].text, "ab");
    EXPECT_DOUBLE_EQ(shared[0].start, 1.0);
    EXPECT_NEAR(shared[0].end, 1.0 + 1.0 / 3.0, 1e-12);
    EXPECT_NEAR(shared[1].start, 1.0 + 1.0 / 3.0, 1e-12);
    EXPECT_DOUBLE_EQ(shared[1].end, 2.0);
    EXPECT_FALSE(shared[0].probability.has_value());
    EXPECT_FALSE(shared[1].probability.has_value());

    // Weights are user-perceived characters: "ёж" with a combining diaeresis is 2.
    auto graphemes = Layout::normalizedWords(phrase({"е\xCC\x88ж a"}, 0.0, 3.0, {}));
    ASSERT_EQ(graphemes.size(), 2u);
    // Two characters against one over 3 s put the border at 2.0. Counting code points would give 3
    // to 1 and a border at 2.25.
    EXPECT_NEAR(graphemes[0].end, 2.0, 1e-12);

    // The counts differ here as well, so this goes through the sharing path with no time to share:
    // the words collapse onto the phrase start.
    auto zeroLength = Layout::normalizedWords(phrase({"a b"}, 5.0, 5.0, three));
    for (const auto& word : zeroLength) {
        EXPECT_DOUBLE_EQ(word.start, 5.0);
        EXPECT_DOUBLE_EQ(word.end, 5.0);
    }

    // Whitespace yields no display words even though spoken words exist, and the later stages must
    // accept that empty list.
    EXPECT_TRUE(Layout::normalizedWords(phrase({" ", "\t\n"}, 0, 1, three)).empty());
    EXPECT_TRUE(Layout::wordBoxes(phrase({" "}, 0, 1, three), settings()).empty());
    EXPECT_TRUE(Layout::animationStates(phrase({" "}, 0, 1, three), settings(), 1920, 1080, 0.04).empty());
}

TEST(KaraokeGradientLayoutTest, TokenCountsSkipEmptyLines)
{
    struct Case {
        std::vector<std::string> lines;
        std::vector<std::int64_t> counts;
    };
    // The second argument, 7, is the fallback: when no line holds a token, the result is one line
    // with that count. Otherwise blank lines vanish instead of contributing a zero.
    const std::vector<Case> cases = {
        {{"a b c"}, {3}},
        {{"a b", "", "c"}, {2, 1}},
        {{"  a\u00A0b  "}, {2}}, // no-break space separates too
        {{"", " "}, {7}},
        {{}, {7}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Layout::tokenCountsPerLine(c.lines, 7), c.counts);
    }
}

TEST(KaraokeGradientLayoutTest, BoxesFollowTheMeasuredText)
{
    std::vector<SpokenWord> words = {SpokenWord("Hi", 0, 0.2), SpokenWord("wonderful", 0.3, 0.8),
                                     SpokenWord("world", 0.9, 1.2)};
    auto oneLine = Layout::wordBoxes(phrase({"Hi wonderful world"}, 0, 1.2, words), settings());
    ASSERT_EQ(oneLine.size(), 3u);
    for (std::size_t i = 0; i < oneLine.size(); ++i) {
        EXPECT_EQ(oneLine[i].centerY, 0);
        EXPECT_DOUBLE_EQ(oneLine[i].height, oneLine[0].height);
        // The padding alone takes up 36, so a greater width shows that the measured text was
        // added.
        EXPECT_GT(oneLine[i].width, 2 * 18);
        if (i > 0) {
            EXPECT_GT(oneLine[i].centerX, oneLine[i - 1].centerX);
        }
    }
    EXPECT_GT(oneLine[1].width, oneLine[0].width); // "wonderful" is wider than "Hi"
    // The block is centred: the first word is left of centre, the last right.
    EXPECT_LT(oneLine[0].centerX, 0);
    EXPECT_GT(oneLine[2].centerX, 0);

    platform::text::Font font("DejaVu Sans", 84);
    // Built from the same font and size as settings(), so the expected positions follow whatever
    // metrics the font reports.
    double lineHeight = font.ascent() + font.descent() + font.leading();
    auto twoLines = Layout::wordBoxes(phrase({"Hi wonderful", "", "world"}, 0, 1.2, words), settings());
    ASSERT_EQ(twoLines.size(), 3u);
    // The empty middle line takes no space, leaving two rows half a line distance either side of
    // the centre. The first row is negative, so y grows downwards here. Had the blank line
    // counted, the rows would lie a full distance from the centre.
    EXPECT_NEAR(twoLines[0].centerY, -0.5 * lineHeight * 0.892, 1e-9);
    EXPECT_NEAR(twoLines[1].centerY, -0.5 * lineHeight * 0.892, 1e-9);
    EXPECT_NEAR(twoLines[2].centerY, 0.5 * lineHeight * 0.892, 1e-9);
    EXPECT_NEAR(twoLines[2].centerX, 0, 1e-9); // alone on its line
    // The 20 is the vertical padding of 10 applied twice.
    EXPECT_NEAR(twoLines[0].height, lineHeight * 1.6 + 20, 1e-9);

    // A size below one point measures as one point.
    auto tiny = Layout::wordBoxes(phrase({"Hi"}, 0, 1, {}), settings(4, 0));
    auto onePoint = Layout::wordBoxes(phrase({"Hi"}, 0, 1, {}), settings(4, 1));
    EXPECT_EQ(tiny, onePoint);
}

TEST(KaraokeGradientLayoutTest, LineMetricsCoverTheJoinedLine)
{
    platform::text::Font font("DejaVu Sans", 50);
    // The middle word is one four-byte UTF-8 character, for which byte, UTF-16 and character
    // offsets differ. Mixing those units would misplace the word after it.
    auto metrics = Layout::lineMetrics({"ab", "\xF0\x9F\x98\x80", "cd"}, font);
    ASSERT_EQ(metrics.words.size(), 3u);
    double blank = platform::text::TextLine(" ", font).typographicWidth();
    double total = 0;
    for (const auto& word : metrics.words) {
        total += word.width;
    }
    // Three words are joined by two blanks, so their widths and the blanks must add up to the
    // whole line.
    EXPECT_NEAR(total + 2 * blank, metrics.width, 1e-6);
    // Centres are measured from the left edge of the line, not from its middle.
    EXPECT_NEAR(metrics.words[0].center, metrics.words[0].width / 2, 1e-9);
}

TEST(KaraokeGradientLayoutTest, StatesFollowTheTimingRules)
{
    struct Case {
        std::string name;
        SubtitlePhrase phrase;
        int transitionFrames;
        double frameDuration;
        std::vector<double> times;
    };
    // Times are relative to the phrase start. With 0.04 s frames, the last transition begins 4
    // frames before the end, 2.0 - 0.16 = 1.84, or 1.96 when zero frames count as one; 1.92 does
    // not move with that setting. A second word starting at 1.0 adds 0.84 and 1.0 by the same
    // subtraction. Spoken word ends add no state, so "Hello" ending at 1.0 leaves no trace.
    const std::vector<Case> cases = {
        {"single word at the start", phrase({"Hello"}, 10.0, 12.0, {SpokenWord("Hello", 10.0, 11.0)}), 4, 0.04,
         {0, 0.12, 1.84, 1.92, 2.0}},
        {"zero transition frames count as one",
         phrase({"Hello"}, 10.0, 12.0, {SpokenWord("Hello", 10.0, 11.0)}), 0, 0.04, {0, 0.12, 1.96, 1.92, 2.0}},
        {"two words", phrase({"a b"}, 0.0, 2.0, {SpokenWord("a", 0.0, 0.5), SpokenWord("b", 1.0, 1.5)}), 4, 0.04,
         {0, 0.12, 0.84, 1.0, 1.84, 1.92, 2.0}},
        // Frames over 0.2 s: the lead rounds to zero and arrival replaces entry.
        {"long frames", phrase({"a"}, 0.0, 2.0, {SpokenWord("a", 0.0, 1.0)}), 1, 0.25, {0, 1.75, 2.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto states = Layout::animationStates(c.phrase, settings(c.transitionFrames), 1920, 1080, c.frameDuration);
        std::vector<double> sortedExpected = c.times;
        // The table lists times by meaning, and in the zero-frame case 1.96 comes before 1.92,
        // while the states are expected in time order.
        std::sort(sortedExpected.begin(), sortedExpected.end());
        ASSERT_EQ(states.size(), sortedExpected.size());
        for (std::size_t i = 0; i < states.size(); ++i) {
            EXPECT_NEAR(states[i].time, sortedExpected[i], 1e-9) << "state " << i;
            if (i > 0) {
                // Strictly increasing, so moments that fall on the same frame must merge into one
                // state. That is why the long-frame case has three states and not five.
                EXPECT_GT(states[i].time, states[i - 1].time);
            }
        }
    }
}

TEST(KaraokeGradientLayoutTest, StatesScaleBoxesToTheSequence)
{
    auto single = phrase({"Hello"}, 0.0, 2.0, {SpokenWord("Hello", 0.0, 1.0)});
    auto boxes = Layout::wordBoxes(single, settings());
    ASSERT_EQ(boxes.size(), 1u);
    const auto& box = boxes[0];
    // A lone word is centred at 0, so the x values expected below contain no share from its
    // position in the text.
    EXPECT_NEAR(box.centerX, 0, 1e-9);

    auto states = Layout::animationStates(single, settings(), 1920, 1080, 0.04);
    ASSERT_GE(states.size(), 3u);
    const auto& entry = states.front();
    const auto& exit = states.back();
    EXPECT_NEAR(entry.x, -18.4, 1e-9);
    EXPECT_NEAR(entry.y, -25.6481, 1e-9);
    // Scale is the box size as a fraction of the sequence: a box 480 wide in a 1920 sequence would
    // give 0.25.
    EXPECT_NEAR(entry.scaleX, box.width / 1920, 1e-12);
    EXPECT_NEAR(entry.scaleY, box.height / 1080, 1e-12);
    EXPECT_NEAR(exit.x, 13.8, 1e-9);

    // Dimensions below one leave the values undivided.
    auto undivided = Layout::animationStates(single, settings(), 0.5, 0.5, 0.04);
    // Dividing by 0.5 would have doubled the scale; the divisor is held at 1 instead.
    EXPECT_NEAR(undivided.front().scaleX, box.width, 1e-9);

    // A frame duration of zero snaps on a millisecond grid and stays finite.
    auto fine = Layout::animationStates(single, settings(), 1920, 1080, 0);
    for (const auto& state : fine) {
        EXPECT_TRUE(std::isfinite(state.time));
        // A time on the grid is a whole number of milliseconds, so the quotient must lie next to
        // its rounded value. The tolerance absorbs floating-point error.
        EXPECT_NEAR(state.time / 0.001, std::round(state.time / 0.001), 1e-6);
    }

    // Non-finite phrase times give no states rather than undefined frame indexes.
    auto broken = phrase({"a"}, 0.0, INFINITY, {SpokenWord("a", 0.0, 1.0)});
    for (const auto& state : Layout::animationStates(broken, settings(), 1920, 1080, 0.04)) {
        EXPECT_TRUE(std::isfinite(state.time));
    }
}

TEST(KaraokeGradientLayoutTest, AbsentFontsMeasureInTheirSubstitute)
{
    // The default karaoke and basic fonts are not installed on Linux: the words
    // are measured in the font fontconfig picks in their place.
    auto line = phrase({"Hello wonderful world"}, 0.0, 2.0,
                       {SpokenWord("Hello", 0.0, 0.5), SpokenWord("wonderful", 0.6, 1.2), SpokenWord("world", 1.3, 2.0)});
    for (const std::string name : {"Gill Sans", "Helvetica"}) {
        SCOPED_TRACE(name);
        // Asks the platform which family it really opened, so the test does not depend on which
        // fonts a machine has.
        std::string substitute = platform::text::Font(name, 84).familyName();
        KaraokeGradientSettings requested("", 84, 18, 10, 4, 1.6, 0.892);
        requested.fontName = name;
        // Copying keeps the font name as the one difference between the two settings, so any
        // mismatch in the boxes comes from font lookup.
        KaraokeGradientSettings installed = requested;
        installed.fontName = substitute;
        auto boxes = Layout::wordBoxes(line, requested);
        ASSERT_EQ(boxes.size(), 3u);
        EXPECT_EQ(boxes, Layout::wordBoxes(line, installed));
        // Equal boxes alone could also come from text that was never measured; the longer word
        // being wider rules that out.
        EXPECT_GT(boxes[1].width, boxes[0].width);
    }
}

} // namespace
} // namespace velmora
