/*
 * Builds a keyed archive as one flat table of objects that refer to one another by index, then
 * encodes it as a clipboard payload for tests. The methods that build a structure append its parts
 * first and then the object that points at them, returning its index for the caller to use in the
 * next structure. Documents therefore come before the titles that use them, and titles before the
 * container that anchors them. The table is shared by all these calls, and payload() encodes
 * whatever it holds at that moment. The template functions run the whole sequence and return a
 * builder that a test can still extend or alter.
 */
#pragma once

// Synthetic Final Cut Pro pasteboard payloads: an outer property list whose
// "ffpasteboardobject" holds a keyed archive with titles, their effect chains
// and Motion documents, the Gap container and its anchored list. Only the
// shape the codec reads is modelled; no real payload was copied. Users link
// velmora_platform_plist.

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/PropertyList/PropertyListSerialization.hpp"

namespace testsupport {

// Indices stay valid because the builder's own methods only append. A test that inserts or removes
// entries through objects() shifts what the indices already handed out refer to.
class ClipboardPayloadBuilder {
public:
    using Value = platform::PropertyListValue;
    using Dictionary = platform::PropertyListDictionary;

    ClipboardPayloadBuilder()
    {
        // Must come first, since index 0 is the archive's null object. The two class descriptions
        // then take 1 and 2, so the first object a test adds gets index 3.
        objects_.emplace_back("$null");
        titleClass_ = classDescription("FFAnchoredTitle");
        arrayClass_ = classDescription("NSMutableArray");
    }

    // A reference to a table position, not the object itself. The index is not checked against the
    // table.
    static Value uid(std::size_t index) { return Value(platform::PropertyListUID{index}); }
    static Value data(const std::string& text) { return Value(platform::PropertyListData(text.begin(), text.end())); }

    std::size_t add(Value value)
    {
        objects_.push_back(std::move(value));
        return objects_.size() - 1;
    }
    std::size_t text(const std::string& value) { return add(Value(value)); }

    std::size_t classDescription(const std::string& name)
    {
        Dictionary description;
        description.set("$classname", Value(name));
        description.set("$classes", Value(platform::PropertyListArray{Value(name), Value("NSObject")}));
        return add(Value(std::move(description)));
    }

    // A title's Motion document: its text, a font and two "Size" parameters.
    static std::string titleDocument(const std::string& text = "Title", const std::string& font = "Helvetica")
    {
        // Text and font go in unescaped, so a caller passes them already escaped for XML. The two
        // "Size" parameters differ in place and value: 60 inside the style without flags, 48
        // outside it with flags 16.
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ozml version=\"5.0\">\n<scene>\n"
               "  <parameter name=\"Text\" id=\"1\"><text>" +
               text +
               "</text></parameter>\n"
               "  <style><font>" +
               font +
               "</font><parameter name=\"Size\" id=\"2\" value=\"60\"/></style>\n"
               "  <parameter name=\"Size\" flags=\"16\" id=\"3\" value=\"48\"/>\n"
               "</scene>\n</ozml>\n";
    }

