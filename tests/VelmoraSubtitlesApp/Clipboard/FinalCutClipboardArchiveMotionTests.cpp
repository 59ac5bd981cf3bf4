/*
 * Checks how motion documents embedded in a Final Cut object table are edited: title text, fonts
 * and sizes, and the keyframe curves of a karaoke gradient. The fixtures build a table with
 * ClipboardPayloadBuilder, keep the effectStack value that starts the reference chain, and record
 * the indices of the data objects holding the documents. A test then calls an Archive function on
 * that value and table, and reads the document back from the same index. Number and time texts are
 * pinned as literals, since the curve tests build expected keypoints with the same formatting
 * functions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ClipboardTestSupport.hpp"
#include "VelmoraCore/KaraokeGradientLayout.hpp"

namespace velmora::app::testing {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Copies the bytes without decoding them, so documents with ill-formed UTF-8 can be compared byte
// for byte. The entry at the index must be a data value.
std::string documentText(const Archive::Objects& objects, std::size_t index)
{
    const auto& data = *objects.at(index).as<PropertyListData>();
    return std::string(data.begin(), data.end());
}

// A title whose effect chain leads to the given documents; returns the
// title's effectStack value and the index of its first document.
struct TitleFixture {
    ClipboardPayloadBuilder builder;
    // A copy of the reference, not a pointer into the table, so it stays valid when the table's
    // objects are edited.
    PropertyListValue effectStack;
    std::size_t firstDocument = 0;

    explicit TitleFixture(const std::vector<std::string>& documents)
    {
        const std::size_t title = builder.title("Basic Title", documents);
        effectStack = *dictionaryAt(builder.objects(), title).find("effectStack");
        // The scan takes the first data value in table order, so it relies on the builder adding
        // the title's documents in the order given and no other data before them.
        for (std::size_t i = 0; i < builder.objects().size(); ++i) {
            if (builder.objects()[i].as<PropertyListData>() != nullptr) {
                firstDocument = i;
                break;
            }
        }
    }
};

// The same settings serve the edit and the expected layout states; if the two differed, the
// Transform comparison would mean nothing.
KaraokeGradientSettings karaokeSettings() { return KaraokeGradientSettings("DejaVu Sans", 60, 10, 6, 3, 1, 1); }

// Values are rounded to eight decimals, trailing zeros are dropped and no exponent is used. A
// value that rounds to zero loses its minus sign: -0.000000004 gives 0, while 0.000000005 rounds
// up to 0.00000001.
TEST(FinalCutClipboardMotionTest, NumberTexts)
{
    const std::pair<double, const char*> cases[] = {
        {84, "84"}, {1.5, "1.5"}, {0.123456789, "0.12345679"},     {-0.000000004, "0"},         {-2.25, "-2.25"},
        {0, "0"},   {-0.0, "0"},  {1e20, "100000000000000000000"}, {0.000000005, "0.00000001"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(Archive::formatNumber(value), text) << value;
    }
}

// A time is written as a fraction, numerator then denominator, with 3600 seconds added. For 0.5 s
// that is 3600 + 1/2 = 7201/2, and for 1/30 s it is (3600 * 30 + 1)/30 = 108001/30. Negative times
// count as 0, so -4 gives the same text as 0.
TEST(FinalCutClipboardMotionTest, KeyframeTimeTexts)
{
    const std::pair<double, const char*> cases[] = {
        {0, "3600 1 1 0"}, {0.5, "7201 2 1 0"}, {1.0 / 30.0, "108001 30 1 0"}, {-4, "3600 1 1 0"}, {0.1, "36001 10 1 0"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(Archive::motionTime(seconds), text) << seconds;
    }
}

TEST(FinalCutClipboardMotionTest, NumbersAndTimesOutsideTheFrameArithmeticAreRefused)
{
    for (double value : {kNaN, kInfinity, -kInfinity}) {
        EXPECT_EQ(errorOf([&] { Archive::formatNumber(value); }), ErrorCase::invalidInnerArchive) << value;
    }
    // Finite values can be refused too: 4e15 is already too large. Negative infinity is absent
    // from this list because it is clamped, not refused.
    for (double seconds : {kNaN, kInfinity, 4e15, 1e300}) {
        EXPECT_EQ(errorOf([&] { Archive::motionTime(seconds); }), ErrorCase::invalidInnerArchive) << seconds;
    }
    // -inf is clamped to 0 like every negative time.
    EXPECT_EQ(Archive::motionTime(-kInfinity), "3600 1 1 0");
    // A large time inside the range still gets the plain offset: 1000000 + 3600 = 1003600.
    EXPECT_EQ(Archive::motionTime(1e6), "1003600 1 1 0");
}

// The ampersand and both angle brackets become entities, while quotes and the line break stay
// literal, as element text allows. Reading through motionText() has to undo the escapes and return
// the original string.
TEST(FinalCutClipboardMotionTest, TitleTextIsEscapedAndReadsBack)
{
    TitleFixture fixture({ClipboardPayloadBuilder::titleDocument()});
    auto& objects = fixture.builder.objects();
    const std::string before = documentText(objects, fixture.firstDocument);
    const std::string text = "Tom & \"Jerry\" <3>\nline two";
    Archive::replaceMotionText(&fixture.effectStack, objects, text, std::nullopt, std::nullopt);
    const std::string after = documentText(objects, fixture.firstDocument);
    EXPECT_NE(after.find("<text>Tom &amp; \"Jerry\" &lt;3&gt;\nline two</text>"), std::string::npos);
    EXPECT_EQ(Archive::motionText(&fixture.effectStack, objects), text);
    // Everything outside the text element stays byte for byte.
    const std::size_t head = before.find("<text>");
    EXPECT_EQ(after.substr(0, head), before.substr(0, head));
    // The edited text has another length, so the part after it is compared from the end of the
    // document rather than at a fixed offset.
    const std::string tail = before.substr(before.find("</text>"));
    EXPECT_EQ(after.substr(after.size() - tail.size()), tail);
}

// The document has two text elements, two fonts and two sizes. Just the first text is replaced,
// but both fonts and both Size values change, even though one Size has its attributes in another
// order and an extra one after the value. Those other attributes keep their places.
TEST(FinalCutClipboardMotionTest, OnlyTheFirstTextButEveryFontAndSizeChange)
{
    const std::string document = "<ozml><parameter name=\"Text\"><text>one</text></parameter><text>two</text>"
                                 "<font>A</font><font>B</font><parameter name=\"Size\" id=\"1\" value=\"60\"/>"
                                 "<parameter name=\"Size\" flags=\"1\" value=\"48\" other=\"x\"/></ozml>";
    TitleFixture fixture({document});
    auto& objects = fixture.builder.objects();
    Archive::replaceMotionText(&fixture.effectStack, objects, "new", std::string("Futura-Bold"), 84.0);
    EXPECT_EQ(documentText(objects, fixture.firstDocument),
              "<ozml><parameter name=\"Text\"><text>new</text></parameter><text>two</text>"
              "<font>Futura-Bold</font><font>Futura-Bold</font><parameter name=\"Size\" id=\"1\" value=\"84\"/>"
              "<parameter name=\"Size\" flags=\"1\" value=\"84\" other=\"x\"/></ozml>");

    // With no font and no size given, the original A, B, 60 and 48 must survive a text edit.
    TitleFixture unchanged({document});
    Archive::replaceMotionText(&unchanged.effectStack, unchanged.builder.objects(), "new", std::nullopt, std::nullopt);
    const std::string text = documentText(unchanged.builder.objects(), unchanged.firstDocument);
    EXPECT_NE(text.find("<font>A</font><font>B</font>"), std::string::npos);
    EXPECT_NE(text.find("value=\"60\""), std::string::npos);
    EXPECT_NE(text.find("value=\"48\""), std::string::npos);
}

TEST(FinalCutClipboardMotionTest, FontNameIsEscapedAndInsertedLiterally)
{
    // "$1" and "\0" mean groups to a pattern replacement; "&" and "<" break markup.
    TitleFixture fixture({ClipboardPayloadBuilder::titleDocument()});
    auto& objects = fixture.builder.objects();
    // The raw string keeps the backslash and the zero as two ordinary characters, so the name
    // holds no null byte.
    Archive::replaceMotionText(&fixture.effectStack, objects, "x", std::string(R"(Fa$1n\0cy & <Sons>)"), std::nullopt);
    EXPECT_NE(documentText(objects, fixture.firstDocument).find(R"(<font>Fa$1n\0cy &amp; &lt;Sons&gt;</font>)"), std::string::npos);
}

// A failed edit must throw invalidInnerArchive and leave the whole object table as it was, not
// just the title's document.
TEST(FinalCutClipboardMotionTest, TitleDocumentFailures)
{
    const std::string invalidUTF8 = "<ozml><text>\xFF</text></ozml>";
    struct Case {
        const char* name;
        std::vector<std::string> documents;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"no document with a text element", {"<ozml/>", ClipboardPayloadBuilder::amountDocument()}, "x"},
        {"only an ill-formed UTF-8 document", {invalidUTF8}, "x"},
        {"edited text no longer XML", {ClipboardPayloadBuilder::titleDocument()}, std::string("bell \x07")},
    };
    for (const Case& c : cases) {
        TitleFixture fixture(c.documents);
        // A full copy taken before the call, so a partial edit of any object would show.
        const Archive::Objects before = fixture.builder.objects();
        EXPECT_EQ(errorOf([&] {
                      Archive::replaceMotionText(&fixture.effectStack, fixture.builder.objects(), c.text, std::nullopt, std::nullopt);
                  }),
                  ErrorCase::invalidInnerArchive)
            << c.name;
        EXPECT_EQ(fixture.builder.objects(), before) << c.name;
    }
    // A broken chain: no stack, a stack that is not a reference, a missing step.
    TitleFixture fixture({ClipboardPayloadBuilder::titleDocument()});
    auto& objects = fixture.builder.objects();
    // A plain integer may look like a table index, but it is not a UID and so must not be
    // followed.
    const PropertyListValue notReference(std::int64_t{3});
    EXPECT_EQ(errorOf([&] { Archive::replaceMotionText(nullptr, objects, "x", std::nullopt, std::nullopt); }),
              ErrorCase::invalidInnerArchive);
    EXPECT_EQ(errorOf([&] { Archive::replaceMotionText(&notReference, objects, "x", std::nullopt, std::nullopt); }),
              ErrorCase::invalidInnerArchive);
    // Puts a string where the next reference of the chain was: the stack itself still resolves,
    // and the walk fails one step further on.
    objects[*Archive::uidIndex(&fixture.effectStack)].as<PropertyListDictionary>()->set("customEffect", PropertyListValue("gone"));
    EXPECT_EQ(errorOf([&] { Archive::replaceMotionText(&fixture.effectStack, objects, "x", std::nullopt, std::nullopt); }),
              ErrorCase::invalidInnerArchive);
}

TEST(FinalCutClipboardMotionTest, DocumentsThatDoNotDecodeArePassedOver)
{
    // The byte C3 opens a two-byte UTF-8 sequence, but a less-than sign follows, so the first
    // document cannot be decoded. The edit skips it unchanged and lands in the second one.
    TitleFixture fixture({"<ozml><text>\xC3</text></ozml>", ClipboardPayloadBuilder::titleDocument()});
    auto& objects = fixture.builder.objects();
    Archive::replaceMotionText(&fixture.effectStack, objects, "second", std::nullopt, std::nullopt);
    EXPECT_EQ(documentText(objects, fixture.firstDocument), "<ozml><text>\xC3</text></ozml>");
    EXPECT_EQ(Archive::motionText(&fixture.effectStack, objects), "second");
}

// The document must still yield text, with the entity left unexpanded. On Unix the named file
// normally has an entry for root, so that word would appear in the text if the file had been read.
TEST(FinalCutClipboardMotionTest, MotionDocumentsNeverLoadExternalEntities)
{
    TitleFixture fixture({"<!DOCTYPE ozml [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>\n"
                          "<ozml><parameter name=\"Text\"><text>&e;</text></parameter></ozml>"});
    const auto text = Archive::motionText(&fixture.effectStack, fixture.builder.objects());
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->find("root"), std::string::npos);
}

// (time text, value text) of each keypoint of the curve the query finds.
std::vector<std::pair<std::string, std::string>> keypoints(const platform::XMLDocument& document, const std::string& curve)
{
    std::vector<std::pair<std::string, std::string>> result;
    // Reads the points in document order. at(0) throws when a keypoint lacks its time or value, so
    // a malformed curve fails the test instead of yielding a shorter list.
    for (const auto& keypoint : document.nodes(curve + "/keypoint")) {
        result.emplace_back(keypoint.nodes("time").at(0).stringValue(), keypoint.nodes("value").at(0).stringValue());
    }
    return result;
}

// Old keypoints and the old count go, the unrelated extra element stays, and the new count moves
// to the front. The curve's own value attribute takes the value of the last point, here -2, or 0
// when the list is empty. A curve that had no value attribute does not gain one.
TEST(FinalCutClipboardMotionTest, CurveKeepsOtherChildrenAndPutsTheCountFirst)
{
    platform::XMLDocument document = platform::XMLDocument::parse(
        "<p><curve value=\"9\"><keypoint/><extra/><numberOfKeypoints>3</numberOfKeypoints><keypoint/><keypoint/></curve>"
        "<bare><curve/></bare></p>");
    Archive::replaceCurve(document, "//p/curve", {{0, 1.5}, {0.5, -2}});
    const auto root = document.rootElement();
    EXPECT_EQ(root->childElements().at(0).xmlString(),
              "<curve value=\"-2\"><numberOfKeypoints>2</numberOfKeypoints><extra/>"
              "<keypoint interpolation=\"1\" flags=\"0\"><time>3600 1 1 0</time><value>1.5</value></keypoint>"
              "<keypoint interpolation=\"1\" flags=\"0\"><time>7201 2 1 0</time><value>-2</value></keypoint></curve>");
    Archive::replaceCurve(document, "//p/curve", {});
    EXPECT_EQ(root->childElements().at(0).xmlString(), "<curve value=\"0\"><numberOfKeypoints>0</numberOfKeypoints><extra/></curve>");
    Archive::replaceCurve(document, "//bare/curve", {{1, 1}});
    EXPECT_FALSE(root->childElements().at(1).childElements().at(0).hasAttribute("value"));
}

// The points are checked before the document is touched: in the list with a NaN time the first
// point is valid, yet the document must come out identical.
TEST(FinalCutClipboardMotionTest, CurveFailures)
{
    platform::XMLDocument document = platform::XMLDocument::parse("<p><curve value=\"9\"><keypoint/></curve></p>");
    const std::string before = document.xmlData(false);
    EXPECT_EQ(errorOf([&] { Archive::replaceCurve(document, "//missing", {}); }), ErrorCase::invalidInnerArchive);
    // The query finds an attribute, and a curve has to be an element.
    EXPECT_EQ(errorOf([&] { Archive::replaceCurve(document, "//curve/@value", {}); }), ErrorCase::invalidInnerArchive);
    EXPECT_EQ(errorOf([&] { Archive::replaceCurve(document, "//curve", {{0, 1}, {kNaN, 1}}); }), ErrorCase::invalidInnerArchive);
    EXPECT_EQ(errorOf([&] { Archive::replaceCurve(document, "//curve", {{0, kInfinity}}); }), ErrorCase::invalidInnerArchive);
    EXPECT_EQ(document.xmlData(false), before);
    // A malformed query surfaces as XMLError instead of the archive's own error, and errorOf()
    // would let that through, hence EXPECT_THROW.
    EXPECT_THROW(Archive::replaceCurve(document, "//curve[", {}), platform::XMLError);
}

// A gradient with its three documents, animated for one subtitle.
struct GradientFixture {
    ClipboardPayloadBuilder builder;
    PropertyListValue effectStack;
    // Table indices of the Amount, Transform and Opacity documents.
    std::size_t amount = 0;
    std::size_t transform = 0;
    std::size_t opacity = 0;

    GradientFixture()
    {
        const std::size_t gradient = builder.gradient();
        effectStack = *dictionaryAt(builder.objects(), gradient).find("effectStack");
        std::vector<std::size_t> documents;
        for (std::size_t i = 0; i < builder.objects().size(); ++i) {
            if (builder.objects()[i].as<PropertyListData>() != nullptr) documents.push_back(i);
        }
        // The roles follow from table order alone, so they depend on the order in which the
        // builder's gradient() adds its documents. at() throws if there are fewer than three.
        amount = documents.at(0);
        transform = documents.at(1);
        opacity = documents.at(2);
    }

    // Parses the current bytes on each call, so it has to be called after the edit; changes to the
    // returned document do not reach the table.
    platform::XMLDocument document(std::size_t index) const { return platform::XMLDocument::parse(documentText(builder.objects(), index)); }
};

// Three words of equal length that touch each other: for 5 to 7 s the inner borders fall at about
// 5.667 and 6.333. A start or end that is not finite spreads into the word times, which the
// failure cases use.
SubtitleDraft spokenDraft(double start, double end)
{
    SubtitleDraft result = draft("hello there world", start, end);
    result.words = {SpokenWord("hello", start, start + (end - start) / 3),
                    SpokenWord("there", start + (end - start) / 3, start + 2 * (end - start) / 3),
                    SpokenWord("world", start + 2 * (end - start) / 3, end)};
    return result;
}

// Amount goes from 1 to 0 and back to 1, while Opacity rises from 0 to 1 and stays there. For 2 s
// at 25 fps the first fade takes three frames (0.12 s) and the last begins two frames before the
// end (1.92 s). At 0.05 s and 30 fps the inner points fall on two whole frames, 1/15 s, although
// the final point keeps the real end. A zero or negative length is treated as one frame.
TEST(FinalCutClipboardMotionTest, FadeCurvesSnapToWholeFrames)
{
    using Points = std::vector<std::pair<std::string, std::string>>;
    // Expected times pass through the same formatter as the edit, so this test is about which
    // times are chosen, not how they are written.
    auto t = [](double seconds) { return Archive::motionTime(seconds); };
    struct Case {
        const char* name;
        double start;
        double end;
        double frame;
        Points amount;
        Points opacity;
    };
    const std::vector<Case> cases = {
        {"2 s at 25 fps",
         10,
         12,
         0.04,
         {{t(0), "1"}, {t(0.12), "0"}, {t(1.92), "0"}, {t(2), "1"}},
         {{t(0), "0"}, {t(0.12), "1"}, {t(2), "1"}}},
        {"0.05 s at 30 fps",
         1,
         1.05,
         1.0 / 30.0,
         {{t(0), "1"}, {t(1.0 / 15.0), "0"}, {t(1.0 / 15.0), "0"}, {t(0.05), "1"}},
         {{t(0), "0"}, {t(1.0 / 15.0), "1"}, {t(0.05), "1"}}},
        {"no length at 25 fps",
         3,
         3,
         0.04,
         {{t(0), "1"}, {t(0.04), "0"}, {t(0.04), "0"}, {t(0.04), "1"}},
         {{t(0), "0"}, {t(0.04), "1"}, {t(0.04), "1"}}},
        {"end before start",
         3,
         2,
         0.04,
         {{t(0), "1"}, {t(0.04), "0"}, {t(0.04), "0"}, {t(0.04), "1"}},
         {{t(0), "0"}, {t(0.04), "1"}, {t(0.04), "1"}}},
    };
    for (const Case& c : cases) {
        GradientFixture fixture;
        Archive::replaceKaraokeAnimation(&fixture.effectStack, fixture.builder.objects(), spokenDraft(c.start, c.end), karaokeSettings(),
                                         c.frame);
        EXPECT_EQ(keypoints(fixture.document(fixture.amount), "//parameter[@name='Amount']/curve"), c.amount) << c.name;
        EXPECT_EQ(keypoints(fixture.document(fixture.opacity), "//parameter[@name='Compositing']/parameter[@name='Opacity']/curve"),
                  c.opacity)
            << c.name;
    }
}

// Position and scale each have an X and a Y curve, and all four must have one keypoint per layout
// state. The expected states come from the layout called directly with a 1920 by 1080 frame and
// the same frame duration as the edit.
TEST(FinalCutClipboardMotionTest, TransformCurvesCarryTheLayoutStates)
{
    GradientFixture fixture;
    const SubtitleDraft subtitle = spokenDraft(5, 7);
    Archive::replaceKaraokeAnimation(&fixture.effectStack, fixture.builder.objects(), subtitle, karaokeSettings(), 0.04);
    const auto states = KaraokeGradientLayout::animationStates(subtitle.phrase(), karaokeSettings(), 1920, 1080, 0.04);
    // Stops the test before back() could be called on an empty list, and makes sure there is an
    // actual movement to compare.
    ASSERT_GE(states.size(), 2u);
    const platform::XMLDocument document = fixture.document(fixture.transform);
    const std::string transform = "//parameter[@name='Transform']";
    // Pairs each curve's path with a pointer to the state field it must carry, so a swapped X and
    // Y would be noticed.
    const std::pair<const char*, double KaraokeGradientAnimationState::*> curves[] = {
        {"/parameter[@name='Position']/parameter[@name='X']/curve", &KaraokeGradientAnimationState::x},
        {"/parameter[@name='Position']/parameter[@name='Y']/curve", &KaraokeGradientAnimationState::y},
        {"/parameter[@name='Scale (All)']/parameter[@name='Scale X']/curve", &KaraokeGradientAnimationState::scaleX},
        {"/parameter[@name='Scale (All)']/parameter[@name='Scale Y']/curve", &KaraokeGradientAnimationState::scaleY},
    };
    for (const auto& [path, field] : curves) {
        std::vector<std::pair<std::string, std::string>> expected;
        for (const auto& state : states) expected.emplace_back(Archive::motionTime(state.time), Archive::formatNumber(state.*field));
        EXPECT_EQ(keypoints(document, transform + path), expected) << path;
        EXPECT_EQ(document.nodes(transform + path + "/numberOfKeypoints").at(0).stringValue(), std::to_string(states.size()));
        // The curve's value attribute repeats the last keypoint's value, the rule replaceCurve()
        // follows.
        EXPECT_EQ(document.nodes(transform + path).at(0).asElement()->attribute("value"), expected.back().second);
    }
}

// Whatever goes wrong, in the references, the documents, the words or the numbers, the caller sees
// the one case invalidInnerArchive.
TEST(FinalCutClipboardMotionTest, KaraokeAnimationFailures)
{
    const PropertyListValue notReference("x");
    struct Case {
        const char* name;
        // Spoils a fresh fixture just before the call, so one case cannot affect the next.
        std::function<void(GradientFixture&)> change;
        SubtitleDraft subtitle;
        double frame;
    };
    const std::vector<Case> cases = {
        {"no effect stack", [](GradientFixture& f) { f.effectStack = PropertyListValue("x"); }, spokenDraft(0, 1), 0.04},
        {"no words", [](GradientFixture&) {}, draft("", 0, 1), 0.04},
        {"no Transform document", [](GradientFixture& f) { f.builder.objects()[f.transform] = ClipboardPayloadBuilder::data("<ozml/>"); },
         spokenDraft(0, 1), 0.04},
        {"start not a number", [](GradientFixture&) {}, spokenDraft(kNaN, 1), 0.04},
        {"end infinite", [](GradientFixture&) {}, spokenDraft(0, kInfinity), 0.04},
        {"frame duration not a number", [](GradientFixture&) {}, spokenDraft(0, 1), kNaN},
        {"curve missing",
         [](GradientFixture& f) {
             // The Transform parameter exists here but holds no curves, so the document is found
             // and the failure comes from the curve lookup.
             f.builder.objects()[f.transform] = ClipboardPayloadBuilder::data("<ozml><parameter name=\"Transform\"/></ozml>");
         },
         spokenDraft(0, 1), 0.04},
        {"Transform document not XML",
         [](GradientFixture& f) {
             // The parameter's name can be found in the bytes, but its elements are never closed,
             // so parsing fails.
             f.builder.objects()[f.transform] = ClipboardPayloadBuilder::data("<ozml><parameter name=\"Transform\">");
         },
         spokenDraft(0, 1), 0.04},
    };
    for (const Case& c : cases) {
        GradientFixture fixture;
        c.change(fixture);
        EXPECT_EQ(errorOf([&] {
                      Archive::replaceKaraokeAnimation(&fixture.effectStack, fixture.builder.objects(), c.subtitle, karaokeSettings(),
                                                       c.frame);
                  }),
                  ErrorCase::invalidInnerArchive)
            << c.name;
    }
}

} // namespace
} // namespace velmora::app::testing
