// Loading a 2,000-clip project through the project model (read on its worker),
// timed until the window is told the project is loaded; the reference is the
// timeline core's own reading of the same file (the document parse, and the
// parse with its summaries), measured in the same run. No speech model is
// loaded: the recognizer factory makes nothing and discovery finds nothing.
// A second figure is the main thread's responsiveness while the model
// discovers over a 30,000-entry folder tree: the longest gap between ticks of
// a 10 ms timer. A third loads a project just under the largest tree read
// (one asset cut into 800,000 clips, 70 MB), with the longest timer gap
// while it loads, next to the same reading (document, summaries, frame
// duration, slices) done on the main thread, as the model did before (what
// the window would stall for), and the peak resident memory. A fourth times the
// slice list of such a project (the asset clips cut into media slices) on its
// own, next to the document's parse alone, at a quarter of that size and at
// full size: a list that grows linearly costs the same per clip at both.
// Medians are printed at the end.
#include <benchmark/benchmark.h>

#include "BenchSupport.hpp"
#include "ChildProcess.hpp"
#include "IdleProjectModel.hpp"
#include "LongProject.hpp"
#include "TimedIterations.hpp"
#include "VelmoraCore/FCPXMLDocument.hpp"
#include "VelmoraSpeech/WhisperModelDiscovery.hpp"
#include "VelmoraSubtitlesApp/Project/FontconfigFontCatalog.hpp"
#include "VelmoraSubtitlesApp/Project/NullTimelinePreviewController.hpp"
#include "VelmoraSubtitlesApp/Project/ProjectViewModel.hpp"
#include "VelmoraSubtitlesApp/Project/SystemClock.hpp"
#include "tests/Support/TemporaryFolder.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace velmora::app;
namespace fs = std::filesystem;

using Clock = std::chrono::steady_clock;

constexpr int kClips = 2000;
constexpr int kTreeFolders = 300;
constexpr int kTreeFilesPerFolder = 99; // 300 folders + 29,700 files: 30,000 entries

// The big project's clips: each is an element of five attributes and the line
// break after it, 12 nodes of the tree toward the reader's limit of 10 million
// (the head adds some 60): 9.6 million nodes, a round count under it.
constexpr std::size_t kBigProjectClips = 800'000;

// One asset cut into `count` clips of a second.
std::string bigProject(std::size_t count)
{
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n<fcpxml version=\"1.11\">\n  <resources>\n"
                             "    <format id=\"f1\" frameDuration=\"1001/30000s\" width=\"1920\" height=\"1080\"/>\n"
                             "    <asset id=\"r1\" name=\"Interview\" start=\"0s\" duration=\"36000000s\" hasAudio=\"1\" "
                             "audioChannels=\"2\" audioRate=\"48000\">\n"
                             "      <media-rep kind=\"original-media\" src=\"file:///Volumes/Media/Interview.mov\"/>\n    </asset>\n"
                             "  </resources>\n  <library><event name=\"E\"><project name=\"Big\">\n";
    const std::string tail = "    </spine></sequence>\n  </project></event></library>\n</fcpxml>\n";
    std::string clips;
    clips.reserve(count * 90);
    for (std::size_t clip = 0; clip < count; ++clip) {
        const std::string at = std::to_string(clip) + "s";
        clips += "      <asset-clip ref=\"r1\" offset=\"" + at + "\" name=\"Clip\" start=\"" + at + "\" duration=\"1s\"/>\n";
    }
    return head + "    <sequence format=\"f1\" duration=\"" + std::to_string(count) + "s\"><spine>\n" + clips + tail;
}