    // The karaoke gradient's documents: position and scale, amount, opacity.
    static std::string transformDocument()
    {
        // One curve with a single keypoint, unlike the amount and opacity documents, whose curves
        // carry just a value attribute.
        auto curve = [](const std::string& name) {
            return "<parameter name=\"" + name +
                   "\"><curve type=\"1\" value=\"0\"><numberOfKeypoints>1</numberOfKeypoints>"
                   "<keypoint interpolation=\"1\" flags=\"0\"><time>3600 1 1 0</time><value>0</value></keypoint></curve></parameter>";
        };
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ozml version=\"5.0\"><scene><parameter name=\"Transform\">"
               "<parameter name=\"Position\">" +
               curve("X") + curve("Y") +
               "</parameter>"
               "<parameter name=\"Scale (All)\">" +
               curve("Scale X") + curve("Scale Y") +
               "</parameter>"
               "</parameter></scene></ozml>\n";
    }
    static std::string amountDocument()
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ozml version=\"5.0\"><scene><parameter name=\"Amount\">"
               "<curve value=\"1\"/></parameter></scene></ozml>\n";
    }
    static std::string opacityDocument()
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ozml version=\"5.0\"><scene><parameter name=\"Compositing\">"
               "<parameter name=\"Opacity\"><curve value=\"1\"/></parameter></parameter></scene></ozml>\n";
    }

    // The items must already be in the table, as the array stores their indices. No items still
    // yields an array object, with an empty "NS.objects".
    std::size_t archivedArray(const std::vector<std::size_t>& items)
    {
        platform::PropertyListArray references;
        for (std::size_t item : items) references.push_back(uid(item));
        Dictionary array;
        array.set("NS.objects", Value(std::move(references)));
        array.set("$class", uid(arrayClass_));
        return add(Value(std::move(array)));
    }

    // effectStack -> customEffect -> effectValues -> one entry per document,
    // each entry's "data" referring to the document. Returns the stack's index.
    std::size_t effectChain(const std::vector<std::string>& documents)
    {
        // On a fresh builder, two documents give data at 3, its entry at 4, data at 5, its entry
        // at 6, the array at 7, the effect at 8 and the stack at 9, which is returned.
        std::vector<std::size_t> entries;
        for (const std::string& document : documents) {
            Dictionary entry;
            entry.set("data", uid(add(data(document))));
            entries.push_back(add(Value(std::move(entry))));
        }
        Dictionary effect;
        effect.set("effectValues", uid(archivedArray(entries)));
        Dictionary stack;
        stack.set("customEffect", uid(add(Value(std::move(effect)))));
        return add(Value(std::move(stack)));
    }

    std::size_t title(const std::string& name, const std::vector<std::string>& documents, const std::string& anchor = "{(3600/1),(0/3000)}",
                      const std::string& range = "{(3600/1),(3000/3000)}")
    {
        // Texts are not shared between titles: two with the same name or anchor get separate text
        // objects, so editing one leaves the other alone.
        Dictionary title;
        title.set("$class", uid(titleClass_));
        title.set("anchoredLane", Value(std::int64_t{1}));
        title.set("anchorPair", uid(text(anchor)));
        title.set("clippedRange", uid(text(range)));
        title.set("effectStack", uid(effectChain(documents)));
        title.set("displayName", uid(text(name)));
        return add(Value(std::move(title)));
    }
    std::size_t basicTitle(const std::string& name = "Basic Title", const std::string& anchor = "{(3600/1),(0/3000)}")
    {
        return title(name, {titleDocument()}, anchor);
    }
    std::size_t gradient(const std::string& anchor = "{(3600/1),(0/3000)}")
    {
        // The order fixes the positions in "effectValues": amount at 0, transform at 1, opacity at
        // 2.
        return title("Karaoke Gradient", {amountDocument(), transformDocument(), opacityDocument()}, anchor);
    }

    // A container named `name` with a clipped range, anchoring `items` when given.
    std::size_t container(const std::string& name, const std::vector<std::size_t>* items, const std::string& range = "{(0/1),(3000/3000)}")
    {
        Dictionary container;
        container.set("displayName", uid(text(name)));
        container.set("clippedRange", uid(text(range)));
        // A null pointer leaves the key out, while an empty list writes a reference to an empty
        // array.
        if (items != nullptr) container.set("anchoredItems", uid(archivedArray(*items)));
        return add(Value(std::move(container)));
    }
    // The range starts at 10800000/3000 = 3600, the same value as the 3600/1 in the titles'
    // anchors.
    std::size_t gap(const std::vector<std::size_t>& items) { return container("Gap", &items, "{(10800000/3000),(3000/3000)}"); }
    std::size_t timelineContainer() { return container("__timelineContainerClip", nullptr); }

    platform::PropertyListArray& objects() { return objects_; }
    const platform::PropertyListArray& objects() const { return objects_; }

    // Binary in both layers, with keys besides the ones the codec reads.
    std::vector<std::uint8_t> payload() const
    {
        Dictionary top;
        // The root is index 1 unless a test has cut the table down to one entry or none, when it
        // falls back to 0.
        top.set("root", uid(objects_.size() > 1 ? 1 : 0));
        Dictionary inner;
        inner.set("$archiver", Value("NSKeyedArchiver"));
        inner.set("$version", Value(std::int64_t{100000}));
        inner.set("$top", Value(std::move(top)));
        inner.set("$objects", Value(objects_));
        Dictionary outer;
        // The archive is encoded on its own and stored as bytes, so a reader has to parse twice:
        // the outer list, then this data.
        outer.set("ffpasteboardobject", Value(platform::PropertyListSerialization::binaryData(Value(std::move(inner)))));
        outer.set("ffpasteboardcopiedtypes", Value(platform::PropertyListArray{Value("anchoredObjects"), Value(std::int64_t{-7})}));
        outer.set("kffmodelobjectIDs", Value(platform::PropertyListDate{123456.5}));
        return platform::PropertyListSerialization::binaryData(Value(std::move(outer)));
    }

    // Templates in the shapes the writers expect.
    static ClipboardPayloadBuilder plainTemplate(int basicTitles) { return slotTemplate(basicTitles, false); }
    // With a Custom title anchored first.
    static ClipboardPayloadBuilder basicTemplate(int basicTitles) { return slotTemplate(basicTitles, true); }
    // The gradient and title of a pair share an anchor whose second part is the pair's number. Two
    // pairs give five items: Custom, then gradient and title at {(3600/1),0}, then gradient and
    // title at {(3600/1),1}.
    static ClipboardPayloadBuilder karaokeTemplate(int pairs)
    {
        ClipboardPayloadBuilder builder;
        std::vector<std::size_t> items{builder.title("Custom", {titleDocument("Custom")})};
        for (int i = 0; i < pairs; ++i) {
            const std::string anchor = "{(3600/1)," + std::to_string(i) + "}";
            items.push_back(builder.gradient(anchor));
            items.push_back(builder.basicTitle("Basic Title", anchor));
        }
        builder.gap(items);
        builder.timelineContainer();
        return builder;
    }

private:
    // The basic titles all share the default anchor, so their order in the gap's list is what
    // tells them apart. With no titles the gap still gets an anchored list, an empty one.
    static ClipboardPayloadBuilder slotTemplate(int basicTitles, bool withCustom)
    {
        ClipboardPayloadBuilder builder;
        std::vector<std::size_t> items;
        if (withCustom) items.push_back(builder.title("Custom", {titleDocument("Custom")}));
        for (int i = 0; i < basicTitles; ++i) items.push_back(builder.basicTitle());
        builder.gap(items);
        builder.timelineContainer();
        return builder;
    }

    platform::PropertyListArray objects_;
    // Table indices of the class descriptions, set by the constructor before title() and
    // archivedArray() read them.
    std::size_t titleClass_ = 0;
    std::size_t arrayClass_ = 0;
};

} // namespace testsupport
