// The application's start and its idle cost, measured from outside: the
// built binary is started in a scratch home on the offscreen platform with a
// one-clip project on its command line, and timed until its session log
// reports the project loaded (once more without a project, until its event loop
// answers a hand-over, which it runs once the drop panel is shown); 2 s later it is left idle for 3 s and its CPU time read
// from /proc. The reference, in the same run and interleaved with those, is
// this program started again as a bare QApplication that shows one widget:
// timed until its event loop runs, and idle in the same way. Medians are
// printed at the end.
#include <benchmark/benchmark.h>

#include "ProcessTimes.hpp"
#include "ScratchHome.hpp"
#include "TimedIterations.hpp"
#include "VelmoraSubtitlesApp/Project/SystemClock.hpp"
#include "VelmoraSubtitlesApp/Windows/Shell/SingleInstance.hpp"
#include "tests/Support/TemporaryFolder.hpp"

#include <QApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>
#include <QWidget>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kSettle = std::chrono::seconds(2);
constexpr auto kIdle = std::chrono::seconds(3);
constexpr auto kPatience = std::chrono::seconds(60);
const char* const kBareFlag = "--bare-qapplication";

std::string selfPath;

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The short project the launch opens, in the scratch home.
struct Scratch : benchsupport::ScratchHome {
    Scratch()
    {
        std::ofstream(project()) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n<fcpxml version=\"1.11\">\n"
                                 << "  <resources>\n    <format id=\"f1\" frameDuration=\"1001/30000s\" width=\"1920\" height=\"1080\"/>\n"
                                 << "    <asset id=\"r1\" name=\"Clip\" start=\"0s\" duration=\"60s\" hasAudio=\"1\" audioChannels=\"2\" "
                                    "audioRate=\"48000\">\n"
                                 << "      <media-rep kind=\"original-media\" src=\"file:///missing/Clip.mov\"/>\n    </asset>\n"
                                 << "  </resources>\n  <library><event name=\"E\"><project name=\"Short\">\n"
                                 << "    <sequence format=\"f1\" duration=\"60s\"><spine>\n"
                                 << "      <asset-clip ref=\"r1\" offset=\"0s\" start=\"0s\" duration=\"60s\"/>\n"
                                 << "    </spine></sequence>\n  </project></event></library>\n</fcpxml>\n";
    }
    fs::path project() const { return folder / "Short.fcpxml"; }
};

// Starts a process, waits until `ready` holds, then measures its idle CPU; ends it.
// False when it never came up.
bool measure(const Scratch& scratch, const char* key, const QString& program, const QStringList& arguments, bool withProject,
             const std::function<bool(QProcess&)>& ready)
{
    auto& startRecord = benchsupport::records()[std::string(key) + ".start"];
    auto& idleRecord = benchsupport::records()[std::string(key) + ".idle"];
    auto& settlingRecord = benchsupport::records()[std::string(key) + ".settling"];
    fs::remove(scratch.sessionLog());
    QProcess process;
    process.setProcessEnvironment(scratch.environment());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList all = arguments;
    if (withProject) all << QString::fromStdString(scratch.project().string());
    const auto start = Clock::now();
    process.start(program, all);
    bool started = false;
    while (Clock::now() - start < kPatience && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(2);
        if (ready(process)) {
            started = true;
            break;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!started) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    // The work a start leaves to workers (dictionaries, discovery) is not idleness.
    const double atReady = benchtiming::cpuSecondsOf(process.processId());
    std::this_thread::sleep_for(kSettle);
    settlingRecord.add(benchtiming::cpuSecondsOf(process.processId()) - atReady);
    const double before = benchtiming::cpuSecondsOf(process.processId());
    std::this_thread::sleep_for(kIdle);
    const double idle = (benchtiming::cpuSecondsOf(process.processId()) - before) / std::chrono::duration<double>(kIdle).count();
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
    }
    startRecord.add(seconds);
    idleRecord.add(idle);
    return true;
}

std::string sessionLogOf(const QProcess& process)
{
    return readFile(process.processEnvironment().value("XDG_STATE_HOME").toStdString() + "/Velmora Subtitles/session.log");
}

