/*
 * Loads an FCPXML file or bundle into an XML tree, answers questions about its timelines, assets
 * and clips with XPath queries, and writes the tree back as a file or bundle. Loading first
 * resolves the given path to one XML file, then parses it. The queries keep no results between
 * calls, so they reflect titles inserted in the meantime. Media slices are spine clips joined by
 * id to the asset list. Title insertion is handed to TitleWriter, which works on the same tree
 * that write later serialises.
 */
#include "VelmoraCore/FCPXMLDocument.hpp"

#include <algorithm>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "Platform/Foundation/AtomicWrite.hpp"
#include "Platform/XML/XMLError.hpp"
#include "VelmoraCore/AsciiLower.hpp"
#include "VelmoraCore/DecimalInteger.hpp"
#include "VelmoraCore/FCPXMLError.hpp"
#include "VelmoraCore/FCPXMLQueries.hpp"
#include "VelmoraCore/MediaURL.hpp"
#include "VelmoraCore/TimelineGeometry.hpp"
#include "VelmoraCore/TitleWriter.hpp"

namespace velmora {

namespace fs = std::filesystem;
using detail::asciiLower;
using FCPXMLQueries::elementsOf;
using FCPXMLQueries::timeAttribute;
using platform::XMLElement;
using platform::XMLNode;

namespace {

// The name a saved bundle gets. resolveXMLURL tries it first, so loading a bundle just saved finds
// this file even if other XML files lie beside it.
constexpr std::string_view kBundleXMLName = "Info.fcpxml";
// Stands in on the clipboard when the document's root has no version attribute.
constexpr std::string_view kDefaultVersion = "1.13";

// The last path component, ignoring a trailing separator.
std::string lastPathComponent(const fs::path& path)
{
    // A path ending in a separator has an empty file name: "/media/a/" goes through its parent
    // path "/media/a" and yields "a".
    if (path.has_filename()) {
        return path.filename().string();
    }
    return path.parent_path().filename().string();
}

// The entry itself when its real path lies inside the bundle's real path. A
// symbolic link out of the bundle would load (and a save copy into it) a
// file the bundle does not hold.
fs::path insideBundle(const fs::path& bundle, const fs::path& entry)
{
    // Both paths are resolved through links before they are compared; otherwise a bundle that is
    // itself reached through a link would not match the real path of its own entry.
    fs::path root = fs::canonical(bundle);
    std::error_code error;
    fs::path real = fs::weakly_canonical(entry, error);
    if (error) {
        // A link loop, or a folder on the way that cannot be searched: say so, as a read would.
        throw platform::XMLError::readFailed(entry.string() + ": " + error.message());
    }
    // Compared component by component, not as strings: "/x/Cut" is no prefix of
    // "/x/Cut2/Info.fcpxml". An entry that resolves to the bundle folder itself leaves nothing
    // after the common part and is refused as well.
    auto [inRoot, inReal] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
    if (inRoot != root.end() || inReal == real.end()) {
        throw FCPXMLError::xmlInsideBundleNotFound(bundle);
    }
    return entry;
}

} // namespace

// sourceURL_ has to be declared before document_ in the class: members are initialised in
// declaration order, and the parse reads the path resolved here.
FCPXMLDocument::FCPXMLDocument(const fs::path& contentsOf, std::size_t nodeLimit, std::stop_token stop)
    : sourceURL_([&contentsOf] {
          // Only what is not there is "not found": a link loop or a folder that cannot be
          // searched fails the read with its own reason.
          std::error_code error;
          // status follows links, so a link whose target is gone also counts as not found.
          if (fs::status(contentsOf, error).type() == fs::file_type::not_found) {
              throw FCPXMLError::inputNotFound(contentsOf);
          }
          return resolveXMLURL(contentsOf);
      }()),
      document_(platform::XMLDocument::parseFile(sourceURL_, maximumBytes, nodeLimit, std::move(stop)))
{
    document_.setStandalone(false);
}

fs::path FCPXMLDocument::resolveXMLURL(const fs::path& url)
{
    std::error_code error;
    // is_directory is false when the status cannot be read, so such a path goes on as a plain file
    // and the parse reports the cause.
    if (!fs::is_directory(url, error)) {
        return url;
    }
    for (std::string_view name : {std::string_view("Info.fcpxml"), std::string_view("info.fcpxml")}) {
        fs::path candidate = url / name;
        if (fs::exists(candidate, error)) {
            // A candidate that leads out of the bundle ends the search with an exception; the
            // names after it are not tried.
            return insideBundle(url, candidate);
        }
    }
    // The listing order of a folder is the file system's; sorting makes the
    // choice among several candidates the same on every machine.
    std::vector<fs::path> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(url)) {
        entries.push_back(entry.path());
    }
    std::sort(entries.begin(), entries.end());
    // The first match in sorted order wins whatever its extension: "a.xml" is taken before
    // "b.fcpxml". Subfolders are not searched.
    for (const fs::path& entry : entries) {
        fs::path extension = entry.extension();
        if (extension == ".fcpxml" || extension == ".xml") {
            return insideBundle(url, entry);
        }
    }
    throw FCPXMLError::xmlInsideBundleNotFound(url);
}

