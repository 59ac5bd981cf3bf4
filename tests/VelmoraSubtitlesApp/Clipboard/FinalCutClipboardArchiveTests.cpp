/*
 * Checks the reading side of the Final Cut clipboard archive: an outer property list holds the
 * inner one as data under ffpasteboardobject, and the inner list's $objects array is a table whose
 * entries refer to each other by UID. Tests build such tables with ClipboardPayloadBuilder or raw
 * bytes, then decode them whole or call the lookup, pairing, walking and cloning functions on the
 * table directly. Errors are expected to tell which of the two layers failed. The limits on
 * expansion and the graph walks are tried with inputs far larger than an ordinary clipboard.
 */
#include "VelmoraSubtitlesApp/Clipboard/FinalCutClipboardArchive.hpp"

#include <gtest/gtest.h>

#include "ClipboardTestSupport.hpp"
#include "tests/Support/BinaryPropertyListBytes.hpp"

namespace velmora::app::testing {
namespace {

// A one-key outer layer, so a test can choose a wrong key or a wrong type of value.
std::vector<std::uint8_t> outerWith(const char* key, PropertyListValue value)
{
    PropertyListDictionary outer;
    outer.set(key, std::move(value));
    return Serialization::binaryData(PropertyListValue(std::move(outer)));
}

// The inner list is serialised first and then embedded as data, which gives the two nested layers
// a real payload has.
std::vector<std::uint8_t> innerPayload(PropertyListValue inner)
{
    return outerWith("ffpasteboardobject", PropertyListValue(Serialization::binaryData(inner)));
}

// A fault before the embedded data is reached gives invalidOuterArchive, and one inside that data
// gives invalidInnerArchive. decodedObjects() and analyze() must agree on the case, while
// basicTitleCapacity() answers the same payloads with no value instead of throwing.
TEST(FinalCutClipboardArchiveTest, DecodingFailuresNameTheLayer)
{
    PropertyListDictionary withoutObjects;
    withoutObjects.set("$top", PropertyListValue("x"));
    PropertyListDictionary objectsNotArray;
    objectsNotArray.set("$objects", PropertyListValue("x"));
    // A binary inner list whose array contains itself.
    const std::vector<std::uint8_t> cyclic{'b', 'p', 'l', 'i', 's', 't', '0', '0', 0xA1, 0x00, 0x08, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0,
                                           0,   0,   0,   0,   1,   0,   0,   0,   0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10};
    // One byte over the limit: 64 * 1024 * 1024 + 1 = 67108865.
    const std::vector<std::uint8_t> oversized(64u * 1024u * 1024u + 1, ' ');
    struct Case {
        const char* name;
        std::vector<std::uint8_t> payload;
        ErrorCase expected;
    };
    const std::vector<Case> cases = {
        {"not a property list", {'n', 'o'}, ErrorCase::invalidOuterArchive},
        {"outer root is an array", Serialization::binaryData(PropertyListValue(PropertyListArray{})), ErrorCase::invalidOuterArchive},
        {"payload key missing", outerWith("other", PropertyListValue(PropertyListData{1})), ErrorCase::invalidOuterArchive},
        {"payload is text", outerWith("ffpasteboardobject", PropertyListValue("data")), ErrorCase::invalidOuterArchive},
        {"outer larger than 64 MB", oversized, ErrorCase::invalidOuterArchive},
        {"inner is not a property list", outerWith("ffpasteboardobject", PropertyListValue(PropertyListData{1, 2, 3})),
         ErrorCase::invalidInnerArchive},
        {"inner root is an array", innerPayload(PropertyListValue(PropertyListArray{})), ErrorCase::invalidInnerArchive},
        {"inner without $objects", innerPayload(PropertyListValue(withoutObjects)), ErrorCase::invalidInnerArchive},
        {"$objects not an array", innerPayload(PropertyListValue(objectsNotArray)), ErrorCase::invalidInnerArchive},
        {"inner list contains itself", outerWith("ffpasteboardobject", PropertyListValue(PropertyListData(cyclic))),
         ErrorCase::invalidInnerArchive},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf([&] { Archive::decodedObjects(c.payload); }), c.expected) << c.name;
        EXPECT_EQ(errorOf([&] { Archive::analyze(c.payload); }), c.expected) << c.name;
        EXPECT_EQ(Archive::basicTitleCapacity(c.payload), std::nullopt) << c.name;
    }
}

// The table has to come back equal, entry for entry, and the inner dictionary must keep its
// remaining keys, such as $archiver.
TEST(FinalCutClipboardArchiveTest, DecodingKeepsTheInnerKeysAndTheTable)
{
    auto builder = ClipboardPayloadBuilder::plainTemplate(1);
    const auto [inner, objects] = Archive::decodedObjects(builder.payload());
    EXPECT_EQ(objects, builder.objects());
    EXPECT_EQ(*inner.find("$archiver"), PropertyListValue("NSKeyedArchiver"));
}

// Encodes the data element of an XML property list, three bytes at a time. The bytes fill a 24-bit
// group from the top, and the group is cut into four 6-bit digits. The single byte 01 gives the
// group 010000 in hex, digits 0 and 16, so the text is AQ==.
std::string base64(const PropertyListData& bytes)
{
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t taken = std::min<std::size_t>(bytes.size() - i, 3);
        std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16;
        if (taken > 1) group |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
        if (taken > 2) group |= bytes[i + 2];
        // A group of n bytes needs n + 1 digits; the remaining places are padded with equals
        // signs.
        for (std::size_t k = 0; k < 4; ++k) text += k <= taken ? digits[(group >> (18 - 6 * k)) & 63] : '=';
    }
    return text;
}

