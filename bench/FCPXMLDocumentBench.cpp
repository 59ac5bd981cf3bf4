// Loading a long project and reading its slices and anchors. The reference
// is libxml2's bare parse of the same bytes, measured in the same run, so the
// figures show what the document model adds on top of parsing.
#include <benchmark/benchmark.h>

#include <libxml/parser.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "VelmoraCore/FCPXMLDocument.hpp"
#include "VelmoraCore/TimelineGeometry.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kClips = 2000;

// A project of kClips interview clips, each with a connected title.
std::string longProject()
{
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n<fcpxml version=\"1.11\">\n"
        << "  <resources>\n    <format id=\"f1\" frameDuration=\"1001/30000s\" width=\"1920\" height=\"1080\"/>\n";
    for (int i = 0; i < kClips; ++i) {
        xml << "    <asset id=\"r" << i << "\" name=\"Clip " << i
            << "\" start=\"3600s\" duration=\"600s\" hasAudio=\"1\" audioChannels=\"2\" audioRate=\"48000\">\n"
            << "      <media-rep kind=\"original-media\" src=\"file:///Volumes/Media/Day%201/Clip%20" << i << ".mov\"/>\n    </asset>\n";
    }
    xml << "  </resources>\n  <library><event name=\"E\"><project name=\"Long\">\n"
        << "    <sequence format=\"f1\" duration=\"" << kClips * 4 << "s\"><spine>\n";
    for (int i = 0; i < kClips; ++i) {
        xml << "      <asset-clip ref=\"r" << i << "\" offset=\"" << i * 4
            << "s\" start=\"3601s\" duration=\"4s\" audioRole=\"dialogue\">\n"
            << "        <title lane=\"1\" offset=\"3601s\" duration=\"1s\"><text><text-style ref=\"ts1\">Hi</text-style>"
            << "</text></title>\n      </asset-clip>\n";
    }
    xml << "    </spine></sequence>\n  </project></event></library>\n</fcpxml>\n";
    return xml.str();
}

struct ProjectFile {
    ProjectFile()
    {
        std::string pattern = (fs::temp_directory_path() / "velmora-bench-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
        bytes = longProject();
        std::ofstream(folder / "Long.fcpxml", std::ios::binary) << bytes;
    }
    ~ProjectFile() { fs::remove_all(folder); }

    fs::path folder;
    std::string bytes;
};

ProjectFile& project()
{
    static ProjectFile file;
    return file;
}

void BM_LoadProject(benchmark::State& state)
{
    for (auto _ : state) {
        velmora::FCPXMLDocument document(project().folder / "Long.fcpxml");
        benchmark::DoNotOptimize(document.sourceURL());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(project().bytes.size()));
}
BENCHMARK(BM_LoadProject)->Unit(benchmark::kMillisecond);

void BM_ReferenceBareLibxml2Parse(benchmark::State& state)
{
    const std::string& bytes = project().bytes;
    for (auto _ : state) {
        xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, XML_PARSE_NONET);
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_ReferenceBareLibxml2Parse)->Unit(benchmark::kMillisecond);

void BM_MediaSlices(benchmark::State& state)
{
    velmora::FCPXMLDocument document(project().folder / "Long.fcpxml");
    for (auto _ : state) {
        benchmark::DoNotOptimize(document.directlyResolvableMediaSlices());
    }
    state.SetItemsProcessed(state.iterations() * kClips);
}
BENCHMARK(BM_MediaSlices)->Unit(benchmark::kMillisecond);

void BM_StorylineAnchorsAndTitleCounts(benchmark::State& state)
{
    velmora::FCPXMLDocument document(project().folder / "Long.fcpxml");
    for (auto _ : state) {
        benchmark::DoNotOptimize(velmora::TimelineGeometry::storylineAnchors(document.document()));
        benchmark::DoNotOptimize(document.connectedTitleCount());
    }
    state.SetItemsProcessed(state.iterations() * kClips);
}
BENCHMARK(BM_StorylineAnchorsAndTitleCounts)->Unit(benchmark::kMillisecond);

void BM_WriteBundle(benchmark::State& state)
{
    velmora::FCPXMLDocument document(project().folder / "Long.fcpxml");
    for (auto _ : state) {
        document.write(project().folder / "Out.fcpxmld");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(project().bytes.size()));
}
BENCHMARK(BM_WriteBundle)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
