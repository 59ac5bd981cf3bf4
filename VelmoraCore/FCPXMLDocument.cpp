#include "VelmoraCore/FCPXMLDocument.hpp"
#include "VelmoraCore/DecimalInteger.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "Platform/Foundation/AtomicWrite.hpp"
#include "VelmoraCore/FCPXMLError.hpp"

namespace velmora {

namespace fs = std::filesystem;
using platform::XMLElement;
using platform::XMLNode;

namespace {

constexpr std::string_view kBundleXMLName = "Info.fcpxml";
constexpr std::string_view kDefaultVersion = "1.13";

std::vector<XMLElement> elementsOf(const std::vector<XMLNode>& nodes)
{
    std::vector<XMLElement> elements;
    elements.reserve(nodes.size());
    for (const XMLNode& node : nodes) {
        if (auto element = node.asElement()) {
            elements.push_back(*element);
        }
    }
    return elements;
}

std::optional<RationalTime> timeAttribute(const XMLElement& element, std::string_view name)
{
    if (auto text = element.attribute(name)) {
        return RationalTime::fromFCPXML(*text);
    }
    return std::nullopt;
}


// Decimal or exponent form over the whole text; no blanks, no hex, no
// infinities or NaN, which no picture size can be.
std::optional<double> floatingPoint(std::string_view text)
{
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    if (text.empty()) {
        return std::nullopt;
    }
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// The last path component, ignoring a trailing separator.
std::string lastPathComponent(const fs::path& path)
{
    if (path.has_filename()) {
        return path.filename().string();
    }
    return path.parent_path().filename().string();
}

bool isSchemeCharacter(char c, bool first)
{
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) {
        return letter;
    }
    return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

std::string asciiLower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return lower;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Decodes %XX escapes into bytes (UTF-8 sequences come out as they were
// encoded); a "%" not followed by two hex digits stays as it is.
std::string percentDecoded(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            decoded.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            decoded.push_back(text[i]);
        }
    }
    return decoded;
}

// The path of a "file:" URL given without its scheme: "///path",
// "//localhost/path" or "/path". Other hosts name no local file.
std::optional<fs::path> localFilePath(std::string_view rest)
{
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        std::size_t slash = rest.find('/');
        std::string_view host = rest.substr(0, slash);
        if (!host.empty() && asciiLower(host) != "localhost") {
            return std::nullopt;
        }
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    if (rest.empty() || rest.front() != '/') {
        return std::nullopt;
    }
    std::string path = percentDecoded(rest);
    if (path.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return fs::path(path).lexically_normal();
}

} // namespace

FCPXMLDocument::FCPXMLDocument(const fs::path& contentsOf)
    : sourceURL_([&contentsOf] {
          std::error_code error;
          if (!fs::exists(contentsOf, error)) {
              throw FCPXMLError::inputNotFound(contentsOf);
          }
          return resolveXMLURL(contentsOf);
      }()),
      document_(platform::XMLDocument::parseFile(sourceURL_))
{
    document_.setStandalone(false);
}

fs::path FCPXMLDocument::resolveXMLURL(const fs::path& url)
{
    std::error_code error;
    if (!fs::is_directory(url, error)) {
        return url;
    }
    for (std::string_view name : {std::string_view("Info.fcpxml"), std::string_view("info.fcpxml")}) {
        fs::path candidate = url / name;
        if (fs::exists(candidate, error)) {
            return candidate;
        }
    }
    // The listing order of a folder is the file system's; sorting makes the
    // choice among several candidates the same on every machine.
    std::vector<fs::path> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(url)) {
        entries.push_back(entry.path());
    }
    std::sort(entries.begin(), entries.end());
    for (const fs::path& entry : entries) {
        fs::path extension = entry.extension();
        if (extension == ".fcpxml" || extension == ".xml") {
            return entry;
        }
    }
    throw FCPXMLError::xmlInsideBundleNotFound(url);
}

std::optional<fs::path> FCPXMLDocument::mediaURL(std::string_view text)
{
    std::size_t colon = text.find(':');
    if (colon != std::string_view::npos && colon > 0) {
        bool scheme = true;
        for (std::size_t i = 0; i < colon && scheme; ++i) {
            scheme = isSchemeCharacter(text[i], i == 0);
        }
        if (scheme) {
            if (asciiLower(text.substr(0, colon)) != "file") {
                return std::nullopt;
            }
            return localFilePath(text.substr(colon + 1));
        }
    }
    if (!text.empty() && text.front() == '/') {
        std::string path(text);
        if (path.find('\0') != std::string::npos) {
            return std::nullopt;
        }
        return fs::path(path).lexically_normal();
    }
    return std::nullopt;
}

XMLElement FCPXMLDocument::firstElement(std::string_view xpath) const
{
    std::vector<XMLNode> nodes = document_.nodes(xpath);
    if (!nodes.empty()) {
        if (auto element = nodes.front().asElement()) {
            return *element;
        }
    }
    throw FCPXMLError::missingElement(std::string(xpath));
}

std::string FCPXMLDocument::timelineSequences() const
{
    // Final Cut Pro keeps a compound clip's sequence in the resources, before
    // the project. Read as a timeline, it would put the first summary, the
    // frame size, the slices and the title anchors at the compound clip's
    // inner positions instead of the project's.
    constexpr std::string_view outsideResources = "//sequence[not(ancestor::resources)]";
    if (!document_.nodes(outsideResources).empty()) {
        return std::string(outsideResources);
    }
    return "//sequence";
}

std::int64_t FCPXMLDocument::countNodes(std::string_view xpath) const
{
    return static_cast<std::int64_t>(document_.nodes(xpath).size());
}

std::vector<TimelineSummary> FCPXMLDocument::summaries() const
{
    std::vector<TimelineSummary> result;
    for (const XMLElement& sequence : elementsOf(document_.nodes(timelineSequences()))) {
        std::optional<std::string> duration = sequence.attribute("duration");
        if (!duration) {
            throw FCPXMLError::invalidAttribute("sequence", "duration");
        }
        std::string name = "Без названия";
        if (auto parent = sequence.parent()) {
            if (auto project = parent->asElement()) {
                if (auto projectName = project->attribute("name")) {
                    name = *projectName;
                }
            }
        }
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
        // The original media wins over proxies and optimised copies.
        std::optional<std::string> source;
        std::vector<XMLNode> reps = asset->nodes("./media-rep[@kind='original-media'] | ./media-rep[not(@kind)]");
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
        std::optional<fs::path> url = mediaURL(*source);
        if (!url) {
            continue;
        }
        RationalTime start = timeAttribute(*asset, "start").value_or(RationalTime::zero());
        std::optional<RationalTime> duration = timeAttribute(*asset, "duration");
        std::optional<std::string> channels = asset->attribute("audioChannels");
        std::optional<std::string> rate = asset->attribute("audioRate");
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

std::vector<TimelineMediaSlice> FCPXMLDocument::directlyResolvableMediaSlices() const
{
    std::vector<MediaAsset> assets = mediaAssets();
    std::unordered_map<std::string, const MediaAsset*> lookup;
    for (const MediaAsset& asset : assets) {
        lookup.emplace(asset.id, &asset); // ids should be unique; the first one wins
    }

    std::vector<TimelineMediaSlice> result;
    RationalTime cursor;
    for (const XMLElement& clip : elementsOf(document_.nodes(timelineSequences() + "/spine/asset-clip"))) {
        std::optional<std::string> ref = clip.attribute("ref");
        if (!ref) {
            continue;
        }
        auto found = lookup.find(*ref);
        if (found == lookup.end() || !found->second->hasAudio) {
            continue;
        }
        const MediaAsset& asset = *found->second;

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

std::optional<XMLElement> FCPXMLDocument::sequenceFormatResource() const
{
    std::vector<XMLNode> sequences = document_.nodes(timelineSequences());
    if (sequences.empty()) {
        return std::nullopt;
    }
    std::optional<XMLElement> sequence = sequences.front().asElement();
    std::optional<std::string> reference = sequence ? sequence->attribute("format") : std::nullopt;
    if (!reference) {
        return std::nullopt;
    }
    // Compared here rather than in the query, so no id text is ever spliced into XPath.
    for (const XMLElement& format : elementsOf(document_.nodes("//resources/format"))) {
        if (format.attribute("id") == reference) {
            return format;
        }
    }
    return std::nullopt;
}

FCPXMLDocument::SequenceSize FCPXMLDocument::sequenceDimensions() const
{
    SequenceSize size;
    std::optional<XMLElement> format = sequenceFormatResource();
    if (!format) {
        return size;
    }
    if (auto width = format->attribute("width")) {
        size.width = floatingPoint(*width).value_or(size.width);
    }
    if (auto height = format->attribute("height")) {
        size.height = floatingPoint(*height).value_or(size.height);
    }
    return size;
}

std::optional<RationalTime> FCPXMLDocument::sequenceFrameDuration() const
{
    std::optional<XMLElement> format = sequenceFormatResource();
    if (!format) {
        return std::nullopt;
    }
    try {
        return timeAttribute(*format, "frameDuration");
    } catch (const RationalTimeError&) {
        return std::nullopt;
    }
}

std::vector<FCPXMLDocument::StorylineAnchor> FCPXMLDocument::storylineAnchors() const
{
    std::vector<StorylineAnchor> anchors;
    RationalTime cursor;
    std::string query = timelineSequences() + "/spine/*[self::asset-clip or self::gap or self::clip or self::ref-clip]";
    for (const XMLElement& element : elementsOf(document_.nodes(query))) {
        std::optional<RationalTime> duration = timeAttribute(element, "duration");
        if (!duration) {
            continue;
        }
        RationalTime start = timeAttribute(element, "offset").value_or(cursor);
        RationalTime sourceStart = timeAttribute(element, "start").value_or(RationalTime::zero());
        RationalTime end = start + *duration;
        anchors.push_back(StorylineAnchor{element, start, end, sourceStart});
        cursor = end;
    }
    return anchors;
}

std::int64_t FCPXMLDocument::generatedTitleCount() const { return countNodes("//title"); }

std::int64_t FCPXMLDocument::connectedTitleCount() const
{
    return countNodes("//asset-clip/title[@lane != '0'] | //gap/title[@lane != '0'] | //clip/title[@lane != '0'] | "
                      "//ref-clip/title[@lane != '0']");
}

std::int64_t FCPXMLDocument::karaokeGradientCount() const { return countNodes("//video[@name='Karaoke Gradient']"); }

std::string FCPXMLDocument::titlesClipboardData() const
{
    XMLElement root = firstElement("/fcpxml");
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
    for (const XMLElement& effect : elementsOf(document_.nodes("//resources/effect"))) {
        resources.appendChild(clipboard.importNode(effect));
    }
    for (const XMLElement& title : titles) {
        XMLElement copy = *clipboard.importNode(title).asElement();
        if (auto offset = copy.attribute("offset")) {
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
    std::string bytes = document_.xmlData(true);
    fs::path name = to.has_filename() ? to.filename() : to.parent_path().filename();
    if (asciiLower(name.extension().string()) == ".fcpxmld") {
        fs::create_directories(to);
        platform::writeAtomically(to / kBundleXMLName, bytes);
    } else {
        platform::writeAtomically(to, bytes);
    }
}

} // namespace velmora
