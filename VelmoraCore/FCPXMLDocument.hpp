#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/XML/XMLDocument.hpp"
#include "VelmoraCore/KaraokeGradientSettings.hpp"
#include "VelmoraCore/MediaAsset.hpp"
#include "VelmoraCore/RationalTime.hpp"
#include "VelmoraCore/SubtitleInsertionResult.hpp"
#include "VelmoraCore/SubtitlePhrase.hpp"
#include "VelmoraCore/SubtitleTitleStyle.hpp"
#include "VelmoraCore/TimelineMediaSlice.hpp"
#include "VelmoraCore/TimelineSummary.hpp"
#include "VelmoraCore/TitleInsertion.hpp"

namespace velmora {

// One Final Cut Pro project loaded from an FCPXML file or an FCPXMLD bundle,
// kept as an editable XML tree. Queries throw platform::XMLError for a query
// the XML layer cannot run, FCPXMLError and RationalTimeError as documented.
// Not thread-safe: one caller at a time.
class FCPXMLDocument {
public:
    // The largest document file read (and taken from a drag). Its tree takes
    // some thirty times the file's size, so a bigger one is refused unread.
    static constexpr std::size_t maximumBytes = std::size_t{100} * 1024 * 1024;
    // The most nodes of a document tree read, the document node counted.
    // libxml2's XPath holds at most ten million nodes in one result, and a
    // query such as "//sequence[...]" holds every node of the tree: a bigger
    // tree fails every such query. A project of one-second clips as large as
    // maximumBytes has some 2.4 million.
    static constexpr std::size_t maximumNodes = 10'000'000;

    // Loads a ".fcpxml"/".xml" file, or a bundle folder (its "Info.fcpxml",
    // "info.fcpxml", else the first entry with the extension "fcpxml" or
    // "xml"), which must lie inside the bundle once symbolic links are
    // followed. Throws FCPXMLError::inputNotFound, xmlInsideBundleNotFound,
    // std::filesystem::filesystem_error when the folder cannot be listed, and
    // platform::XMLError when the file cannot be read or parsed, or is larger
    // than maximumBytes or its tree than nodeLimit (refused while parsing; a
    // smaller limit than maximumNodes lets a check see it without a tree of
    // ten million nodes). Throws platform::CancellationError once `stop` is
    // requested while the file is parsed.
    explicit FCPXMLDocument(const std::filesystem::path& contentsOf, std::size_t nodeLimit = maximumNodes, std::stop_token stop = {});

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
    // previous file as it was (and takes away the bundle folders it created).
    // A save into a bundle first removes temporary files a killed save left.
    // Throws std::filesystem::filesystem_error.
    void write(const std::filesystem::path& to) const;

    // Final Cut Pro's identifiers of the templates, effects and generators the
    // generated titles use.
    static constexpr std::string_view defaultBasicTitleUID =
        ".../Titles.localized/Bumper:Opener.localized/Basic Title.localized/Basic Title.moti";
    static constexpr std::string_view customTitleUID = ".../Titles.localized/Build In:Out.localized/Custom.localized/Custom.moti";
    static constexpr std::string_view focusEffectUID = ".../Effects.localized/Blur.localized/Focus.localized/Focus.moef";
    static constexpr std::string_view gradientGeneratorUID = ".../Generators.localized/Textures.localized/Gradient.localized/Gradient.motn";
    static constexpr std::string_view shapeMaskUID = "FFSuperEllipseMask";
    static constexpr std::string_view colorCorrectionUID = "FFColorCorrectionHDREffect";

    // Title writing is TitleWriter's, on this document's tree.

    // Connects one title per phrase to the storyline clip under it, in the
    // given style, and returns the number of Custom divider titles written.
    // `inserted`, when given, receives what the insertion did: the phrases
    // without a title at their own time and those left out among them.
    // Phrases that cannot be placed (no clip at all, no positive duration,
    // times that cannot be represented) are left out. Text that XML cannot
    // carry (control characters, ill-formed UTF-8) is cleaned from the titles.
    // On failure the document is left as it was. Throws
    // FCPXMLError::missingElement("//resources"), platform::XMLError for a
    // query that cannot run, and RationalTimeError for a malformed clip time.
    std::int64_t insertSubtitles(const std::vector<SubtitlePhrase>& phrases, std::string_view templateUID, std::int64_t lane,
                                 SubtitleTitleStyle style, std::string_view basicFontName,
                                 const std::optional<KaraokeGradientSettings>& karaokeSettings = std::nullopt,
                                 SubtitleInsertionResult* inserted = nullptr);

    // Appends one plain title to the first timeline spine. Throws
    // FCPXMLError::invalidAttribute("title", "duration") for a duration that is
    // not positive, missingElement for a document without a root, resources or
    // spine; on failure the document is left as it was.
    void insertBasicTitle(const TitleInsertion& insertion, std::string_view templateUID);

private:
    [[nodiscard]] std::int64_t countNodes(std::string_view xpath) const;

    static std::filesystem::path resolveXMLURL(const std::filesystem::path& url);
    static void writeBundle(const std::filesystem::path& bundle, std::string_view bytes);

    std::filesystem::path sourceURL_;
    platform::XMLDocument document_;
};

} // namespace velmora
