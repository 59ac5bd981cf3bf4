// The memory of loads that newer ones replace. A 60 MB project (the document
// benchmark's long project) is handed to the project model five times, 250 ms
// apart, each load replacing the one still reading, as five launches that hand
// the document over to the running instance do; the figures are the peak
// (VmHWM) and what stays resident (VmRSS) once the last load has ended and
// every read has returned. The reference is one load of the same document.
// A refused document (the same bytes cut short, so the parse fails at its end)
// is read once for what it leaves resident. Each case runs in a process of its
// own, so that each peak is its own. `--clips N` makes another size.
#include "IdleProjectModel.hpp"
#include "LongProject.hpp"
#include "tests/Support/TemporaryFolder.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace velmora::app;

constexpr int kDefaultClips = 133'000;
constexpr int kHandOvers = 5;
constexpr int kSpacingMs = 250;
const char* const kChildFlag = "--loads";

std::optional<double> statusBytes(const char* field)
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::strlen(field))) * 1024;
    }
    return std::nullopt;
}

// In a process of its own: `loads` loads of the document, `kSpacingMs` apart;
// prints the peak and what is resident once every read has returned.
int loadsInChild(int argc, char** argv, int loads, const fs::path& project)
{
    QCoreApplication application(argc, argv);
    bench::IdleProjectModel seams;
    const auto model = seams.make([] { return std::vector<velmora::speech::DiscoveredWhisperModel>{}; });
    QEventLoop loop;
    int ended = 0;
    for (int load = 0; load < loads; ++load) {
        QTimer::singleShot(load * kSpacingMs, [&] {
            model->load(project, [&] {
                if (++ended == loads) loop.quit();
            });
        });
    }
    loop.exec();
    model->tasks().waitUntilIdle();
    QCoreApplication::processEvents();
    std::printf("%.0f %.0f %d\n", statusBytes("VmHWM:").value_or(0), statusBytes("VmRSS:").value_or(0), model->summary() ? 1 : 0);
    return 0;
}

struct Figures {
    double peak = 0;
    double resident = 0;
    bool loaded = false;
};

std::optional<Figures> run(int loads, const fs::path& project)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QString::fromStdString(fs::canonical("/proc/self/exe").string()),
                {kChildFlag, QString::number(loads), QString::fromStdString(project.string())});
    child.waitForFinished(-1);
    std::istringstream answer(child.readAllStandardOutput().toStdString());
    Figures figures;
    int loaded = 0;
    if (child.exitCode() != 0 || !(answer >> figures.peak >> figures.resident >> loaded)) return std::nullopt;
    figures.loaded = loaded != 0;
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 3 && std::strcmp(argv[1], kChildFlag) == 0) return loadsInChild(argc, argv, std::atoi(argv[2]), argv[3]);
    int clips = kDefaultClips;
    for (int index = 1; index + 1 < argc; ++index) {
        if (std::strcmp(argv[index], "--clips") == 0) clips = std::atoi(argv[index + 1]);
    }
    QCoreApplication application(argc, argv);
    const testsupport::TemporaryFolder folder;
    const std::string bytes = longProject(clips);
    const fs::path project = folder / "Long.fcpxml";
    const fs::path refused = folder / "Cut.fcpxml";
    std::ofstream(project, std::ios::binary) << bytes;
    std::ofstream(refused, std::ios::binary) << bytes.substr(0, bytes.size() - 40);

    const auto one = run(1, project);
    const auto handOvers = run(kHandOvers, project);
    const auto cut = run(1, refused);
    if (!one || !handOvers || !cut || !one->loaded || !handOvers->loaded || cut->loaded) {
        std::fprintf(stderr, "a case gave no figure, or loaded what it should not have\n");
        return 1;
    }
    double load[3] = {};
    if (::getloadavg(load, 3) != 3) load[0] = load[1] = load[2] = 0;
    std::printf("Project of %d clips, %.1f MB (load average %.2f %.2f %.2f)\n", clips, static_cast<double>(bytes.size()) / 1e6, load[0],
                load[1], load[2]);
    std::printf("  %d hand-overs %d ms apart: peak %8.0f MB, resident after %8.0f MB\n", kHandOvers, kSpacingMs, handOvers->peak / 1e6,
                handOvers->resident / 1e6);
    std::printf("  reference, one load:      peak %8.0f MB, resident after %8.0f MB; hand-overs' peak %.2fx\n", one->peak / 1e6,
                one->resident / 1e6, handOvers->peak / one->peak);
    std::printf("  refused (cut short):      peak %8.0f MB, resident after %8.0f MB\n", cut->peak / 1e6, cut->resident / 1e6);
    return 0;
}