// The inner bytes are taken unchanged from a binary payload and wrapped in XML, so any difference
// in the analysis could come only from reading the outer layer.
TEST(FinalCutClipboardArchiveTest, OuterLayerMayBeAnXMLPropertyList)
{
    const auto binary = ClipboardPayloadBuilder::plainTemplate(2).payload();
    const auto outer = *Serialization::propertyList(binary).as<PropertyListDictionary>();
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>ffpasteboardobject</key><data>" +
                            base64(*outer.find("ffpasteboardobject")->as<PropertyListData>()) + "</data></dict></plist>";
    const std::vector<std::uint8_t> payload(xml.begin(), xml.end());
    EXPECT_EQ(Archive::analyze(payload), Archive::analyze(binary));
    EXPECT_EQ(Archive::basicTitleCapacity(payload), 2u);
}

// uidIndex() checks the type alone: a UID one past the end still gives its number, objects.size().
// The range check belongs to the lookups, which return null for that UID, for a plain integer, and
// for an entry of another type than the one asked for.
TEST(FinalCutClipboardArchiveTest, ReferencesAreFollowedOnlyAsUIDsInsideTheTable)
{
    ClipboardPayloadBuilder builder;
    const std::size_t text = builder.text("hello");
    const auto& objects = builder.objects();
    const PropertyListValue toText = ClipboardPayloadBuilder::uid(text);
    const PropertyListValue beyond = ClipboardPayloadBuilder::uid(objects.size());
    const PropertyListValue integer(static_cast<std::int64_t>(text));
    EXPECT_EQ(Archive::uidIndex(&toText), text);
    EXPECT_EQ(Archive::uidIndex(&integer), std::nullopt);
    EXPECT_EQ(Archive::uidIndex(nullptr), std::nullopt);
    EXPECT_EQ(Archive::uidIndex(&beyond), objects.size());
    ASSERT_NE(Archive::referencedString(&toText, objects), nullptr);
    EXPECT_EQ(*Archive::referencedString(&toText, objects), "hello");
    EXPECT_EQ(Archive::referencedString(&beyond, objects), nullptr);
    EXPECT_EQ(Archive::referencedString(&integer, objects), nullptr);
    EXPECT_EQ(Archive::referencedDictionary(&toText, objects), nullptr);
}

TEST(FinalCutClipboardArchiveTest, GapContainerIsTheFirstGapThatAnchorsItems)
{
    ClipboardPayloadBuilder builder;
    // A gap without anchored items comes first in the table and must be passed over, although its
    // name matches.
    builder.container("Gap", nullptr);
    const std::size_t title = builder.basicTitle();
    const std::size_t gap = builder.gap({title});
    EXPECT_EQ(Archive::gapContainerIndex(builder.objects()), gap);
    EXPECT_EQ(Archive::anchoredTitleIndices(builder.objects()), std::vector<std::size_t>{title});
}