std::int64_t FCPXMLDocument::countNodes(std::string_view xpath) const { return static_cast<std::int64_t>(document_.nodes(xpath).size()); }

// One summary for each timeline sequence, in the order the query returns them. A single sequence
// without a duration fails the whole call, so callers get no partial list.
std::vector<TimelineSummary> FCPXMLDocument::summaries() const
{
    std::vector<TimelineSummary> result;
    for (const XMLElement& sequence : elementsOf(document_.nodes(TimelineGeometry::timelineSequences(document_)))) {
        std::optional<std::string> duration = sequence.attribute("duration");
        if (!duration) {
            throw FCPXMLError::invalidAttribute("sequence", "duration");
        }
        std::string name = "Без названия";
        // The name comes from the element that holds the sequence, not from the sequence. The
        // placeholder stays when there is no such element or it has no name.
        if (auto parent = sequence.parent()) {
            if (auto project = parent->asElement()) {
                if (auto projectName = project->attribute("name")) {
                    name = *projectName;
                }
            }
        }
        // The leading dot keeps the search below this sequence; a bare "//" would start at the
        // document root and give every sequence the totals of the whole file. Clips nested at any
        // depth are counted, not just those on the spine.
        auto assetCount = static_cast<std::int64_t>(sequence.nodes(".//asset-clip").size());
        auto titleCount = static_cast<std::int64_t>(sequence.nodes(".//title").size());
        result.push_back(TimelineSummary{
            .sequenceName = std::move(name),
            .duration = RationalTime::fromFCPXML(*duration),
            .formatReference = sequence.attribute("format"),
            .assetCount = assetCount,
            .existingTitleCount = titleCount,
        });
    }
    return result;
}

// Lists the assets whose media can be located. One without an id, a source or a source that
// converts to a path is left out silently, and assets sharing an id are all kept.
std::vector<MediaAsset> FCPXMLDocument::mediaAssets() const
{
    std::vector<MediaAsset> result;
    for (const XMLNode& node : document_.nodes("//resources/asset")) {
        std::optional<XMLElement> asset = node.asElement();
        if (!asset) {
            continue;
        }
        std::optional<std::string> id = asset->attribute("id");
        if (!id) {
            continue;
        }
        // The original media wins over proxies and optimised copies. One
        // step, not the union of two: libxml2 merges a union by checking each
        // node against every other, which takes minutes for an asset of
        // hundreds of thousands of representations.
        std::optional<std::string> source;
        // A representation without a kind counts as original media. Only the first match is
        // consulted: if it has no src, the asset's own src is used, not the next representation.
        std::vector<XMLNode> reps = asset->nodes("./media-rep[@kind='original-media' or not(@kind)]");
        if (!reps.empty()) {
            if (auto rep = reps.front().asElement()) {
                source = rep->attribute("src");
            }
        }
        if (!source) {
            source = asset->attribute("src");
        }
        if (!source) {
            continue;
        }
        std::optional<fs::path> url = MediaURL::from(*source);
        if (!url) {
            continue;
        }
        RationalTime start = timeAttribute(*asset, "start").value_or(RationalTime::zero());
        std::optional<RationalTime> duration = timeAttribute(*asset, "duration");
        std::optional<std::string> channels = asset->attribute("audioChannels");
        std::optional<std::string> rate = asset->attribute("audioRate");
        // Braced initialisers run in the order written, so name still reads url before url is
        // moved. A missing hasAudio attribute compares unequal to "0", so such an asset counts as
        // having audio.
        result.push_back(MediaAsset{
            .id = std::move(*id),
            .name = asset->attribute("name").value_or(lastPathComponent(*url)),
            .url = std::move(*url),
            .start = start,
            .duration = duration,
            .hasAudio = asset->attribute("hasAudio") != "0",
            .audioChannels = channels ? detail::decimalInteger(*channels) : std::nullopt,
            .audioRate = rate ? detail::decimalInteger(*rate) : std::nullopt,
        });
    }
    return result;
}

