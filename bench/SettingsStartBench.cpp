// The settings file at start: the store opened on a file of the given size and
// given the dozen first writes a start with default settings makes, each of
// which reads the file back to merge it. Each run is a child process, so that
// its peak of resident memory is its own. The files: a real one (its keys
// with typical values, some 1 kB), the reference of the same run; files of
// one long list of `1e9` numbers (whose written form is 3.25 times the file)
// of the sizes given; and the largest files the reader takes. The medians and
// peaks are printed at the end.
#include <benchmark/benchmark.h>

#include "ChildProcess.hpp"
#include "TimedIterations.hpp"
#include "VelmoraSubtitlesApp/SettingsStore.hpp"
#include "tests/Support/TemporaryFolder.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using velmora::app::SettingsStore;

const testsupport::TemporaryFolder& folder()
{
    static const testsupport::TemporaryFolder scratch;
    return scratch;
}

const std::string kReal =
    R"({"interfaceLanguage":"ru","AppleLanguages":["ru"],"anonymousAnalyticsConsentDecisionMade":true,)"
    R"("anonymousAnalyticsEnabled":true,"anonymousAnalyticsInstallationID":"6A1C0D3F-1B2E-4C5D-8E9F-0A1B2C3D4E5F",)"
    R"("anonymousAnalyticsLastActiveDay":"2026-12-24","lastUpdateCheck":1798137600.5,"showGuideAtLaunch":false,)"
    R"("subtitleSettingsVersion":3,"subtitleLanguage":"auto","subtitleFavoriteLanguages":["de","en","es","fr","it","ru","uk"],)"
    R"("subtitleMaxLines":2,"subtitleMaxChars":42,"subtitleSplitMode":"phrases","subtitleTitleStyle":"karaokeGradient",)"
    R"("karaokeFontName":"Helvetica Neue","karaokeFontSize":84,"karaokeHorizontalPadding":18,"karaokeVerticalPadding":10,)"
    R"("karaokeTransitionFrames":4,"dropPanelAlwaysOnTop":true,"showLogInEditor":false,"showClipboardDiagnostics":false,)"
    R"("whisperModel":"small","speechApplicationPaths":["/opt/Other Speech App/bin/other-speech-app"],)"
    R"("modelLoadDuration.small.v1":4.25,"modelLoadDuration.medium.v1":11.5,"modelLoadDuration.large-v3.v1":31.75})";

// A list of `1e9` numbers filling `bytes`.
std::string numbers(std::size_t bytes)
{
    std::string text = R"({"interfaceLanguage":"ru","x":[1e9)";
    while (text.size() + 6 < bytes) text += ",1e9";
    return text + "]}";
}

struct Figures {
    double seconds = 0;
    double cpuSeconds = 0;
    double peakBytes = -1;
};

std::optional<double> statusBytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::string(field).size())) * 1024;
    }
    return std::nullopt;
}

// Opens the store on the file and writes what a start with default settings writes.
Figures startOn(const fs::path& file)
{
    Figures figures;
    // The peak is counted from here (writing 5 to clear_refs resets VmHWM).
    const bool resetPeak = static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5");
    const auto resident = statusBytes("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = benchtiming::processCPUSeconds();
    {
        const auto store = SettingsStore::open(file, [](const std::string&) {});
        for (const char* key : {"subtitleLanguage", "subtitleSplitMode", "subtitleTitleStyle", "karaokeFontName"}) {
            store->setString(key, "auto");
        }
        for (const char* key : {"subtitleSettingsVersion", "subtitleMaxLines", "subtitleMaxChars", "karaokeFontSize",
                                "karaokeHorizontalPadding", "karaokeVerticalPadding", "karaokeTransitionFrames"}) {
            store->setInteger(key, 4);
        }
        store->setStringArray("subtitleFavoriteLanguages", {"ru", "en"});
    }
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figures.cpuSeconds = benchtiming::processCPUSeconds() - cpuStart;
    const auto peak = statusBytes("VmHWM:");
    if (resetPeak && resident && peak) figures.peakBytes = *peak - *resident;
    return figures;
}

std::map<std::string, double>& peaks()
{
    static std::map<std::string, double> all;
    return all;
}

// The cases in the order they ran.
std::vector<std::string>& order()
{
    static std::vector<std::string> all;
    return all;
}

void run(benchmark::State& state, const std::string& key, const std::string& content)
{
    if (std::find(order().begin(), order().end(), key) == order().end()) order().push_back(key);
    const fs::path file = folder() / "settings.json";
    for (auto _ : state) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        const auto ran = benchsupport::figuresOfChild([&file] { return startOn(file); });
        if (!ran) {
            state.SkipWithError("the child process gave no figures");
            break;
        }
        const Figures& figures = *ran;
        state.SetIterationTime(figures.seconds);
        benchsupport::records()[key].add(figures.seconds);
        benchsupport::records()[key + " CPU"].add(figures.cpuSeconds);
        peaks()[key] = std::max(peaks()[key], figures.peakBytes);
    }
}

void BM_StartWithRealFile(benchmark::State& state) { run(state, "real", kReal); }
BENCHMARK(BM_StartWithRealFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

void BM_StartWithNumbers(benchmark::State& state)
{
    const auto bytes = static_cast<std::size_t>(state.range(0));
    run(state, "1e9 " + std::to_string(bytes) + " B", numbers(bytes));
}
BENCHMARK(BM_StartWithNumbers)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Arg(64 << 10)
    ->Arg(256 << 10)
    ->Arg(1 << 20)
    ->Arg(6'000'000)
    ->Arg(16 << 20);

// The largest files the reader takes: a text whose written form is the limit,
// and `1e9` numbers whose written form is just inside it.
void BM_StartWithLargestTaken(benchmark::State& state)
{
    constexpr std::size_t limit = SettingsStore::maximumFileBytes;
    if (state.range(0) == 0) {
        const std::string opening = R"({"interfaceLanguage":"ru","x":")";
        run(state, "text taken", opening + std::string(limit - opening.size() - 3, 'x') + R"("})");
    } else {
        run(state, "1e9 taken", numbers(limit * 3 / 10));
    }
}
BENCHMARK(BM_StartWithLargestTaken)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9)->Arg(0)->Arg(1);

void printSummary()
{
    const auto real = benchsupport::median("real CPU");
    std::printf("\nA start's settings (open and 12 first writes), medians; the reader takes at most %zu bytes:\n",
                SettingsStore::maximumFileBytes);
    for (const auto& key : order()) {
        const double wall = benchsupport::records()[key].median();
        const double cpu = benchsupport::records()[key + " CPU"].median();
        std::printf("  %-16s %10.2f ms (CPU %8.2f ms, %7.2fx the real file's), peak %7.1f MB\n", key == "real" ? "real file" : key.c_str(),
                    wall * 1e3, cpu * 1e3, real ? cpu / *real : 0.0, peaks()[key] / 1e6);
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}