// Whether the instance in `scratch` takes a launch's (empty) document list: it
// answers from its event loop, which runs once the start has shown its window.
bool answersHandOver(const Scratch& scratch)
{
    velmora::app::SystemClock clock;
    velmora::app::SingleInstance launch(QString::fromStdString((scratch.folder / "run" / "velmora-subtitles.socket").string()), clock);
    return launch.handOver({}, 10'000) == velmora::app::SingleInstance::HandOver::confirmed;
}

// Each iteration starts the three in turn, so that they share the machine's
// load as it drifts: the application with a project (until the session log
// reports it loaded), the application without one (until it answers a
// hand-over: the drop panel has been shown and the event loop runs, as the
// reference's first loop does), and the reference. The iteration's time is
// the drop panel's.
void BM_ApplicationStart(benchmark::State& state)
{
    const Scratch scratch;
    const auto app = QString::fromStdString(VELMORA_APP_BINARY);
    for (auto _ : state) {
        const bool up = measure(scratch, "app", app, {}, true,
                                [](QProcess& process) {
                                    const std::string log = sessionLogOf(process);
                                    return log.find("Short") != std::string::npos && log.find("Проект") != std::string::npos;
                                }) &&
                        measure(scratch, "panel", app, {}, false, [&scratch](QProcess&) { return answersHandOver(scratch); }) &&
                        measure(scratch, "bare", QString::fromStdString(selfPath), {kBareFlag}, false,
                                [](QProcess& process) { return process.readAllStandardOutput().contains("ready"); });
        if (!up) {
            state.SkipWithError("a process never came up");
            return;
        }
        state.SetIterationTime(benchsupport::records()["panel.start"].samples.back());
    }
}
BENCHMARK(BM_ApplicationStart)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);

int bareQApplication(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget widget;
    widget.resize(420, 230);
    widget.show();
    QTimer::singleShot(0, [] {
        std::printf("ready\n");
        std::fflush(stdout);
    });
    return QApplication::exec();
}

void printSummary()
{
    const auto ms = [](const std::string& key) { return benchsupport::median(key).value_or(0) * 1e3; };
    // getloadavg, not scanf: QApplication set the process's locale, whose decimal comma misreads /proc/loadavg.
    double load[3] = {};
    if (::getloadavg(load, 3) != 3) load[0] = load[1] = load[2] = 0;
    std::printf("\nMedians (load average %.2f %.2f %.2f):\n", load[0], load[1], load[2]);
    std::printf("  application start to a loaded project        %8.1f ms\n", ms("app.start"));
    std::printf("  application start to the drop panel shown     %8.1f ms\n", ms("panel.start"));
    std::printf("  reference: a bare QApplication's first loop   %8.1f ms (%.1fx; panel %.1fx)\n", ms("bare.start"),
                ms("app.start") / std::max(ms("bare.start"), 1e-9), ms("panel.start") / std::max(ms("bare.start"), 1e-9));
    // Each round's own ratio, its three starts having shared the machine's load.
    const auto roundRatio = [](const std::string& key) {
        const auto& measured = benchsupport::records()[key + ".start"].samples;
        const auto& reference = benchsupport::records()["bare.start"].samples;
        std::vector<double> ratios;
        for (std::size_t round = 0; round < std::min(measured.size(), reference.size()); ++round) {
            ratios.push_back(measured[round] / std::max(reference[round], 1e-9));
        }
        return ratios.empty() ? 0.0 : benchtiming::median(ratios);
    };
    std::printf("  median of the rounds' ratios: loaded project %.2fx, drop panel %.2fx\n", roundRatio("app"), roundRatio("panel"));
    std::printf("  application CPU in the 2 s after that         %8.1f ms (bare: %.1f ms)\n", ms("app.settling"), ms("bare.settling"));
    std::printf("  application idle from then on, CPU           %8.2f ms a second (clock ticks of 10 ms)\n", ms("app.idle"));
    std::printf("  reference: the bare QApplication idle         %8.2f ms a second\n", ms("bare.idle"));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], kBareFlag) == 0) return bareQApplication(argc, argv);
    selfPath = fs::canonical("/proc/self/exe").string();
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}