// Covers only asset-clips that sit directly on a sequence's spine; connected clips and clips
// inside other containers are not matched.
std::vector<TimelineMediaSlice> FCPXMLDocument::directlyResolvableMediaSlices() const
{
    std::vector<MediaAsset> assets = mediaAssets();
    // Holds pointers into assets, which must therefore not grow or be reordered while the lookup
    // is in use.
    std::unordered_map<std::string, const MediaAsset*> lookup;
    for (const MediaAsset& asset : assets) {
        lookup.emplace(asset.id, &asset); // ids should be unique; the first one wins
    }

    const std::vector<XMLElement> clips = elementsOf(document_.nodes(TimelineGeometry::timelineSequences(document_) + "/spine/asset-clip"));
    // Sized once: a million slices grown by doubling touched half as much memory again, and moved most of them.
    std::vector<TimelineMediaSlice> result;
    result.reserve(clips.size());
    // End of the last slice produced, used as the start of a clip without an offset: after a slice
    // at 10 s lasting 4 s, such a clip starts at 14 s.
    RationalTime cursor;
    for (const XMLElement& clip : clips) {
        std::optional<std::string> ref = clip.attribute("ref");
        if (!ref) {
            continue;
        }
        auto found = lookup.find(*ref);
        if (found == lookup.end() || !found->second->hasAudio) {
            continue;
        }
        const MediaAsset& asset = *found->second;

        // The audio's own length wins over the clip's, since sound may be trimmed apart from the
        // picture; the asset's length is the last resort. A clip left with no length, or one not
        // above zero, gives no slice.
        std::optional<RationalTime> duration = timeAttribute(clip, "audioDuration");
        if (!duration) {
            duration = timeAttribute(clip, "duration");
        }
        if (!duration) {
            duration = asset.duration;
        }
        if (!duration || !(RationalTime::zero() < *duration)) {
            continue;
        }
        RationalTime timelineStart = timeAttribute(clip, "offset").value_or(cursor);
        std::optional<RationalTime> sourceTimecode = timeAttribute(clip, "audioStart");
        if (!sourceTimecode) {
            sourceTimecode = timeAttribute(clip, "start");
        }
        // Source times are timecodes, and an asset's timecode need not begin at zero. With an
        // asset start of 3600 s and a clip start of 3612 s, mediaOffset is 12 s into the file. A
        // clip starting before its asset gives a negative offset, which AudioRangeExporter::plan
        // refuses.
        RationalTime source = sourceTimecode.value_or(asset.start);

        result.push_back(TimelineMediaSlice{
            .asset = asset,
            .clipName = clip.attribute("name").value_or(asset.name),
            .timelineStart = timelineStart,
            .sourceTimecode = source,
            .mediaOffset = source - asset.start,
            .duration = *duration,
            .role = clip.attribute("audioRole"),
        });
        cursor = timelineStart + *duration;
    }
    return result;
}

std::optional<RationalTime> FCPXMLDocument::sequenceFrameDuration() const { return TimelineGeometry::sequenceFrameDuration(document_); }

// Counts all titles in the document, including those that were there when it was loaded.
std::int64_t FCPXMLDocument::generatedTitleCount() const { return countNodes("//title"); }

// A title without a lane attribute is not counted, because comparing an absent attribute with !=
// is false in XPath. Titles placed directly on a spine drop out through the parent test.
std::int64_t FCPXMLDocument::connectedTitleCount() const
{
    // One path, not a union of four (see mediaAssets): each title is seen once.
    return countNodes("//title[@lane != '0'][parent::asset-clip or parent::gap or parent::clip or parent::ref-clip]");
}

std::int64_t FCPXMLDocument::karaokeGradientCount() const { return countNodes("//video[@name='Karaoke Gradient']"); }

