#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/XML/XMLDocument.hpp"
#include "Platform/XML/XMLElement.hpp"
#include "VelmoraCore/MediaAsset.hpp"
#include "VelmoraCore/RationalTime.hpp"
#include "VelmoraCore/TimelineMediaSlice.hpp"
#include "VelmoraCore/TimelineSummary.hpp"

namespace velmora {

namespace detail {
struct FCPXMLDocumentAccess;
}

// One Final Cut Pro project loaded from an FCPXML file or an FCPXMLD bundle,
// kept as an editable XML tree. Queries throw platform::XMLError for a query
// the XML layer cannot run, FCPXMLError and RationalTimeError as documented.
// Not thread-safe: one caller at a time.
class FCPXMLDocument {
public:
    // Loads a ".fcpxml"/".xml" file, or a bundle folder (its "Info.fcpxml",
    // "info.fcpxml", else the first entry with the extension "fcpxml" or
    // "xml"). Throws FCPXMLError::inputNotFound, xmlInsideBundleNotFound,
    // std::filesystem::filesystem_error when the folder cannot be listed, and
    // platform::XMLError when the file cannot be read or parsed.
    explicit FCPXMLDocument(const std::filesystem::path& contentsOf);

    FCPXMLDocument(FCPXMLDocument&&) noexcept = default;
    FCPXMLDocument& operator=(FCPXMLDocument&&) noexcept = default;
    FCPXMLDocument(const FCPXMLDocument&) = delete;
    FCPXMLDocument& operator=(const FCPXMLDocument&) = delete;

    [[nodiscard]] platform::XMLDocument& document() noexcept { return document_; }
    [[nodiscard]] const platform::XMLDocument& document() const noexcept { return document_; }
    // The XML file actually read (inside a bundle, never the bundle itself).
    [[nodiscard]] const std::filesystem::path& sourceURL() const noexcept { return sourceURL_; }

    // One summary per timeline sequence, in document order. Timeline
    // sequences are those outside the resources (a compound clip's own
    // sequence is not the project's timeline), or every sequence when all of
    // them are inside the resources.
    [[nodiscard]] std::vector<TimelineSummary> summaries() const;
    // Asset resources with a usable file source, in document order.
    [[nodiscard]] std::vector<MediaAsset> mediaAssets() const;
    // The audio ranges of the asset clips placed directly on the timeline
    // sequences' primary storylines, in document order. Of assets sharing an id, the
    // first one counts.
    [[nodiscard]] std::vector<TimelineMediaSlice> directlyResolvableMediaSlices() const;

    // The first timeline sequence's frame duration; empty when the document does not
    // say or says it malformed.
    [[nodiscard]] std::optional<RationalTime> sequenceFrameDuration() const;

    [[nodiscard]] std::int64_t generatedTitleCount() const;
    [[nodiscard]] std::int64_t connectedTitleCount() const;
    [[nodiscard]] std::int64_t karaokeGradientCount() const;

    // A stand-alone FCPXML document holding the effect resources and copies of
    // every title, moved so that the first title starts at 0s.
    [[nodiscard]] std::string titlesClipboardData() const;

    // Pretty-printed; a path whose extension is "fcpxmld" in any case becomes
    // a bundle folder with "Info.fcpxml". Atomic: a failed write leaves the
    // previous file as it was. Throws std::filesystem::filesystem_error.
    void write(const std::filesystem::path& to) const;

private:
    // A clip or gap of a primary storyline that titles can be attached to.
    struct StorylineAnchor {
        platform::XMLElement element;
        RationalTime timelineStart;
        RationalTime timelineEnd;
        RationalTime sourceStart;
    };

    struct SequenceSize {
        double width = 1920;
        double height = 1080;
    };

    [[nodiscard]] SequenceSize sequenceDimensions() const;
    [[nodiscard]] std::vector<StorylineAnchor> storylineAnchors() const;
    [[nodiscard]] std::optional<platform::XMLElement> sequenceFormatResource() const;
    // Throws FCPXMLError::missingElement carrying the query when the first
    // node found is not an element.
    [[nodiscard]] platform::XMLElement firstElement(std::string_view xpath) const;
    [[nodiscard]] std::int64_t countNodes(std::string_view xpath) const;
    // The query of the sequences that make up the timeline (see the .cpp).
    [[nodiscard]] std::string timelineSequences() const;

    static std::filesystem::path resolveXMLURL(const std::filesystem::path& url);
    static std::optional<std::filesystem::path> mediaURL(std::string_view text);

    std::filesystem::path sourceURL_;
    platform::XMLDocument document_;

    friend struct detail::FCPXMLDocumentAccess;
};

namespace detail {

// The document's internal timeline geometry and lookups, for the code that
// places titles and for tests; not for general use.
struct FCPXMLDocumentAccess {
    using StorylineAnchor = FCPXMLDocument::StorylineAnchor;
    using SequenceSize = FCPXMLDocument::SequenceSize;

    static SequenceSize sequenceDimensions(const FCPXMLDocument& document) { return document.sequenceDimensions(); }
    static std::vector<StorylineAnchor> storylineAnchors(const FCPXMLDocument& document)
    {
        return document.storylineAnchors();
    }
    static platform::XMLElement firstElement(const FCPXMLDocument& document, std::string_view xpath)
    {
        return document.firstElement(xpath);
    }
    static std::filesystem::path resolveXMLURL(const std::filesystem::path& url)
    {
        return FCPXMLDocument::resolveXMLURL(url);
    }
    static std::optional<std::filesystem::path> mediaURL(std::string_view text)
    {
        return FCPXMLDocument::mediaURL(text);
    }
};

} // namespace detail

} // namespace velmora
