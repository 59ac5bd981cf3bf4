/*
 * GoogleTest checks for the writers that put subtitles into Final Cut clipboard payloads in a
 * plain, a basic or a karaoke layout. A typical test builds a template with
 * ClipboardPayloadBuilder, passes its payload and some drafts to an Archive writer, decodes the
 * result and compares what can be read back from the object table. Times are checked as exact
 * fraction texts in 1/3000 second units, so rounding and minimum lengths show up. Object indices
 * matter as well: indices taken from the template before writing tell a reused slot from an
 * appended copy. The remaining tests cover refused templates and times, and the karaoke validator.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "ClipboardTestSupport.hpp"

namespace velmora::app::testing {
namespace {

// The 72 must turn up in the written title documents. The font name differs from the one the
// karaoke test hands to the writer, so that test can tell which of the two reaches the titles.
KaraokeGradientSettings karaokeSettings() { return KaraokeGradientSettings("DejaVu Sans", 72, 10, 6, 3, 1, 1); }

std::vector<SubtitleDraft> drafts(std::size_t count)
{
    std::vector<SubtitleDraft> result;
    for (std::size_t i = 0; i < count; ++i) {
        SubtitleDraft subtitle =
            draft("word" + std::to_string(i) + " more", 1.0 + 2.0 * static_cast<double>(i), 2.5 + 2.0 * static_cast<double>(i));
        // The two words meet at start + 0.7 and the second ends with the subtitle, so together
        // they cover it without gap or overlap.
        subtitle.words = {SpokenWord("word" + std::to_string(i), subtitle.start, subtitle.start + 0.7),
                          SpokenWord("more", subtitle.start + 0.7, subtitle.end)};
        result.push_back(subtitle);
    }
    return result;
}

std::vector<std::string> textsOf(const std::vector<SubtitleDraft>& subtitles)
{
    std::vector<std::string> texts;
    for (const auto& subtitle : subtitles) texts.push_back(subtitle.text);
    return texts;
}

// The anchored items of a written payload as (display name, anchor, range, text read back).
struct Item {
    std::string name;
    std::string anchor;
    std::string range;
    // Empty when motionText reads no text from the effect chain, which keeps a missing text
    // distinct from an empty one.
    std::optional<std::string> text;
    // Memberwise equality lets a test compare whole lists of items in a single expectation.
    friend bool operator==(const Item&, const Item&) = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Item.
// Without it a failed comparison would print raw bytes instead of the fields.
std::ostream& operator<<(std::ostream& out, const Item& item)
{
    return out << "{" << item.name << ", " << item.anchor << ", " << item.range << ", " << item.text.value_or("<none>") << "}";
}

// Items come in the order of anchoredTitleIndices, so expected lists must follow that order too,
// such as Custom first in the basic and karaoke layouts.
std::vector<Item> anchoredItems(const Archive::Objects& objects)
{
    std::vector<Item> items;
    for (std::size_t index : Archive::anchoredTitleIndices(objects)) {
        const auto& object = dictionaryAt(objects, index);
        items.push_back(Item{displayNameAt(objects, index), textAt(objects, object.find("anchorPair")),
                             textAt(objects, object.find("clippedRange")), Archive::motionText(object.find("effectStack"), objects)});
    }
    return items;
}

// A filled slot is named after its subtitle: text "a" gives the display name "a - Basic Title",
// while the text read back from its document stays plain "a".
Item basicItem(const SubtitleDraft& subtitle, const std::string& anchor, const std::string& range)
{
    return Item{subtitle.text + " - Basic Title", anchor, range, subtitle.text};
}

// Offsets count from an origin of one hour, and 3600 s times 3000 is 10800000. A start of 1.5 s is
// 4500 units and gives "{(3600/1),(10804500/3000)}".
std::string anchorOf(std::int64_t units) { return "{(3600/1),(" + std::to_string(10800000 + units) + "/3000)}"; }
// The second fraction is a duration, so unlike an anchor it carries no one-hour offset: 2.25 s
// gives "(6750/3000)".
std::string rangeOf(std::int64_t units) { return "{(3600/1),(" + std::to_string(units) + "/3000)}"; }

std::string containerRange(const Archive::Objects& objects, const std::string& name)
{
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const auto* object = objects[i].as<PropertyListDictionary>();
        if (object != nullptr && object->contains("clippedRange") && Archive::displayName(*object, objects) != nullptr &&
            *Archive::displayName(*object, objects) == name) {
            return textAt(objects, object->find("clippedRange"));
        }
    }
    return "<none>";
}

// The first Motion document of a title's effect chain.
std::string firstDocument(const Archive::Objects& objects, std::size_t title)
{
    // Every link is dereferenced at once, so the title passed in must have the complete chain from
    // effectStack through customEffect and effectValues to an entry with data.
    const auto* stack = Archive::referencedDictionary(dictionaryAt(objects, title).find("effectStack"), objects);
    const auto* effect = Archive::referencedDictionary(stack->find("customEffect"), objects);
    const auto* values = Archive::referencedDictionary(effect->find("effectValues"), objects);
    const auto* entry = Archive::referencedDictionary(&values->find("NS.objects")->as<PropertyListArray>()->front(), objects);
    const auto& data = *objects.at(*Archive::uidIndex(entry->find("data"))).as<PropertyListData>();
    return std::string(data.begin(), data.end());
}

// Drops the inner archive dictionary that comes first in the pair; tests that need its other keys
// call decodedObjects directly.
Archive::Objects objectsOf(const Archive::Bytes& payload) { return Archive::decodedObjects(payload).second; }

// Checks the conversion from seconds to fraction texts by itself, since later tests use anchorPair
// and clippedRange to compute their own expected values.
TEST(FinalCutClipboardWritersTest, TimeTexts)
{
    EXPECT_EQ(Archive::anchorPair(1.5), anchorOf(4500));
    // A negative time is clamped to the origin instead of producing an anchor before it.
    EXPECT_EQ(Archive::anchorPair(-3), anchorOf(0));
    EXPECT_EQ(Archive::clippedRange(2.25), rangeOf(6750));
    // A range is at least one unit long, so a zero duration still yields 1/3000.
    EXPECT_EQ(Archive::clippedRange(0), rangeOf(1));
    EXPECT_EQ(Archive::clippedRange(0.0003), rangeOf(1));
    EXPECT_EQ(Archive::clippedRange(1.0 / 1500.0), rangeOf(2));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // 4e15 is finite, but times 3000 it is 1.2e19, beyond the largest signed 64-bit integer of
    // about 9.22e18. It must be refused before the conversion, just like NaN and infinity.
    for (double bad : {nan, infinity, 4e15}) {
        EXPECT_EQ(errorOf([&] { Archive::anchorPair(bad); }), ErrorCase::invalidInnerArchive) << bad;
        EXPECT_EQ(errorOf([&] { Archive::clippedRange(bad); }), ErrorCase::invalidInnerArchive) << bad;
    }
    ClipboardPayloadBuilder builder = ClipboardPayloadBuilder::plainTemplate(1);
    // Works in place on the builder's objects. 12.3456 s is 37036.8 units and becomes 37037, not
    // the truncated 37036. Both containers get the same duration although their ranges start at
    // different points.
    Archive::updateContainerDurations(builder.objects(), 12.3456);
    EXPECT_EQ(containerRange(builder.objects(), "Gap"), "{(10800000/3000),(37037/3000)}");
    EXPECT_EQ(containerRange(builder.objects(), "__timelineContainerClip"), "{(0/1),(37037/3000)}");
    EXPECT_EQ(errorOf([&] { Archive::updateContainerDurations(builder.objects(), nan); }), ErrorCase::invalidInnerArchive);
}

TEST(FinalCutClipboardWritersTest, PlainWriterFillsSlotsAndCopiesTheFirst)
{
    const auto subtitles = drafts(5);
    ClipboardPayloadBuilder builder = ClipboardPayloadBuilder::plainTemplate(3);
    // Taken before writing, so the test can show that the first three subtitles land in the
    // template's own titles.
    const auto templateTitles = Archive::anchoredTitleIndices(builder.objects());
    const Archive::Objects objects = objectsOf(Archive::replacingTitles(builder.payload(), subtitles));
    std::vector<Item> expected;
    for (const auto& subtitle : subtitles) {
        expected.push_back(basicItem(subtitle, Archive::anchorPair(subtitle.start), Archive::clippedRange(subtitle.end - subtitle.start)));
    }
    EXPECT_EQ(anchoredItems(objects), expected);
    const auto anchored = Archive::anchoredTitleIndices(objects);
    EXPECT_EQ(std::vector<std::size_t>(anchored.begin(), anchored.begin() + 3), templateTitles);
    // Copies are appended behind the template's objects, so indices already used by references
    // inside the archive stay valid.
    EXPECT_GE(anchored[3], builder.objects().size());
    // Containers last until the end of the last subtitle, 10.5 s or 31500 units, rather than for
    // the 7.5 s that the five durations add up to.
    EXPECT_EQ(containerRange(objects, "Gap"), "{(10800000/3000),(31500/3000)}");
    EXPECT_EQ(containerRange(objects, "__timelineContainerClip"), "{(0/1),(31500/3000)}");
    // Copies are independent: each has its own effect chain and document.
    std::set<std::uint64_t> stacks;
    for (std::size_t index : anchored) stacks.insert(*Archive::uidIndex(dictionaryAt(objects, index).find("effectStack")));
    EXPECT_EQ(stacks.size(), 5u);
}

// Slots are taken in object order, whether or not the template anchored them. Two subtitles use
// loose and first, which anchors loose although the gap did not list it. The surplus third title
// loses its place in the timeline.
TEST(FinalCutClipboardWritersTest, PlainWriterUsesUnanchoredTitlesAndDropsSurplusSlots)
{
    ClipboardPayloadBuilder builder;
    const std::size_t loose = builder.basicTitle();
    const std::size_t first = builder.basicTitle();
    const std::size_t third = builder.basicTitle();
    builder.gap({first, third});
    const auto subtitles = drafts(2);
    const Archive::Objects objects = objectsOf(Archive::replacingTitles(builder.payload(), subtitles));
    EXPECT_EQ(Archive::anchoredTitleIndices(objects), (std::vector<std::size_t>{loose, first}));
    // The unused title stays in the object table with its old name; only its anchoring is gone.
    EXPECT_EQ(displayNameAt(objects, third), "Basic Title");
}

// With the last argument set to true, only the first basic slot is reused. The other two subtitles
// get copies of it, even though the template has two more slots.
TEST(FinalCutClipboardWritersTest, FocusBlurWriterCopiesOnlyTheFirstSlot)
{
    ClipboardPayloadBuilder builder = ClipboardPayloadBuilder::basicTemplate(3);
    const auto templateItems = Archive::anchoredTitleIndices(builder.objects());
    const auto subtitles = drafts(3);
    const Archive::Objects objects = objectsOf(Archive::replacingBasicLayout(builder.payload(), subtitles, true));
    const auto anchored = Archive::anchoredTitleIndices(objects);
    // The Custom title plus one title for each of the three subtitles; the template's second and
    // third slots are no longer anchored.
    ASSERT_EQ(anchored.size(), 4u);
    EXPECT_EQ(anchored[0], templateItems[0]);
    EXPECT_EQ(anchored[1], templateItems[1]);
    EXPECT_GE(anchored[2], builder.objects().size());
    EXPECT_GE(anchored[3], builder.objects().size());
    // The Custom title runs from the first start at 1 s to the last end at 6.5 s. That is 5.5 s or
    // 16500 units, written here as 4.5 * 3000 + 3000.
    EXPECT_EQ(anchoredItems(objects)[0], (Item{"Custom", anchorOf(3000), rangeOf(4.5 * 3000 + 3000), "Custom"}));
    EXPECT_EQ(anchoredItems(objects)[3].text, subtitles[2].text);
}

TEST(FinalCutClipboardWritersTest, BasicWriterSpansTheSubtitlesWithTheCustomTitle)
{
    ClipboardPayloadBuilder builder = ClipboardPayloadBuilder::basicTemplate(2);
    // The subtitle lasts 0.02 s, or 60 units, which is below the 100-unit minimum of the Custom
    // title. Only the Custom title is lengthened to 100; the subtitle's own title keeps its 60.
    const std::vector<SubtitleDraft> shortOne{draft("a", 10, 10.02)};
    const auto items = anchoredItems(objectsOf(Archive::replacingBasicLayout(builder.payload(), shortOne, false)));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], (Item{"Custom", anchorOf(30000), rangeOf(100), "Custom"}));
    EXPECT_EQ(items[1], basicItem(shortOne[0], anchorOf(30000), rangeOf(60)));
}

// An empty list is accepted and still gives a well-formed timeline: the gap shrinks to one unit,
// and the Custom title sits at the origin with its minimum length.
TEST(FinalCutClipboardWritersTest, EmptySubtitleLists)
{
    const Archive::Objects plain = objectsOf(Archive::replacingTitles(ClipboardPayloadBuilder::plainTemplate(2).payload(), {}));
    EXPECT_TRUE(Archive::anchoredTitleIndices(plain).empty());
    EXPECT_EQ(containerRange(plain, "Gap"), "{(10800000/3000),(1/3000)}");
    const Archive::Objects basic = objectsOf(Archive::replacingBasicLayout(ClipboardPayloadBuilder::basicTemplate(2).payload(), {}, false));
    EXPECT_EQ(anchoredItems(basic), (std::vector<Item>{{"Custom", anchorOf(0), rangeOf(100), "Custom"}}));
    const Archive::Objects karaoke =
        objectsOf(Archive::replacingKaraokeLayout(ClipboardPayloadBuilder::karaokeTemplate(1).payload(), {}, karaokeSettings(), 0.04, "F"));
    // The karaoke minimum of 120 units equals the 0.04 s argument times 3000, unlike the 100 units
    // of the basic layout.
    EXPECT_EQ(anchoredItems(karaoke), (std::vector<Item>{{"Custom", anchorOf(0), rangeOf(120), "Custom"}}));
}

TEST(FinalCutClipboardWritersTest, KaraokeWriterPairsTitlesWithAnimatedGradients)
{
    const auto subtitles = drafts(3);
    ClipboardPayloadBuilder builder = ClipboardPayloadBuilder::karaokeTemplate(2);
    const Archive::Bytes payload = Archive::replacingKaraokeLayout(builder.payload(), subtitles, karaokeSettings(), 0.04, "Futura-Bold");
    const Archive::Objects objects = objectsOf(payload);
    const auto items = anchoredItems(objects);
    // One Custom title and a gradient with its title for each of three subtitles: 1 + 2 * 3 = 7.
    // The template had two pairs, so the third is a copy.
    ASSERT_EQ(items.size(), 7u);
    EXPECT_EQ(items[0], (Item{"Custom", Archive::anchorPair(1), Archive::clippedRange(6.5 - 1), "Custom"}));
    for (std::size_t i = 0; i < subtitles.size(); ++i) {
        const std::string anchor = Archive::anchorPair(subtitles[i].start);
        const std::string range = Archive::clippedRange(subtitles[i].end - subtitles[i].start);
        // In each pair the gradient comes before the title, so subtitle i owns items 1 + 2i and 2
        // + 2i; for i = 2 these are 5 and 6. Both must share anchor and range to stay in step.
        EXPECT_EQ(items[1 + 2 * i].name, "Karaoke Gradient");
        EXPECT_EQ(items[1 + 2 * i].anchor, anchor);
        EXPECT_EQ(items[1 + 2 * i].range, range);
        EXPECT_EQ(items[2 + 2 * i], basicItem(subtitles[i], anchor, range));
    }
    EXPECT_TRUE(Archive::validateKaraokeLayout(payload, 3, textsOf(subtitles)));
    // The titles' documents carry the font and its size.
    for (std::size_t index : Archive::basicTitleIndices(objects, Archive::anchoredTitleIndices(objects))) {
        const std::string text = firstDocument(objects, index);
        // The font comes from the writer's last argument, not from the settings, while the size 72
        // does come from the settings.
        EXPECT_NE(text.find("<font>Futura-Bold</font>"), std::string::npos);
        EXPECT_EQ(text.find("value=\"60\""), std::string::npos);
        EXPECT_NE(text.find("value=\"72\""), std::string::npos);
    }
}

// One subtitle uses the first of three pairs, so the Custom title and that pair stay anchored. The
// other gradients remain in the object table.
TEST(FinalCutClipboardWritersTest, KaraokeWriterKeepsSurplusPairsUnanchored)
{
    ClipboardPayloadBuilder builder = ClipboardPayloadBuilder::karaokeTemplate(3);
    const auto templateItems = Archive::anchoredTitleIndices(builder.objects());
    // 0.01 s is 30 units, short enough for the 120-unit minimum of the Custom title to take
    // effect.
    SubtitleDraft tiny = draft("x", 4, 4.01);
    tiny.words = {SpokenWord("x", 4, 4.01)};
    const Archive::Objects objects = objectsOf(Archive::replacingKaraokeLayout(builder.payload(), {tiny}, karaokeSettings(), 0.04, "F"));
    EXPECT_EQ(Archive::anchoredTitleIndices(objects), (std::vector<std::size_t>{templateItems[0], templateItems[1], templateItems[2]}));
    EXPECT_EQ(anchoredItems(objects)[0], (Item{"Custom", anchorOf(12000), rangeOf(120), "Custom"}));
    EXPECT_EQ(Archive::karaokeGradientIndices(objects).size(), 3u);
}

TEST(FinalCutClipboardWritersTest, CopiedKaraokePairsShareWhatTheirTemplatePairShares)
{
    ClipboardPayloadBuilder builder = ClipboardPayloadBuilder::karaokeTemplate(1);
    const auto pairs = Archive::karaokePairs(builder.objects(), Archive::anchoredTitleIndices(builder.objects()));
    // Both halves of the pair refer to this one object, which makes it visible whether a copy
    // keeps such a shared reference.
    const std::size_t shared = builder.add(PropertyListValue(PropertyListDictionary()));
    for (std::size_t index : {pairs[0].titleIndex, pairs[0].gradientIndex}) {
        builder.objects()[index].as<PropertyListDictionary>()->set("owner", ClipboardPayloadBuilder::uid(shared));
    }
    const Archive::Objects objects = objectsOf(Archive::replacingKaraokeLayout(builder.payload(), drafts(2), karaokeSettings(), 0.04, "F"));
    const auto written = Archive::karaokePairs(objects, Archive::anchoredTitleIndices(objects));
    ASSERT_EQ(written.size(), 2u);
    const auto owner = [&](std::size_t index) { return *Archive::uidIndex(dictionaryAt(objects, index).find("owner")); };
    EXPECT_EQ(owner(written[0].titleIndex), shared);
    // The copied title and gradient must point to the same new owner. Copying the halves
    // separately would give each its own, and leaving the reference alone would tie the copy to
    // the template pair.
    EXPECT_EQ(owner(written[1].titleIndex), owner(written[1].gradientIndex));
    EXPECT_NE(owner(written[1].titleIndex), shared);
}

// Output of a writer has to meet the requirements on its input. The karaoke payload grows from one
// pair to two and then four, the plain one from one title to two and then three.
TEST(FinalCutClipboardWritersTest, WrittenPayloadsServeAsTemplatesAgain)
{
    const Archive::Bytes once =
        Archive::replacingKaraokeLayout(ClipboardPayloadBuilder::karaokeTemplate(1).payload(), drafts(2), karaokeSettings(), 0.04, "F");
    const auto again = drafts(4);
    const Archive::Bytes twice = Archive::replacingKaraokeLayout(once, again, karaokeSettings(), 0.04, "F");
    EXPECT_TRUE(Archive::validateKaraokeLayout(twice, 4, textsOf(again)));
    const Archive::Bytes plain =
        Archive::replacingTitles(Archive::replacingTitles(ClipboardPayloadBuilder::plainTemplate(1).payload(), drafts(2)), drafts(3));
    EXPECT_EQ(Archive::analyze(plain).basicTitles, 3);
}

TEST(FinalCutClipboardWritersTest, EverythingTheWriterDoesNotOwnPassesThrough)
{
    ClipboardPayloadBuilder builder = ClipboardPayloadBuilder::basicTemplate(1);
    // These two objects are added last and not referenced by any title, so a writer that rebuilt
    // or pruned the table would lose or move them.
    builder.text("unrelated");
    builder.add(PropertyListValue(PropertyListData{9, 8, 7}));
    const Archive::Bytes input = builder.payload();
    const Archive::Bytes output = Archive::replacingBasicLayout(input, drafts(1), false);
    const auto outerIn = *Serialization::propertyList(input).as<PropertyListDictionary>();
    const auto outerOut = *Serialization::propertyList(output).as<PropertyListDictionary>();
    for (const auto& [key, value] : outerIn) {
        // This entry holds the inner archive and is expected to differ; the inner $objects list is
        // skipped below for the same reason.
        if (key != "ffpasteboardobject") {
            EXPECT_EQ(*outerOut.find(key), value) << key;
        }
    }
    EXPECT_EQ(outerOut.size(), outerIn.size());
    const auto [innerIn, objectsIn] = Archive::decodedObjects(input);
    const auto [innerOut, objectsOut] = Archive::decodedObjects(output);
    for (const auto& [key, value] : innerIn) {
        if (key != "$objects") {
            EXPECT_EQ(*innerOut.find(key), value) << key;
        }
    }
    // Only the filled slot, its document, the Custom title and the two
    // container ranges change (the anchored list keeps its items); new
    // objects are appended.
    std::size_t changed = 0;
    for (std::size_t i = 0; i < objectsIn.size(); ++i) changed += objectsIn[i] == objectsOut[i] ? 0 : 1;
    EXPECT_EQ(changed, 5u);
    // Checking by position as well as by value shows that existing objects were not renumbered.
    EXPECT_EQ(objectsOut[objectsIn.size() - 1], PropertyListValue(PropertyListData{9, 8, 7}));
    EXPECT_EQ(objectsOut[objectsIn.size() - 2], PropertyListValue("unrelated"));
}

// Each builder lacks one thing a layout needs, and the expectations fix which error reports it.
// Some templates lack several things for one writer, so the order of the writer's checks is part
// of the result.
TEST(FinalCutClipboardWritersTest, TemplateRequirements)
{
    ClipboardPayloadBuilder withoutGap;
    withoutGap.basicTitle();
    withoutGap.title("Custom", {ClipboardPayloadBuilder::titleDocument()});
    ClipboardPayloadBuilder withoutCustom = ClipboardPayloadBuilder::plainTemplate(1);
    ClipboardPayloadBuilder withoutBasic;
    withoutBasic.gap({withoutBasic.title("Custom", {ClipboardPayloadBuilder::titleDocument()})});
    ClipboardPayloadBuilder unmatched;
    // The gradient and the title are built with different texts, so they do not form a pair and
    // the karaoke writer finds no slot to fill.
    unmatched.gap({unmatched.title("Custom", {ClipboardPayloadBuilder::titleDocument()}), unmatched.gradient("A"),
                   unmatched.basicTitle("Basic Title", "B")});
    ClipboardPayloadBuilder withoutTextDocument;
    withoutTextDocument.gap({withoutTextDocument.title("Basic Title", {ClipboardPayloadBuilder::amountDocument()}),
                             withoutTextDocument.title("Custom", {ClipboardPayloadBuilder::titleDocument()})});
    ClipboardPayloadBuilder gradientWithoutTransform;
    gradientWithoutTransform.gap({gradientWithoutTransform.title("Custom", {ClipboardPayloadBuilder::titleDocument()}),
                                  gradientWithoutTransform.title("Karaoke Gradient", {ClipboardPayloadBuilder::amountDocument()}),
                                  gradientWithoutTransform.basicTitle()});

    const auto one = drafts(1);
    auto plain = [&](const ClipboardPayloadBuilder& b) { return errorOf([&] { Archive::replacingTitles(b.payload(), one); }); };
    auto basic = [&](const ClipboardPayloadBuilder& b) { return errorOf([&] { Archive::replacingBasicLayout(b.payload(), one, false); }); };
    auto karaoke = [&](const ClipboardPayloadBuilder& b) {
        return errorOf([&] { Archive::replacingKaraokeLayout(b.payload(), one, karaokeSettings(), 0.04, "F"); });
    };
    EXPECT_EQ(plain(withoutGap), ErrorCase::invalidInnerArchive);
    EXPECT_EQ(basic(withoutGap), ErrorCase::invalidInnerArchive);
    // This template has no gradient either, and the missing pair is reported ahead of the missing
    // gap.
    EXPECT_EQ(karaoke(withoutGap), ErrorCase::noBasicTitles);
    // The plain layout does not use a Custom title, so its absence is an error for the basic
    // writer alone.
    EXPECT_EQ(plain(withoutCustom), std::nullopt);
    EXPECT_EQ(basic(withoutCustom), ErrorCase::noCustomTitle);
    EXPECT_EQ(plain(withoutBasic), ErrorCase::noBasicTitles);
    EXPECT_EQ(basic(withoutBasic), ErrorCase::noBasicTitles);
    EXPECT_EQ(karaoke(unmatched), ErrorCase::noBasicTitles);
    EXPECT_EQ(plain(withoutTextDocument), ErrorCase::invalidInnerArchive);
    // The pair itself is found here; the writer fails later, because the gradient's document has
    // no transform to animate.
    EXPECT_EQ(karaoke(gradientWithoutTransform), ErrorCase::invalidInnerArchive);
    // Without a Gap container even a writer that copies nothing fails.
    EXPECT_EQ(errorOf([&] { Archive::replacingTitles(withoutGap.payload(), {}); }), ErrorCase::invalidInnerArchive);
}

TEST(FinalCutClipboardWritersTest, SubtitleTimesOutsideTheFrameArithmeticAreRefused)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const Archive::Bytes plainTemplate = ClipboardPayloadBuilder::plainTemplate(1).payload();
    const Archive::Bytes basicTemplate = ClipboardPayloadBuilder::basicTemplate(1).payload();
    const Archive::Bytes karaokeTemplate = ClipboardPayloadBuilder::karaokeTemplate(1).payload();
    // Covers a bad start, a bad end and a finite end of 1e300 that no 64-bit unit count can hold.
    // All three writers must refuse with the same error.
    for (const auto& [start, end] : std::vector<std::pair<double, double>>{{nan, 1}, {0, nan}, {0, infinity}, {-infinity, 1}, {0, 1e300}}) {
        const std::vector<SubtitleDraft> bad{draft("x", start, end)};
        EXPECT_EQ(errorOf([&] { Archive::replacingTitles(plainTemplate, bad); }), ErrorCase::invalidInnerArchive) << start << " " << end;
        EXPECT_EQ(errorOf([&] { Archive::replacingBasicLayout(basicTemplate, bad, false); }), ErrorCase::invalidInnerArchive)
            << start << " " << end;
        EXPECT_EQ(errorOf([&] { Archive::replacingKaraokeLayout(karaokeTemplate, bad, karaokeSettings(), 0.04, "F"); }),
                  ErrorCase::invalidInnerArchive)
            << start << " " << end;
    }
    // The subtitles are fine here, so this shows that the duration argument is checked as well.
    EXPECT_EQ(errorOf([&] { Archive::replacingKaraokeLayout(karaokeTemplate, drafts(1), karaokeSettings(), infinity, "F"); }),
              ErrorCase::invalidInnerArchive);
    // A negative start is anchored at the origin.
    const auto items = anchoredItems(objectsOf(Archive::replacingTitles(plainTemplate, {draft("x", -2, 1)})));
    EXPECT_EQ(items.at(0).anchor, anchorOf(0));
}

TEST(FinalCutClipboardWritersTest, CopiesOfHugeTitlesAreRefused)
{
    // One title reaching 8 MB of data, asked for 100 subtitles: 800 MB of copies.
    ClipboardPayloadBuilder builder = ClipboardPayloadBuilder::plainTemplate(1);
    const std::size_t title = Archive::anchoredTitleIndices(builder.objects()).front();
    const std::size_t blob = builder.add(PropertyListValue(PropertyListData(8u * 1024u * 1024u, 'x')));
    // The blob hangs on a key of the title that has nothing to do with its text. It still counts,
    // because a copy duplicates whatever the title refers to.
    builder.objects()[title].as<PropertyListDictionary>()->set("thumbnail", ClipboardPayloadBuilder::uid(blob));
    EXPECT_EQ(errorOf([&] { Archive::replacingTitles(builder.payload(), drafts(100)); }), ErrorCase::invalidInnerArchive);
}

TEST(FinalCutClipboardWritersTest, KaraokeValidation)
{
    const auto subtitles = drafts(2);
    const Archive::Bytes payload =
        Archive::replacingKaraokeLayout(ClipboardPayloadBuilder::karaokeTemplate(1).payload(), subtitles, karaokeSettings(), 0.04, "F");
    auto changedText = textsOf(subtitles);
    changedText[1] += "!";
    EXPECT_TRUE(Archive::validateKaraokeLayout(payload, 2, std::nullopt));
    EXPECT_FALSE(Archive::validateKaraokeLayout(payload, 3, std::nullopt));
    EXPECT_FALSE(Archive::validateKaraokeLayout(payload, 2, changedText));
    // The list of expected texts must also match in length: one text for two subtitles fails even
    // though that text is correct.
    EXPECT_FALSE(Archive::validateKaraokeLayout(payload, 2, std::vector<std::string>{subtitles[0].text}));

    // A gradient whose position X curve holds a single keypoint.
    auto [inner, objects] = Archive::decodedObjects(payload);
    // The second pair is damaged, so a validator that looked at the first pair alone would still
    // accept the payload.
    const std::size_t gradient = Archive::karaokePairs(objects, Archive::anchoredTitleIndices(objects)).at(1).gradientIndex;
    const auto stack = *Archive::uidIndex(dictionaryAt(objects, gradient).find("effectStack"));
    std::unordered_set<std::uint64_t> visited;
    std::vector<std::size_t> documents;
    // Starting at the effect stack limits the search to the gradient's own documents, leaving out
    // data the title reaches by other keys.
    Archive::collectReachableDataIndices(ClipboardPayloadBuilder::uid(stack), objects, visited, documents);
    for (std::size_t document : documents) {
        const auto& data = *objects[document].as<PropertyListData>();
        const std::string text(data.begin(), data.end());
        // Documents without a Transform parameter have no such curve to replace and are left as
        // they were.
        if (text.find("<parameter name=\"Transform\"") == std::string::npos) continue;
        platform::XMLDocument xml = platform::XMLDocument::parse(text);
        Archive::replaceCurve(xml, "//parameter[@name='Transform']/parameter[@name='Position']/parameter[@name='X']/curve", {{0, 1}});
        const std::string written = xml.xmlData(false);
        objects[document] = PropertyListValue(PropertyListData(written.begin(), written.end()));
    }
    // The edits were made on the decoded list, so they reach the payload only once it is put back
    // under $objects and both archive layers are encoded again.
    inner.set("$objects", PropertyListValue(objects));
    PropertyListDictionary outer;
    outer.set("ffpasteboardobject", PropertyListValue(Serialization::binaryData(PropertyListValue(inner))));
    EXPECT_FALSE(Archive::validateKaraokeLayout(Serialization::binaryData(PropertyListValue(outer)), 2, std::nullopt));
    // An undecodable payload raises an error, whereas a readable one with the wrong layout returns
    // false. Callers have to handle both.
    EXPECT_EQ(errorOf([&] { Archive::validateKaraokeLayout({}, 0, std::nullopt); }), ErrorCase::invalidOuterArchive);
}

} // namespace
} // namespace velmora::app::testing
