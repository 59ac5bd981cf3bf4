// The project model's start and its settings writes. Creation runs with the
// settings file and the session log in place (the store opened from disk, the
// log appended, fonts from a warm fontconfig catalogue); the reference is a
// bare QObject tree of one object per field of the model, made in the same run.
// A settings assignment is measured with its disk write at once (each store
// write rewrites the file atomically, with fsync) and coalesced, as the model
// does it: a slider dragged through 100 values, then the one write when it
// stops. Medians are printed at the end.
#include <benchmark/benchmark.h>

#include "ProjectSeams.hpp"
#include "TimedIterations.hpp"
#include "VelmoraSubtitlesApp/Project/FontconfigFontCatalog.hpp"
#include "VelmoraSubtitlesApp/Project/NullTimelinePreviewController.hpp"
#include "VelmoraSubtitlesApp/Project/ProjectViewModel.hpp"
#include "VelmoraSubtitlesApp/Project/SystemClock.hpp"
#include "tests/Support/TemporaryFolder.hpp"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using namespace velmora::app;

using bench::NoDesktop;
using bench::NoPasteboard;

constexpr int fieldCount = 63;

struct Machine {
    testsupport::TemporaryFolder folder;
    SystemClock clock;
    NoPasteboard pasteboard;
    NoDesktop desktop;
    FontconfigFontCatalog fonts;
    std::shared_ptr<SettingsStore> interfaceSettings = SettingsStore::inMemory();
    Localizer localizer{std::make_shared<const StringTable>(), interfaceSettings};

    std::filesystem::path settingsFile() const { return folder / "config" / "settings.json"; }

    std::unique_ptr<ProjectViewModel> make(std::shared_ptr<SettingsStore> store, std::chrono::milliseconds writeDelay)
    {
        return std::make_unique<ProjectViewModel>(ProjectViewModelServices{
            .settings = std::move(store),
            .localizer = localizer,
            .clock = clock,
            .preview = std::make_unique<NullTimelinePreviewController>(),
            .pasteboard = pasteboard,
            .desktop = desktop,
            .fonts = fonts,
            .sessionLogFile = folder / "state" / "session.log",
            .settingsWriteDelay = writeDelay,
        });
    }
};

Machine& machine()
{
    static Machine instance;
    static const bool prepared = [] {
        // A first start writes the settings and the log; later starts find them.
        instance.make(SettingsStore::open(instance.settingsFile()), std::chrono::milliseconds(0)).reset();
        return true;
    }();
    (void)prepared;
    return instance;
}

void BM_CreateModel(benchmark::State& state)
{
    auto& m = machine();
    std::unique_ptr<ProjectViewModel> model;
    benchsupport::timedLoop(
        state, "create", [&model] { model.reset(); },
        [&] { model = m.make(SettingsStore::open(m.settingsFile()), std::chrono::milliseconds(250)); });
}
BENCHMARK(BM_CreateModel)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

void BM_ReferenceQObjectTree(benchmark::State& state)
{
    std::unique_ptr<QObject> root;
    benchsupport::timedLoop(
        state, "qobjects", [&root] { root.reset(); },
        [&root] {
            root = std::make_unique<QObject>();
            for (int index = 0; index < fieldCount; ++index) {
                new QObject(root.get());
            }
        });
}
BENCHMARK(BM_ReferenceQObjectTree)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

// One assignment whose value reaches the disk before the setter returns.
void BM_SettingAssignmentWrittenAtOnce(benchmark::State& state)
{
    auto& m = machine();
    auto model = m.make(SettingsStore::open(m.settingsFile()), std::chrono::milliseconds(0));
    int size = 24;
    benchsupport::timedLoop(state, "immediate", {}, [&] { model->setKaraokeFontSize(24 + (size++ % 150)); });
}
BENCHMARK(BM_SettingAssignmentWrittenAtOnce)->UseManualTime()->Iterations(100)->Unit(benchmark::kMicrosecond);

// A drag through 100 values, coalesced, and the write when it stops.
void BM_SliderDragCoalesced(benchmark::State& state)
{
    auto& m = machine();
    auto model = m.make(SettingsStore::open(m.settingsFile()), std::chrono::milliseconds(250));
    int round = 0;
    benchsupport::timedLoop(state, "drag", {}, [&] {
        for (int step = 0; step < 100; ++step) {
            model->setKaraokeFontSize(24 + (round + step) % 150);
        }
        ++round;
    });
}
BENCHMARK(BM_SliderDragCoalesced)->UseManualTime()->Iterations(50)->Unit(benchmark::kMicrosecond);

void BM_FlushAfterDrag(benchmark::State& state)
{
    auto& m = machine();
    auto model = m.make(SettingsStore::open(m.settingsFile()), std::chrono::milliseconds(250));
    int round = 0;
    benchsupport::timedLoop(
        state, "flush", [&] { model->setKaraokeFontSize(24 + round++ % 150); }, [&] { model->flushSettings(); });
}
BENCHMARK(BM_FlushAfterDrag)->UseManualTime()->Iterations(50)->Unit(benchmark::kMicrosecond);

void printSummary()
{
    const auto ms = [](const char* key) { return benchsupport::median(key).value_or(0) * 1e3; };
    std::printf("\nMedians:\n");
    std::printf("  model creation, settings and log on disk   %8.3f ms\n", ms("create"));
    std::printf("  reference: QObject tree of %d objects      %8.3f ms (%.0fx)\n", fieldCount + 1, ms("qobjects"),
                ms("create") / std::max(ms("qobjects"), 1e-9));
    std::printf("  one assignment written at once             %8.3f ms; a 100-value drag: %.1f ms\n", ms("immediate"),
                ms("immediate") * 100);
    std::printf("  a 100-value drag, coalesced                %8.3f ms (%.4f ms an assignment)\n", ms("drag"), ms("drag") / 100);
    std::printf("  its one write when the drag stops          %8.3f ms\n", ms("flush"));
}

} // namespace

int main(int argc, char** argv) { return velmora::app::bench::runUnderCoreApplication(argc, argv, printSummary); }