TEST(FinalCutClipboardArchiveTest, AnchoredListSkipsNumbersAndReferencesBeyondTheTable)
{
    ClipboardPayloadBuilder builder;
    const std::size_t title = builder.basicTitle();
    const std::size_t gap = builder.gap({title, title});
    auto& objects = builder.objects();
    // The gap refers to a list object, and the items sit in that object's NS.objects array.
    const std::size_t list = *Archive::uidIndex(dictionaryAt(objects, gap).find("anchoredItems"));
    // This reference points into an entry of the table, so nothing may be added to the table while
    // it is in use. Inserting into the array itself is fine.
    auto& items = *objects[list].as<PropertyListDictionary>()->find("NS.objects")->as<PropertyListArray>();
    // The array becomes title, 3, title and then a UID ten past the end of the table.
    items.insert(items.begin() + 1, PropertyListValue(std::int64_t{3}));
    items.push_back(ClipboardPayloadBuilder::uid(objects.size() + 10));
    // Duplicates stay; the number and the dangling reference do not.
    EXPECT_EQ(Archive::anchoredTitleIndices(objects), (std::vector<std::size_t>{title, title}));
}

// When a gap anchors items, they alone are reported, in the gap's order: the gradient was built
// last but is listed first, and the loose custom title is not counted. When the gap is empty, the
// titles of the whole table are reported instead. An empty table gives a default analysis rather
// than an error.
TEST(FinalCutClipboardArchiveTest, AnalysisReportsAnchoredItemsOrAllTitles)
{
    ClipboardPayloadBuilder anchored;
    const std::size_t loose = anchored.title("Loose - Custom", {ClipboardPayloadBuilder::titleDocument()});
    const std::size_t second = anchored.basicTitle("Basic Title 2");
    const std::size_t first = anchored.gradient();
    anchored.gap({first, second});
    (void)loose;
    const FinalCutClipboardAnalysis withAnchors = Archive::analyze(anchored.payload());
    EXPECT_EQ(withAnchors.displayNames, (std::vector<std::string>{"Karaoke Gradient", "Basic Title 2"}));
    EXPECT_EQ(withAnchors.totalTitles, 2);
    EXPECT_EQ(withAnchors.basicTitles, 1);
    EXPECT_EQ(withAnchors.customTitles, 0);
    EXPECT_EQ(withAnchors.karaokeGradients, 1);

    ClipboardPayloadBuilder unanchored;
    unanchored.basicTitle("B");
    unanchored.title("Custom", {ClipboardPayloadBuilder::titleDocument()});
    unanchored.gap({});
    const FinalCutClipboardAnalysis withoutAnchors = Archive::analyze(unanchored.payload());
    EXPECT_EQ(withoutAnchors.displayNames, (std::vector<std::string>{"B", "Custom"}));
    EXPECT_EQ(withoutAnchors.customTitles, 1);
    EXPECT_FALSE(withoutAnchors.hasFocusEffect);

    ClipboardPayloadBuilder empty;
    EXPECT_EQ(Archive::analyze(empty.payload()), FinalCutClipboardAnalysis{});
}

// Basic Title is found anywhere in the name, in any letter case. Custom must be the whole name or
// follow a dash at its end, with exact case, so custom and Customs do not count. Karaoke Gradient
// is case-sensitive as well. The rules are independent: Basic Title - Custom counts as both kinds.
TEST(FinalCutClipboardArchiveTest, KindRulesOfDisplayNames)
{
    struct Case {
        const char* name;
        int basic;
        int custom;
        int karaoke;
    };
    const Case cases[] = {
        {"basic title 3", 1, 0, 0},        {"My BASIC TITLE", 1, 0, 0},   {"Custom", 0, 1, 0},
        {"Intro words - Custom", 0, 1, 0}, {"custom", 0, 0, 0},           {"Customs", 0, 0, 0},
        {"Karaoke Gradient", 0, 0, 1},     {"Karaoke gradient", 0, 0, 0}, {"Basic Title - Custom", 1, 1, 0},
    };
    for (const Case& c : cases) {
        ClipboardPayloadBuilder builder;
        builder.basicTitle(c.name);
        const FinalCutClipboardAnalysis analysis = Archive::analyze(builder.payload());
        EXPECT_EQ(analysis.basicTitles, c.basic) << c.name;
        EXPECT_EQ(analysis.customTitles, c.custom) << c.name;
        EXPECT_EQ(analysis.karaokeGradients, c.karaoke) << c.name;
    }
}

