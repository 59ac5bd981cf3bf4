#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Platform/XML/XMLDocument.hpp"
#include "Platform/XML/XMLElement.hpp"
#include "VelmoraCore/KaraokeGradientSettings.hpp"
#include "VelmoraCore/MediaAsset.hpp"
#include "VelmoraCore/SequenceSize.hpp"
#include "VelmoraCore/RationalTime.hpp"
#include "VelmoraCore/SubtitlePhrase.hpp"
#include "VelmoraCore/SubtitleTitleStyle.hpp"
#include "VelmoraCore/TimelineMediaSlice.hpp"
#include "VelmoraCore/TimelineSummary.hpp"
#include "VelmoraCore/TitleInsertion.hpp"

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

    // Final Cut Pro's identifiers of the templates, effects and generators the
    // generated titles use.
    static constexpr std::string_view defaultBasicTitleUID =
        ".../Titles.localized/Bumper:Opener.localized/Basic Title.localized/Basic Title.moti";
    static constexpr std::string_view customTitleUID =
        ".../Titles.localized/Build In:Out.localized/Custom.localized/Custom.moti";
    static constexpr std::string_view focusEffectUID = ".../Effects.localized/Blur.localized/Focus.localized/Focus.moef";
    static constexpr std::string_view gradientGeneratorUID =
        ".../Generators.localized/Textures.localized/Gradient.localized/Gradient.motn";
    static constexpr std::string_view shapeMaskUID = "FFSuperEllipseMask";
    static constexpr std::string_view colorCorrectionUID = "FFColorCorrectionHDREffect";

    // Connects one title per phrase to the storyline clip under it, in the
    // given style, and returns the number of Custom divider titles written.
    // Phrases that cannot be placed (no clip at all, no positive duration,
    // times that cannot be represented) are left out. Text that XML cannot
    // carry (control characters, ill-formed UTF-8) is cleaned from the titles.
    // On failure the document is left as it was. Throws
    // FCPXMLError::missingElement("//resources"), platform::XMLError for a
    // query that cannot run, and RationalTimeError for a malformed clip time.
    std::int64_t insertSubtitles(const std::vector<SubtitlePhrase>& phrases, std::string_view templateUID,
                                 std::int64_t lane, SubtitleTitleStyle style, std::string_view basicFontName,
                                 const std::optional<KaraokeGradientSettings>& karaokeSettings = std::nullopt);

    // Appends one plain title to the first timeline spine. Throws
    // FCPXMLError::invalidAttribute("title", "duration") for a duration that is
    // not positive, missingElement for a document without a root, resources or
    // spine; on failure the document is left as it was.
    void insertBasicTitle(const TitleInsertion& insertion, std::string_view templateUID);

