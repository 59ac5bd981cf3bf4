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
#include <utility>

#include "LongProject.hpp"
#include "VelmoraCore/FCPXMLDocument.hpp"
#include "VelmoraCore/TimelineGeometry.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kClips = 2000;

// Keeps the same project as a file and as bytes in memory: the document model loads the file, the
// libxml2 reference parses the bytes. The folder belongs to this object and goes with it.
struct ProjectFile {
    ProjectFile()
    {
        // mkdtemp() writes the final name over the X's, so it needs a writable string of its own.
        std::string pattern = (fs::temp_directory_path() / "velmora-bench-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
        bytes = longProject(kClips);
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before a benchmark opens it.
        std::ofstream(folder / "Long.fcpxml", std::ios::binary) << bytes;
    }
    ~ProjectFile() { fs::remove_all(folder); }

    fs::path folder;
    std::string bytes;
};

ProjectFile& project()
{
    // Made at first use and shared by the benchmarks; its folder is removed when the program ends.
    static ProjectFile file;
    return file;
}

// Documents shaped to make a query's cost show: `count` entries of each of
// two kinds that one query reads together.
struct ShapedFile {
    explicit ShapedFile(std::string text) : bytes(std::move(text))
    {
        std::string pattern = (fs::temp_directory_path() / "velmora-bench-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
        std::ofstream(folder / "Shaped.fcpxml", std::ios::binary) << bytes;
    }
    ~ShapedFile() { fs::remove_all(folder); }
    // A copy would name the same folder, and whichever object was destroyed first would delete it
    // under the other.
    ShapedFile(const ShapedFile&) = delete;
    ShapedFile& operator=(const ShapedFile&) = delete;

    [[nodiscard]] fs::path path() const { return folder / "Shaped.fcpxml"; }

    std::string bytes;
    fs::path folder;
};

// One asset holding `count` original-media representations and `count`
// without a kind, both candidates for its source.
std::string manyRepresentations(int count)
{
    // A count of 2 gives four media-rep elements: two with the kind, then two without.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n<fcpxml version=\"1.11\"><resources>"
                      "<asset id=\"r1\" name=\"A\" src=\"file:///a.mov\">";
    for (int i = 0; i < count; ++i) {
        xml += "<media-rep kind=\"original-media\"/>";
    }
    for (int i = 0; i < count; ++i) {
        xml += "<media-rep/>";
    }
    return xml + "</asset></resources></fcpxml>\n";
}

// One spine whose asset clip and gap each hold `count` connected titles.
std::string manyConnectedTitles(int count)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n<fcpxml version=\"1.11\"><resources/>"
                      "<library><event><project name=\"P\"><sequence duration=\"10s\"><spine>";
    // The titles are divided between two parents, so a count of 3 gives six in all, three in each.
    for (const char* parent : {"asset-clip", "gap"}) {
        xml += std::string("<") + parent + " duration=\"5s\">";
        for (int i = 0; i < count; ++i) {
            xml += "<title lane=\"1\"/>";
        }
        xml += std::string("</") + parent + ">";
    }
    return xml + "</spine></sequence></project></event></library></fcpxml>\n";
}

// The parse of the shaped document is each query's reference.
template <std::string (*shape)(int)>
void BM_ShapedParse(benchmark::State& state)
{
    // The shape is a template argument, so one function serves both documents. Generating and
    // writing the file stays outside the loop.
    const ShapedFile file(shape(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        velmora::FCPXMLDocument document(file.path());
        benchmark::DoNotOptimize(document.sourceURL());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.bytes.size()));
}

void BM_MediaAssetsOfManyRepresentations(benchmark::State& state)
{
    const ShapedFile file(manyRepresentations(static_cast<int>(state.range(0))));
    // Loaded once before the loop, so only the query is timed; BM_ShapedParse with the same shape
    // gives the cost of loading.
    velmora::FCPXMLDocument document(file.path());
    for (auto _ : state) {
        benchmark::DoNotOptimize(document.mediaAssets());
    }
}

void BM_ConnectedTitlesOfManyTitles(benchmark::State& state)
{
    const ShapedFile file(manyConnectedTitles(static_cast<int>(state.range(0))));
    velmora::FCPXMLDocument document(file.path());
    for (auto _ : state) {
        benchmark::DoNotOptimize(document.connectedTitleCount());
    }
}

// 160,000 + 160,000 and 1,000,000 + 1,000,000 entries; the smaller sizes show the growth.
void shapedSizes(benchmark::internal::Benchmark* benchmark)
{
    // One iteration per size keeps the largest documents affordable. From 20,000 to 40,000 a
    // linear query takes about twice as long, a quadratic one about four times.
    benchmark->Arg(20'000)->Arg(40'000)->Arg(160'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);
}
BENCHMARK(BM_ShapedParse<manyRepresentations>)->Apply(shapedSizes);
BENCHMARK(BM_MediaAssetsOfManyRepresentations)->Apply(shapedSizes);
BENCHMARK(BM_ShapedParse<manyConnectedTitles>)->Apply(shapedSizes);
BENCHMARK(BM_ConnectedTitlesOfManyTitles)->Apply(shapedSizes);

void BM_LoadProject(benchmark::State& state)
{
    for (auto _ : state) {
        // Constructed and destroyed in each pass, so the time includes freeing the document as
        // well as reading the file.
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
        // Parses from memory, so unlike BM_LoadProject it reads no file. The length is passed as
        // an int, which limits how large the project may grow. XML_PARSE_NONET forbids network
        // access.
        xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, XML_PARSE_NONET);
        benchmark::DoNotOptimize(doc);
        // Freed inside the loop, as the document model's destructor also runs inside its loop;
        // otherwise each pass would leak a tree.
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
    // Counts clips, so the rate reads as clips per second: 2,000 for each pass.
    state.SetItemsProcessed(state.iterations() * kClips);
}
BENCHMARK(BM_MediaSlices)->Unit(benchmark::kMillisecond);

void BM_StorylineAnchorsAndTitleCounts(benchmark::State& state)
{
    velmora::FCPXMLDocument document(project().folder / "Long.fcpxml");
    for (auto _ : state) {
        // The time of a pass is the sum of both queries, while the item count below takes each
        // clip once.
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
        // Every pass writes to the same name, so from the second one on the target already exists.
        // It lies in the project's folder and is removed with it.
        document.write(project().folder / "Out.fcpxmld");
    }
    // The rate is based on the size of the source project, not of the bundle written.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(project().bytes.size()));
}
BENCHMARK(BM_WriteBundle)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