TEST(FinalCutClipboardArchiveTest, FocusEffectAnywhereInTheTable)
{
    for (const char* text : {"/Library/Effects/Focus.moef", "EFFECT.VIDEO.FILTER[focus]", "x/Blur.localized/Focus.localized/y"}) {
        ClipboardPayloadBuilder builder;
        builder.basicTitle();
        // The text stands alone in the table with no reference from the title, so the search has
        // to cover every entry rather than follow the title's effects.
        builder.text(text);
        EXPECT_TRUE(Archive::analyze(builder.payload()).hasFocusEffect) << text;
    }
}

// A property list can refer to one object many times, so its size once expanded may be far beyond
// its size in bytes: 1 MB used 3,000 times is about 3 GB, and 20 doublings multiply a value by
// 2^20 = 1048576. Each layer has its own check, and the error names the layer that would have
// expanded.
TEST(FinalCutClipboardArchiveTest, PayloadsThatExpandHugelyAreRefusedUnbuilt)
{
    namespace Shapes = testsupport::BinaryPropertyListBytes;
    // A small, well-formed inner layer, so the outer cases can fail for no other reason than their
    // outer layer.
    const auto smallInner = Shapes::innerLayerSharingText("x", 1);
    const auto bigText = std::string(1024 * 1024, 'F');
    struct Case {
        const char* name;
        std::vector<std::uint8_t> payload;
        ErrorCase expected;
    };
    // Each is a few hundred bytes but the text ones: GBs or millions of values once expanded.
    const std::vector<Case> cases = {
        {"outer data of 1 MB used 3,000 times",
         Shapes::outerLayer(smallInner, {Shapes::repeatedReference(5, 3000), Shapes::data(1024 * 1024)}), ErrorCase::invalidOuterArchive},
        {"outer arrays doubling 20 times", Shapes::outerLayer(smallInner, Shapes::doublingObjects(4, 20)), ErrorCase::invalidOuterArchive},
        {"inner text of 1 MB used 3,000 times", Shapes::outerLayer(Shapes::innerLayerSharingText(bigText, 3000)),
         ErrorCase::invalidInnerArchive},
        {"inner table doubling 20 times", Shapes::outerLayer(Shapes::innerLayer({0x04}, Shapes::doublingObjects(4, 20))),
         ErrorCase::invalidInnerArchive},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf([&] { (void)Archive::analyze(c.payload); }), c.expected) << c.name;
    }
}

// Sharing is not refused as such: here 1024 bytes used 50 times come to just 51200, and the shared
// inner text must still be found by the analysis.
TEST(FinalCutClipboardArchiveTest, SharedValuesWithinTheLimitsAreAnalyzed)
{
    namespace Shapes = testsupport::BinaryPropertyListBytes;
    const auto payload = Shapes::outerLayer(Shapes::innerLayerSharingText("/Library/Effects/Focus.moef", 200),
                                            {Shapes::repeatedReference(5, 50), Shapes::data(1024)});
    EXPECT_TRUE(Archive::analyze(payload).hasFocusEffect);
}

TEST(FinalCutClipboardArchiveTest, TitleRecognitionNeedsAllFourKeysAndAReadableName)
{
    ClipboardPayloadBuilder builder;
    const std::size_t title = builder.basicTitle();
    auto& objects = builder.objects();
    // A copy, because adding objects to the builder may move the table's entries in memory.
    PropertyListDictionary partial = dictionaryAt(objects, title);
    PropertyListDictionary withoutLane;
    for (const auto& [key, value] : partial) {
        if (key != "anchoredLane") withoutLane.set(key, value);
    }
    // Has everything but anchoredLane, and so must not be recognised as a title.
    builder.add(PropertyListValue(withoutLane));
    PropertyListDictionary danglingName = partial;
    // The key is present, so the object still counts as a title. Its UID points past the table, so
    // there is no name to match and it is not a basic title.
    danglingName.set("displayName", ClipboardPayloadBuilder::uid(9999));
    const std::size_t dangling = builder.add(PropertyListValue(danglingName));
    EXPECT_EQ(Archive::titleIndices(objects), (std::vector<std::size_t>{title, dangling}));
    EXPECT_EQ(Archive::basicTitleIndices(objects, {title, dangling}), std::vector<std::size_t>{title});
}