private:
    [[nodiscard]] std::int64_t countNodes(std::string_view xpath) const;

    static std::filesystem::path resolveXMLURL(const std::filesystem::path& url);

    // Title writing (FCPXMLDocumentTitleWriter.cpp).

    // Records the nodes an insertion adds to the tree, so that a failure can
    // take them out again.
    class EditJournal;

    // The id of the first effect resource with this uid, or of a new one
    // appended to the resources under the first "rN" id that the document does
    // not use anywhere.
    std::string ensureTitleEffect(platform::XMLElement& resources, std::string_view uid, std::string_view name,
                                  EditJournal& journal);
    // The first "tsN" from the counter on that is not in usedIDs; it is added to them.
    static std::string nextStyleID(std::unordered_set<std::string>& usedIDs, std::int64_t& counter);
    // Every id attribute anywhere in the document.
    [[nodiscard]] std::unordered_set<std::string> documentIDs() const;
    // The nearest frame of `frame` (halves away from zero), or the nearest
    // millisecond without a frame duration. Empty for times that have no
    // 64-bit form (not finite, too large).
    static std::optional<RationalTime> snap(double seconds, const std::optional<RationalTime>& frame);
    // "%.6f" in the C locale without trailing zeros: 84, 0.5, 12.345679; "0"
    // for negative zero and for values that are not finite.
    static std::string formatNumber(double value);
    // How the subtitle titles of one call look.
    struct SubtitleTitleLook {
        SubtitleTitleStyle style = SubtitleTitleStyle::plain;
        std::string templateID;
        std::string font;
        std::string fontSize;
    };
    // A subtitle title with its template parameters, text and text style.
    platform::XMLElement makeSubtitleTitle(const SubtitleTitleLook& look, std::int64_t lane, const RationalTime& offset,
                                           const RationalTime& duration, const std::vector<std::string>& lines,
                                           const std::string& styleID);
    // A text-less Custom title spanning one clip's subtitles.
    platform::XMLElement makeDivider(std::string_view customID, std::int64_t lane, const RationalTime& offset,
                                     const RationalTime& duration);
    // Before the anchor's first marker, keyword, filter, metadata... child,
    // else last.
    static void insertAnchoredTitle(const platform::XMLElement& item, platform::XMLElement& anchor,
                                    EditJournal& journal);

    // Title animations (FCPXMLDocumentTitleAnimations.cpp).

    struct AnimatedParam {
        platform::XMLElement param;
        platform::XMLElement animation;
    };
    struct Keyframe {
        RationalTime time;
        std::string value;
    };
    // A param with name, key and value, in this order.
    platform::XMLElement makeParam(std::string_view name, std::string_view key, std::string_view value);
    AnimatedParam animatedParam(std::string_view name, std::optional<std::string_view> key);
    void addKeyframe(platform::XMLElement& animation, const RationalTime& time, std::string_view value);
    // Keyframes in order, leaving out any that would not fall strictly after
    // the one before: equal or earlier times make an invalid animation.
    void addKeyframes(platform::XMLElement& animation, const std::vector<Keyframe>& keyframes);
    // A fade of `seconds` on the frame grid: at least one frame, at most the
    // item's duration.
    static RationalTime fadeLength(double seconds, const std::optional<RationalTime>& frame,
                                   const RationalTime& duration);
    void addFocusBlur(platform::XMLElement& title, std::string_view effectID, const RationalTime& titleDuration,
                      const std::optional<RationalTime>& frame);
    void addGradientEffects(platform::XMLElement& clip, std::string_view shapeMaskRef, std::string_view focusRef,
                            std::string_view colorRef, const RationalTime& start, const RationalTime& entrance,
                            const RationalTime& duration, const RationalTime& exit, const SequenceSize& sequenceSize);
    struct GradientClipInput {
        std::string gradientID, shapeMaskID, focusID, colorCorrectionID;
        RationalTime offset;
        RationalTime duration;
        std::int64_t baseLane = 1;
        const SubtitlePhrase* phrase = nullptr;
        const KaraokeGradientSettings* settings = nullptr;
        SequenceSize sequenceSize;
        std::optional<RationalTime> frame;
        double frameSeconds = 1.0 / 30.0;
    };
    platform::XMLElement makeKaraokeGradientClip(const GradientClipInput& input);

    std::filesystem::path sourceURL_;
    platform::XMLDocument document_;

    friend struct detail::FCPXMLDocumentAccess;
};

namespace detail {

// The document's internal title writing, for tests; not for general use.
struct FCPXMLDocumentAccess {
    static std::string ensureTitleEffect(FCPXMLDocument& document, platform::XMLElement& resources,
                                         std::string_view uid, std::string_view name);
    static std::optional<RationalTime> snap(double seconds, const std::optional<RationalTime>& frame)
    {
        return FCPXMLDocument::snap(seconds, frame);
    }
    static std::string formatNumber(double value) { return FCPXMLDocument::formatNumber(value); }
    static void insertAnchoredTitle(const platform::XMLElement& item, platform::XMLElement& anchor);
};

} // namespace detail

} // namespace velmora
