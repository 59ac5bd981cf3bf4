// Writing 1000 subtitles into a 200-clip project in each title style. The
// references, measured in the same run, are loading the same project and,
// for the karaoke style, the karaoke layout's states for the same phrases
// alone: the writer's own cost is what a style adds on top of them.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "VelmoraCore/FCPXMLDocument.hpp"
#include "VelmoraCore/KaraokeGradientLayout.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kClips = 200;
constexpr int kPhrases = 1000;
constexpr double kClipSeconds = 10;

// Clips lie end to end, and each one's source start equals its timeline offset: clip 3 covers 30 s
// to 40 s in both. The last ends at 2000 s, inside the 3000 s asset. The literal 10s here stand
// for the same length as kClipSeconds, which phrases() uses, so they have to change together.
std::string project()
{
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n<fcpxml version=\"1.11\">\n"
        << "  <resources>\n    <format id=\"r1\" frameDuration=\"1001/30000s\" width=\"1920\" height=\"1080\"/>\n"
        << "    <asset id=\"r2\" name=\"Take\" start=\"0s\" duration=\"3000s\" hasAudio=\"1\">\n"
        << "      <media-rep kind=\"original-media\" src=\"file:///Volumes/Media/Take.mov\"/>\n    </asset>\n"
        << "  </resources>\n  <library><event name=\"E\"><project name=\"Long\">\n"
        << "    <sequence format=\"r1\" duration=\"" << kClips * 10 << "s\"><spine>\n";
    for (int i = 0; i < kClips; ++i) {
        xml << "      <asset-clip ref=\"r2\" offset=\"" << i * 10 << "s\" start=\"" << i * 10
            << "s\" duration=\"10s\"/>\n";
    }
    xml << "    </spine></sequence>\n  </project></event></library>\n</fcpxml>\n";
    return xml.str();
}

std::vector<velmora::SubtitlePhrase> phrases()
{
    std::vector<velmora::SubtitlePhrase> result;
    // 200 * 10 / 1000 gives a phrase every 2 s, five to a clip. Each lasts 1.6 s, so the fifth
    // runs from 8 s to 9.6 s of its clip and none crosses a cut.
    const double step = kClips * kClipSeconds / kPhrases;
    for (int i = 0; i < kPhrases; ++i) {
        double start = i * step;
        std::vector<velmora::SpokenWord> words;
        const char* texts[] = {"Сегодня", "мы", "поговорим", "о", "субтитрах"};
        for (int w = 0; w < 5; ++w) {
            // The fifth word ends at 4 * 0.3 + 0.25 = 1.45 s, before its phrase does at 1.6 s.
            words.emplace_back(texts[w], start + w * 0.3, start + w * 0.3 + 0.25, 0.9f);
        }
        // The two lines hold the same five words, in the same order, as the timed list.
        result.push_back({{"Сегодня мы поговорим", "о субтитрах"}, start, start + 1.6, words});
    }
    return result;
}

struct Fixture {
    Fixture()
    {
        std::string pattern = (fs::temp_directory_path() / "velmora-bench-XXXXXX").string();
        // mkdtemp replaces the X's in place, hence the writable string.
        folder = ::mkdtemp(pattern.data());
        // The temporary stream closes at the end of this statement, so the project is fully
        // written before a benchmark loads it.
        std::ofstream(folder / "Long.fcpxml", std::ios::binary) << project();
        list = phrases();
    }
    ~Fixture() { fs::remove_all(folder); }

    fs::path folder;
    std::vector<velmora::SubtitlePhrase> list;
};

Fixture& fixture()
{
    // Built on the first call and shared by the benchmarks; its destructor removes the folder at
    // normal exit.
    static Fixture instance;
    return instance;
}

// Shared by the writer and the layout reference, so that their times stay comparable.
const velmora::KaraokeGradientSettings kKaraoke("Gill Sans", 84, 18, 10, 4, 1.6, 0.892);

void BM_InsertSubtitles(benchmark::State& state)
{
    auto style = static_cast<velmora::SubtitleTitleStyle>(state.range(0));
    state.SetLabel(std::string(velmora::rawValue(style)));
    for (auto _ : state) {
        // Loading and freeing the document stay outside the timing.
        state.PauseTiming();
        // A fresh document each time, so that no insertion works on the previous one's result; the
        // optional lets it be freed while the timing is paused.
        std::optional<velmora::FCPXMLDocument> document(std::in_place, fixture().folder / "Long.fcpxml");
        state.ResumeTiming();
        benchmark::DoNotOptimize(document->insertSubtitles(
            fixture().list, velmora::FCPXMLDocument::defaultBasicTitleUID, 1, style, "Helvetica Neue", kKaraoke));
        state.PauseTiming();
        document.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kPhrases);
}
// Both ends are included: styles 0, 1, 2 and 3, cast to the enum in the benchmark.
BENCHMARK(BM_InsertSubtitles)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_ReferenceLoadProject(benchmark::State& state)
{
    // Here the document's destruction is timed too, as it leaves scope within the iteration.
    for (auto _ : state) {
        velmora::FCPXMLDocument document(fixture().folder / "Long.fcpxml");
        benchmark::DoNotOptimize(document.sourceURL());
    }
}
BENCHMARK(BM_ReferenceLoadProject)->Unit(benchmark::kMillisecond);

void BM_ReferenceKaraokeLayoutAlone(benchmark::State& state)
{
    for (auto _ : state) {
        for (const velmora::SubtitlePhrase& phrase : fixture().list) {
            benchmark::DoNotOptimize(
                velmora::KaraokeGradientLayout::animationStates(phrase, kKaraoke, 1920, 1080, 1001.0 / 30000.0));
        }
    }
    state.SetItemsProcessed(state.iterations() * kPhrases);
}
BENCHMARK(BM_ReferenceKaraokeLayoutAlone)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