// The second argument of basicTitle() is matched with the gradient's name. Both A titles take an A
// gradient in anchored order and no gradient is used twice, giving t1 with g1 and t2 with g2. The
// C title has no gradient, and the one named B exists but is not anchored, so t3 stays unpaired.
TEST(FinalCutClipboardArchiveTest, KaraokePairsMatchAnchoredTitlesAndGradientsInOrder)
{
    ClipboardPayloadBuilder builder;
    const std::size_t g1 = builder.gradient("A");
    const std::size_t g2 = builder.gradient("A");
    const std::size_t unanchored = builder.gradient("B");
    const std::size_t t1 = builder.basicTitle("Basic Title", "A");
    const std::size_t t2 = builder.basicTitle("Basic Title", "A");
    const std::size_t lonely = builder.basicTitle("Basic Title", "C");
    const std::size_t t3 = builder.basicTitle("Basic Title", "B");
    builder.gap({t1, g1, t2, lonely, g2, t3});
    (void)unanchored;
    const auto anchored = Archive::anchoredTitleIndices(builder.objects());
    EXPECT_EQ(Archive::karaokePairs(builder.objects(), anchored), (std::vector<Archive::KaraokePair>{{t1, g1}, {t2, g2}}));
}

TEST(FinalCutClipboardArchiveTest, CloneCopiesCyclesOnceAndSharesClassDescriptions)
{
    ClipboardPayloadBuilder builder;
    const std::size_t description = builder.classDescription("FFThing");
    PropertyListDictionary object;
    object.set("$class", ClipboardPayloadBuilder::uid(description));
    object.set("null", ClipboardPayloadBuilder::uid(0));
    object.set("outside", ClipboardPayloadBuilder::uid(5000));
    const std::size_t self = builder.add(PropertyListValue(object));
    // The object can refer to itself only once add() has returned its index.
    builder.objects()[self].as<PropertyListDictionary>()->set("self", ClipboardPayloadBuilder::uid(self));
    const Archive::Objects source = builder.objects();
    // The destination starts as a copy of the source, so references that are not remapped still
    // mean the same entries there.
    Archive::Objects destination = source;
    Archive::IndexMapping mapping;
    const std::uint64_t copy = Archive::cloneObject(self, source, destination, mapping);
    // The first copy is appended, so its index is the old table size.
    EXPECT_EQ(copy, source.size());
    ASSERT_EQ(destination.size(), source.size() + 1);
    const auto& copied = dictionaryAt(destination, copy);
    // The mapping turns the self-reference into one to the copy. The class description, index 0
    // and a UID outside the table keep their numbers.
    EXPECT_EQ(*copied.find("self"), ClipboardPayloadBuilder::uid(copy));
    EXPECT_EQ(*copied.find("$class"), ClipboardPayloadBuilder::uid(description));
    EXPECT_EQ(*copied.find("null"), ClipboardPayloadBuilder::uid(0));
    EXPECT_EQ(*copied.find("outside"), ClipboardPayloadBuilder::uid(5000));
    // Asking again with the same mapping copies nothing more.
    EXPECT_EQ(Archive::cloneObject(self, source, destination, mapping), copy);
    // A class description asked for directly is also shared: its own index comes back and nothing
    // is appended.
    EXPECT_EQ(Archive::cloneObject(description, source, destination, mapping), description);
    EXPECT_EQ(destination.size(), source.size() + 1);
}

TEST(FinalCutClipboardArchiveTest, GraphWalksSurviveChainsDeeperThanTheStack)
{
    // 300000 objects each referring to the next, the last to a data value and
    // back to the first: recursion one frame per reference would overflow.
    constexpr std::size_t kLength = 300000;
    // Index 0 is the null entry, so link i sits at index i and refers to i + 1.
    Archive::Objects objects{PropertyListValue("$null")};
    for (std::size_t i = 1; i <= kLength; ++i) {
        PropertyListDictionary link;
        link.set("next", ClipboardPayloadBuilder::uid(i + 1));
        objects.emplace_back(std::move(link));
    }
    PropertyListDictionary last;
    last.set("data", ClipboardPayloadBuilder::uid(kLength + 2));
    last.set("back", ClipboardPayloadBuilder::uid(1));
    // Replaces link 300000, whose next would have led to 300001. The two data values then land at
    // 300001 and 300002, and only the second is referred to.
    objects.back() = PropertyListValue(last);
    objects.emplace_back(PropertyListData{1});
    objects.emplace_back(PropertyListData{2});

    std::unordered_set<std::uint64_t> visited;
    std::vector<std::size_t> found;
    Archive::collectReachableDataIndices(ClipboardPayloadBuilder::uid(1), objects, visited, found);
    // Finding the data at 300002 alone shows that the walk reached the end of the chain, stopped
    // at the cycle and ignored the unreferenced value at 300001.
    EXPECT_EQ(found, std::vector<std::size_t>{kLength + 2});

    // Cloning appends to the destination, so the source has to be a separate table.
    const Archive::Objects source = objects;
    Archive::IndexMapping mapping;
    const std::uint64_t copy = Archive::cloneObject(1, source, objects, mapping);
    // The 300000 links and the one data value they lead to are copied; the null entry and the
    // unreferenced data are not.
    EXPECT_EQ(objects.size(), source.size() + kLength + 1);
    // The mapping gives the new index of the last link, whose back reference must lead to the
    // copied first link and not to the original.
    const auto& copiedLast = dictionaryAt(objects, static_cast<std::size_t>(mapping.at(kLength)));
    EXPECT_EQ(*copiedLast.find("back"), ClipboardPayloadBuilder::uid(copy));
}