struct Machine : bench::IdleProjectModel {
    Machine()
    {
        // Discovery's other roots (the user data folders) point into the temporary folder.
        ::setenv("HOME", (folder / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (folder / "home" / "data").c_str(), 1);
        std::ofstream(projectFile(), std::ios::binary) << longProject(kClips);
        for (int f = 0; f < kTreeFolders; ++f) {
            const fs::path dir = tree() / ("folder-" + std::to_string(f));
            fs::create_directories(dir);
            for (int i = 0; i < kTreeFilesPerFolder; ++i) {
                std::ofstream(dir / ("file-" + std::to_string(i) + ".bin"));
            }
        }
    }

    testsupport::TemporaryFolder folder;

    fs::path projectFile() const { return folder / "Long.fcpxml"; }
    // Written at its first use: 70 MB.
    fs::path bigProjectFile()
    {
        const fs::path file = folder / "Big.fcpxml";
        if (!fs::exists(file)) {
            std::ofstream(file, std::ios::binary) << bigProject(kBigProjectClips);
        }
        return file;
    }
    // A quarter of that, for the per-clip cost of the slice list at two sizes.
    fs::path quarterProjectFile()
    {
        const fs::path file = folder / "Quarter.fcpxml";
        if (!fs::exists(file)) {
            std::ofstream(file, std::ios::binary) << bigProject(kBigProjectClips / 4);
        }
        return file;
    }
    fs::path tree() const { return folder / "tree"; }
};

Machine& machine()
{
    static Machine instance;
    return instance;
}

// Lets the work load() hands to the main thread (preview, launch discovery) finish untimed.
void settle()
{
    const auto until = Clock::now() + std::chrono::milliseconds(30);
    while (Clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The three readings alternate within each iteration, so that a busy machine
// weighs on the figure and its references alike.
void BM_ModelLoadAndReferences(benchmark::State& state)
{
    auto& m = machine();
    auto model = m.make([] { return std::vector<velmora::speech::DiscoveredWhisperModel>{}; });
    Clock::time_point loadedAt;
    model->setOnProjectLoaded([&loadedAt] { loadedAt = Clock::now(); });
    const auto keep = [](const char* key, double seconds) {
        benchsupport::records()[key].add(seconds);
        if (std::getenv("VELMORA_BENCH_DEBUG")) std::fprintf(stderr, "%s: %.1f ms\n", key, seconds * 1e3);
    };
    const auto timed = [](const std::function<void()>& run) {
        const auto start = Clock::now();
        run();
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    const std::function<void()> readings[] = {
        [&] {
            keep("parse", timed([&m] {
                     const velmora::FCPXMLDocument document(m.projectFile());
                     benchmark::DoNotOptimize(document.sourceURL());
                 }));
        },
        [&] {
            keep("summaries", timed([&m] {
                     const velmora::FCPXMLDocument document(m.projectFile());
                     benchmark::DoNotOptimize(document.summaries());
                 }));
        },
        [&] {
            loadedAt = {};
            const auto start = Clock::now();
            QEventLoop loop;
            model->load(m.projectFile(), [&loop] { loop.quit(); });
            loop.exec();
            const double seconds = std::chrono::duration<double>(loadedAt - start).count();
            state.SetIterationTime(loadedAt == Clock::time_point{} ? 0 : seconds);
            if (loadedAt != Clock::time_point{}) keep("load", seconds);
            settle();
        },
    };
    std::size_t first = 0;
    for (auto _ : state) {
        settle();
        // Each reading goes first in turn.
        for (std::size_t index = 0; index < std::size(readings); ++index) {
            readings[(first + index) % std::size(readings)]();
        }
        first = (first + 1) % std::size(readings);
    }
    if (!benchsupport::median("load")) state.SkipWithError("the project did not load");
    settle();
}
BENCHMARK(BM_ModelLoadAndReferences)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);

// Runs `start`, handing it the call that ends the wait, in an event loop while
// a 10 ms timer ticks: the seconds until that call and the longest gap between
// the ticks, in seconds.
struct TimedWait {
    double seconds = 0;
    double longestGap = 0;
};
TimedWait waitWhileTicking(const std::function<void(std::function<void()>)>& start)
{
    QEventLoop loop;
    QTimer timer;
    timer.setInterval(10);
    QElapsedTimer sinceTick;
    qint64 longest = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] { longest = std::max(longest, sinceTick.restart()); });
    const auto begin = Clock::now();
    sinceTick.start();
    timer.start();
    bool ended = false;
    start([&loop, &ended] {
        ended = true;
        loop.quit();
    });
    // A start that ended at once quit no loop yet.
    if (!ended) loop.exec();
    longest = std::max(longest, sinceTick.elapsed());
    timer.stop();
    return {std::chrono::duration<double>(Clock::now() - begin).count(), static_cast<double>(longest) / 1e3};
}

// The longest gap between ticks of a 10 ms timer while the model discovers over the tree.
void BM_TimerGapDuringDiscovery(benchmark::State& state)
{
    auto& m = machine();
    const fs::path tree = m.tree();
    auto model = m.make([tree] { return velmora::speech::WhisperModelDiscovery::discover(tree); });
    auto& gaps = benchsupport::records()["gap"];
    for (auto _ : state) {
        settle();
        const auto wait = waitWhileTicking([&model](std::function<void()> done) { model->refreshModelAvailability(std::move(done)); });
        state.SetIterationTime(wait.seconds);
        benchsupport::records()["discovery"].add(wait.seconds);
        gaps.add(wait.longestGap);
    }
}
BENCHMARK(BM_TimerGapDuringDiscovery)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// The longest gap between ticks of a 10 ms timer while the model loads the
// big project, until the load has ended; the same reading on this thread
// alternates with it as the reference.
void BM_BigProjectLoad(benchmark::State& state)
{
    auto& m = machine();
    const fs::path file = m.bigProjectFile();
    auto model = m.make([] { return std::vector<velmora::speech::DiscoveredWhisperModel>{}; });
    bool first = true;
    for (auto _ : state) {
        settle();
        const auto parse = [&file] {
            const auto start = Clock::now();
            {
                const velmora::FCPXMLDocument document(file);
                benchmark::DoNotOptimize(document.summaries());
                benchmark::DoNotOptimize(document.sequenceFrameDuration());
                benchmark::DoNotOptimize(document.directlyResolvableMediaSlices());
            }
            benchsupport::records()["big parse"].add(std::chrono::duration<double>(Clock::now() - start).count());
        };
        if (!first) parse();
        const auto wait = waitWhileTicking([&model, &file](std::function<void()> done) { model->load(file, std::move(done)); });
        state.SetIterationTime(wait.seconds);
        if (!model->summary() || model->errorMessage()) state.SkipWithError(model->errorMessage().value_or("not loaded").c_str());
        benchsupport::records()["big load"].add(wait.seconds);
        benchsupport::records()["big gap"].add(wait.longestGap);
        if (first) parse();
        first = !first;
    }
    settle();
}
BENCHMARK(BM_BigProjectLoad)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

// A line of /proc/self/status in bytes (VmRSS, VmHWM); none where there is none.
std::optional<double> statusBytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::strlen(field))) * 1024;
    }
    return std::nullopt;
}

