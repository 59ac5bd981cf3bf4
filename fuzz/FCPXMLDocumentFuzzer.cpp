// A project document of arbitrary bytes, as the Info.fcpxml of a bundle: loaded
// from the bundle, asked what the project loader asks, then given titles in
// one of the four styles, saved as a bundle and loaded again. The titles must
// count as the bundle check counts them, in memory and in what the document
// writes, which must load; the titles it copies to the pasteboard must load
// too. Any crash, abort, sanitizer report, slow input or large allocation is a
// bug.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Platform/XML/XMLError.hpp"
#include "ScratchFolder.hpp"
#include "VelmoraCore/FCPXMLDocument.hpp"
#include "VelmoraCore/FCPXMLError.hpp"
#include "VelmoraCore/KaraokeGradientSettings.hpp"
#include "VelmoraCore/RationalTimeError.hpp"
#include "VelmoraCore/SubtitleInsertionResult.hpp"
#include "VelmoraCore/SubtitleTitleStyle.hpp"

namespace {

using velmora::FCPXMLDocument;

const fuzzing::ScratchFolder& scratch()
{
    static const fuzzing::ScratchFolder folder("velmora-fcpxml-fuzzer");
    return folder;
}

// Runs one query; what a query of an odd document may throw ends only it.
template <typename Query>
bool tolerated(Query&& query)
{
    try {
        query();
        return true;
    } catch (const platform::XMLError&) {
    } catch (const velmora::FCPXMLError&) {
    } catch (const velmora::RationalTimeError&) {
    }
    return false;
}

std::optional<FCPXMLDocument> load(const std::filesystem::path& path)
{
    std::optional<FCPXMLDocument> document;
    tolerated([&] { document.emplace(path); });
    return document;
}

void write(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
    if (!file.flush()) std::abort();
}

// What the loader and the bundle check ask of a document they take.
bool loaderQueries(const FCPXMLDocument& document)
{
    bool hasTimeline = false;
    tolerated([&] { hasTimeline = !document.summaries().empty(); });
    tolerated([&] { (void)document.sequenceFrameDuration(); });
    tolerated([&] { (void)document.directlyResolvableMediaSlices(); });
    tolerated([&] { (void)document.mediaAssets(); });
    tolerated([&] {
        (void)document.generatedTitleCount();
        (void)document.connectedTitleCount();
        (void)document.karaokeGradientCount();
    });
    return hasTimeline;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    scratch().empty();
    const auto& folder = scratch().path();
    const auto bundle = folder / "project.fcpxmld";
    std::filesystem::create_directories(bundle);
    write(bundle / "Info.fcpxml", std::string(reinterpret_cast<const char*>(data), size));

    std::optional<FCPXMLDocument> document = load(bundle);
    if (!document || !loaderQueries(*document)) return 0;

    // The bundle check's counts: every title placed, and every Custom divider,
    // is one more title and one more connected title, in memory and on disk;
    // in the karaoke style every title placed has its gradient clip.
    struct Titles {
        std::int64_t all = 0;
        std::int64_t connected = 0;
        std::int64_t karaoke = 0;
    };
    const auto titlesOf = [](const FCPXMLDocument& of, Titles& counted) {
        return tolerated([&] { counted = {of.generatedTitleCount(), of.connectedTitleCount(), of.karaokeGradientCount()}; });
    };
    Titles before;
    if (!titlesOf(*document, before)) return 0;
    const std::vector<velmora::SubtitlePhrase> phrases = {
        {.lines = {"Первая строка", "second"},
         .start = 0.5,
         .end = 1.5,
         .words = {{"Первая", 0.5, 0.75}, {"строка", 0.75, 1.0}, {"second", 1.0, 1.5}}},
        {.lines = {"three"}, .start = 2.0, .end = 2.25, .words = {{"three", 2.0, 2.25}}},
    };
    // Each style in turn, by the input's length.
    constexpr velmora::SubtitleTitleStyle styles[] = {velmora::SubtitleTitleStyle::plain, velmora::SubtitleTitleStyle::basic,
                                                      velmora::SubtitleTitleStyle::focusBlur, velmora::SubtitleTitleStyle::karaokeGradient};
    const velmora::SubtitleTitleStyle style = styles[size % 4];
    std::optional<velmora::KaraokeGradientSettings> karaoke;
    if (velmora::usesKaraokeGradient(style)) karaoke.emplace("DejaVu Sans", 84, 18, 10, 4, 1.6, 0.892);
    velmora::SubtitleInsertionResult inserted;
    std::int64_t dividers = 0;
    if (!tolerated([&] {
            dividers =
                document->insertSubtitles(phrases, FCPXMLDocument::defaultBasicTitleUID, 1, style, "DejaVu Sans", karaoke, &inserted);
        })) {
        return 0;
    }
    const std::int64_t placed = static_cast<std::int64_t>(phrases.size()) - inserted.omittedPhraseCount;
    const std::int64_t expected = placed + dividers;
    Titles inMemory;
    if (!titlesOf(*document, inMemory) || inMemory.all - before.all != expected || inMemory.connected - before.connected != expected ||
        (karaoke && inMemory.karaoke - before.karaoke != placed)) {
        std::abort();
    }
    const auto saved = folder / "saved.fcpxmld";
    document->write(saved);
    std::optional<FCPXMLDocument> again = load(saved);
    Titles onDisk;
    if (!again || !titlesOf(*again, onDisk) || onDisk.all != inMemory.all || onDisk.connected != inMemory.connected ||
        onDisk.karaoke != inMemory.karaoke) {
        std::abort();
    }
    (void)loaderQueries(*again);

    std::string copied;
    if (tolerated([&] { copied = document->titlesClipboardData(); })) {
        const auto pasted = folder / "copied.fcpxml";
        write(pasted, copied);
        if (!load(pasted)) std::abort();
    }
    return 0;
}