// The array names 2, 1, 2 and 99. Index 1 is already in visited, the second 2 was just seen, and
// 99 is outside the four-entry table, so just 2 is found. A caller can therefore pass one visited
// set to several walks without collecting data twice.
TEST(FinalCutClipboardArchiveTest, ReachableDataFollowsValuesInOrderAndSkipsVisited)
{
    Archive::Objects objects{PropertyListValue("$null"), PropertyListValue(PropertyListData{1}), PropertyListValue(PropertyListData{2})};
    PropertyListDictionary holder;
    holder.set("items", PropertyListValue(PropertyListArray{ClipboardPayloadBuilder::uid(2), ClipboardPayloadBuilder::uid(1),
                                                            ClipboardPayloadBuilder::uid(2), ClipboardPayloadBuilder::uid(99)}));
    objects.emplace_back(holder);
    std::unordered_set<std::uint64_t> visited{1};
    std::vector<std::size_t> found;
    Archive::collectReachableDataIndices(ClipboardPayloadBuilder::uid(3), objects, visited, found);
    EXPECT_EQ(found, std::vector<std::size_t>{2});
}

// Unlike analyze(), the capacity does not fall back to titles outside the gap: a readable payload
// with one unanchored title gives 0. No value at all is kept for payloads that cannot be decoded.
TEST(FinalCutClipboardArchiveTest, CapacityCountsAnchoredBasicTitles)
{
    EXPECT_EQ(Archive::basicTitleCapacity(ClipboardPayloadBuilder::plainTemplate(3).payload()), 3u);
    ClipboardPayloadBuilder unanchored;
    unanchored.basicTitle();
    unanchored.gap({});
    EXPECT_EQ(Archive::basicTitleCapacity(unanchored.payload()), 0u);
}

// The messages are compared as literal Russian text, so a change of wording has to be made here as
// well. Two errors are equal when their case is equal, and equal errors must also hash alike, as
// unordered containers require.
TEST(FinalCutClipboardArchiveTest, ErrorDescriptions)
{
    const std::pair<ErrorCase, const char*> cases[] = {
        {ErrorCase::invalidOuterArchive, "Буфер Final Cut имеет неизвестную внешнюю структуру."},
        {ErrorCase::invalidInnerArchive, "Не удалось разобрать внутренний архив Final Cut."},
        {ErrorCase::noBasicTitles, "В скопированном образце не найдены Basic Title."},
        {ErrorCase::noCustomTitle, "В скопированном образце не найден служебный титр Custom."},
        {ErrorCase::noKaraokeGradient, "В скопированном образце не найдена подложка Karaoke Gradient."},
    };
    for (const auto& [kind, text] : cases) {
        const FinalCutClipboardArchiveError error(kind);
        EXPECT_STREQ(error.what(), text);
        EXPECT_EQ(error, FinalCutClipboardArchiveError(kind));
        EXPECT_EQ(std::hash<FinalCutClipboardArchiveError>{}(error),
                  std::hash<FinalCutClipboardArchiveError>{}(FinalCutClipboardArchiveError(kind)));
    }
    EXPECT_NE(FinalCutClipboardArchiveError(ErrorCase::noBasicTitles), FinalCutClipboardArchiveError(ErrorCase::noCustomTitle));
}

} // namespace
} // namespace velmora::app::testing