// The slice list of a big project on its own, next to the parse of the same
// document alone; range(0) is the document's size in quarters of the largest.
// Each iteration runs in a child process, so that both start from a heap as
// fresh as a first load's: in this process the parse would reuse the last
// iteration's freed tree, while the list's large block is mapped afresh.
void BM_BigProjectSliceList(benchmark::State& state)
{
    auto& m = machine();
    const bool full = state.range(0) == 4;
    const fs::path file = full ? m.bigProjectFile() : m.quarterProjectFile();
    const std::string size = full ? "full" : "quarter";
    struct Figures {
        double parse = 0;
        double list = 0;
        double clips = 0;
        double memory = -1;
    };
    for (auto _ : state) {
        settle();
        const auto ran = benchsupport::figuresOfChild([&file] {
            Figures figures;
            const auto start = Clock::now();
            const velmora::FCPXMLDocument document(file);
            const auto parsed = Clock::now();
            // The peak is counted from here (writing 5 to clear_refs resets VmHWM).
            const bool resetPeak = static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5");
            const auto resident = statusBytes("VmRSS:");
            const auto slices = document.directlyResolvableMediaSlices();
            const auto listed = Clock::now();
            const auto peak = statusBytes("VmHWM:");
            figures.parse = std::chrono::duration<double>(parsed - start).count();
            figures.list = std::chrono::duration<double>(listed - parsed).count();
            figures.clips = static_cast<double>(slices.size());
            if (resetPeak && resident && peak) figures.memory = *peak - *resident;
            return figures;
        });
        if (!ran) {
            state.SkipWithError("the child process gave no figures");
            break;
        }
        const Figures& figures = *ran;
        state.SetIterationTime(figures.list);
        auto& records = benchsupport::records();
        records[size + " parse alone"].add(figures.parse);
        records[size + " slice list"].add(figures.list);
        records[size + " clips"].add(figures.clips);
        if (figures.memory >= 0) records[size + " slice list memory"].add(figures.memory);
    }
    settle();
}
BENCHMARK(BM_BigProjectSliceList)->Arg(1)->Arg(4)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void printSummary()
{
    const auto ms = [](const char* key) { return benchsupport::median(key).value_or(0) * 1e3; };
    // getloadavg, not scanf: QApplication set the process's locale, whose decimal comma misreads /proc/loadavg.
    double load[3] = {};
    if (::getloadavg(load, 3) != 3) load[0] = load[1] = load[2] = 0;
    double longestGap = 0;
    for (const double gap : benchsupport::records()["gap"].samples) {
        longestGap = std::max(longestGap, gap * 1e3);
    }
    std::printf("\nMedians (load average %.2f %.2f %.2f):\n", load[0], load[1], load[2]);
    const auto best = [](const char* key) { return benchsupport::best(key).value_or(0) * 1e3; };
    std::printf("  model load of %d clips, until onProjectLoaded  %8.2f ms (best %.2f ms)\n", kClips, ms("load"), best("load"));
    std::printf(
        "  reference: the document parse alone            %8.2f ms (best %.2f ms); model %.2fx, best to best %.2fx (goal at most 1.10x)\n",
        ms("parse"), best("parse"), ms("load") / std::max(ms("parse"), 1e-9), best("load") / std::max(best("parse"), 1e-9));
    std::printf("  reference: the parse and its summaries         %8.2f ms (best %.2f ms); model %.2fx, best to best %.2fx\n",
                ms("summaries"), best("summaries"), ms("load") / std::max(ms("summaries"), 1e-9),
                best("load") / std::max(best("summaries"), 1e-9));
    std::printf("  discovery over %d entries                      %8.2f ms\n", kTreeFolders * (kTreeFilesPerFolder + 1), ms("discovery"));
    std::printf("  its longest 10 ms timer gap                    %8.2f ms median, %.0f ms worst (goal at most 50 ms)\n", ms("gap"),
                longestGap);
    if (benchsupport::median("big load")) {
        const auto size = fs::file_size(machine().bigProjectFile());
        std::printf("  model load of a %.1f MB project, until done     %8.2f ms\n", static_cast<double>(size) / 1e6, ms("big load"));
        std::printf("  its longest 10 ms timer gap                    %8.2f ms median\n", ms("big gap"));
        std::printf("  reference: its reading on the main thread      %8.2f ms (the gap were it read there)\n", ms("big parse"));
        if (const auto peak = peakResidentBytes()) {
            std::printf("  peak resident memory of the run                %8.0f MB, %.1fx the document\n", static_cast<double>(*peak) / 1e6,
                        static_cast<double>(*peak) / static_cast<double>(size));
        }
    }
    double perClip[2] = {};
    for (int index = 0; index < 2; ++index) {
        const std::string size = index == 0 ? "quarter" : "full";
        const auto clips = benchsupport::median(size + " clips");
        if (!clips || *clips <= 0) continue;
        const double list = ms((size + " slice list").c_str());
        const double parse = ms((size + " parse alone").c_str());
        perClip[index] = list / *clips * 1e3;
        std::printf("  slice list of %.0f clips (%s size)          %8.2f ms, %.2f us a clip\n", *clips, size.c_str(), list, perClip[index]);
        std::printf("  reference: the document's parse alone          %8.2f ms; slice list %.2fx the parse\n", parse, list / parse);
        if (const auto memory = benchsupport::median(size + " slice list memory")) {
            std::printf("  memory the slice list adds at its peak         %8.0f MB, %.0f bytes a clip\n", *memory / 1e6, *memory / *clips);
        }
    }
    if (perClip[0] > 0 && perClip[1] > 0) {
        std::printf("  slice list per clip, full / quarter size       %8.2fx (1 is linear)\n", perClip[1] / perClip[0]);
    }
}

} // namespace

int main(int argc, char** argv) { return velmora::app::bench::runUnderCoreApplication(argc, argv, printSummary); }