// Builds a separate small document from the effects and titles, with title times made relative to
// the first title in document order. The first title must have an offset; later ones without it
// are copied unchanged.
std::string FCPXMLDocument::titlesClipboardData() const
{
    XMLElement root = FCPXMLQueries::firstElement(document_, "/fcpxml");
    std::vector<XMLElement> titles = elementsOf(document_.nodes("//title"));
    if (titles.empty() || !titles.front().hasAttribute("offset")) {
        throw FCPXMLError::missingElement("title");
    }
    RationalTime base = RationalTime::fromFCPXML(*titles.front().attribute("offset"));

    platform::XMLDocument clipboard;
    XMLElement fcpxml = clipboard.createElement("fcpxml");
    fcpxml.setAttribute("version", root.attribute("version").value_or(std::string(kDefaultVersion)));
    XMLElement resources = clipboard.createElement("resources");
    fcpxml.appendChild(resources);
    // All effects go along, used or not, so that a copied title's reference to its effect still
    // resolves.
    for (const XMLElement& effect : elementsOf(document_.nodes("//resources/effect"))) {
        resources.appendChild(clipboard.importNode(effect));
    }
    for (const XMLElement& title : titles) {
        XMLElement copy = *clipboard.importNode(title).asElement();
        if (auto offset = copy.attribute("offset")) {
            // With a first title at 10 s, one at 14 s becomes 4 s and the first becomes zero; one
            // placed earlier than the first comes out negative.
            copy.setAttribute("offset", (RationalTime::fromFCPXML(*offset) - base).fcpxmlString());
        }
        fcpxml.appendChild(copy);
    }
    clipboard.setRootElement(fcpxml);
    clipboard.setCharacterEncoding("UTF-8");
    clipboard.setStandalone(false);
    return clipboard.xmlData(true);
}

void FCPXMLDocument::write(const fs::path& to) const
{
    // Serialised before anything on disk is touched, so a failure here leaves the destination as
    // it was.
    std::string bytes = document_.xmlData(true);
    fs::path name = to.has_filename() ? to.filename() : to.parent_path().filename();
    // The extension alone decides, in either case of letters: "Cut.FCPXMLD" and "Cut.fcpxmld/" are
    // both written as bundles, even if nothing exists there yet.
    if (asciiLower(name.extension().string()) == ".fcpxmld") {
        writeBundle(to, bytes);
    } else {
        platform::writeAtomically(to, bytes);
    }
}

void FCPXMLDocument::writeBundle(const fs::path& bundle, std::string_view bytes)
{
    // The folders this save creates, innermost first: a failed save takes
    // them away again, and never a folder that was there before.
    std::vector<fs::path> created;
    std::error_code error;
    // Climbs until something exists: for /out/day/Cut.fcpxmld with only /out present, it records
    // Cut.fcpxmld and then day. symlink_status does not follow links, so a dangling link counts as
    // existing and is never removed as one of ours.
    for (fs::path folder = bundle.has_filename() ? bundle : bundle.parent_path();
         folder.has_relative_path() && fs::symlink_status(folder, error).type() == fs::file_type::not_found;
         folder = folder.parent_path()) {
        created.push_back(folder);
    }
    fs::path xml = bundle / kBundleXMLName;
    try {
        fs::create_directories(bundle);
        // What saves killed on their way (SIGKILL, SIGXFSZ) left behind.
        platform::removeLeftoverTemporaries(xml);
        platform::writeAtomically(xml, bytes);
    } catch (...) {
        // Innermost first, so a parent is already empty when its turn comes. The error_code
        // overload does not throw on a failed removal, which lets the original exception reach the
        // caller.
        for (const fs::path& folder : created) {
            fs::remove(folder, error); // only while empty
        }
        throw;
    }
}

std::int64_t FCPXMLDocument::insertSubtitles(const std::vector<SubtitlePhrase>& phrases, std::string_view templateUID, std::int64_t lane,
                                             SubtitleTitleStyle style, std::string_view basicFontName,
                                             const std::optional<KaraokeGradientSettings>& karaokeSettings,
                                             SubtitleInsertionResult* inserted)
{
    const SubtitleInsertionResult result =
        TitleWriter::insertSubtitles(document_, phrases, templateUID, lane, style, basicFontName, karaokeSettings);
    // Reached only when the insertion succeeded; if it throws, the caller's object keeps its
    // earlier value. Null means the caller wants no details.
    if (inserted != nullptr) {
        *inserted = result;
    }
    // The returned number is the result's dividerCount, not a count of titles; the full result is
    // available only through inserted.
    return result.dividerCount;
}

void FCPXMLDocument::insertBasicTitle(const TitleInsertion& insertion, std::string_view templateUID)
{
    TitleWriter::insertBasicTitle(document_, insertion, templateUID);
}

} // namespace velmora
