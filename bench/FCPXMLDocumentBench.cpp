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

#include "LongProject.hpp"
#include "VelmoraCore/FCPXMLDocument.hpp"
#include "VelmoraCore/TimelineGeometry.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kClips = 2000;

struct ProjectFile {
    ProjectFile()
    {
        std::string pattern = (fs::temp_directory_path() / "velmora-bench-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
        bytes = longProject(kClips);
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
