// The whole application's peak memory for a project just under the largest
// tree read: 1,650,000 one-frame clips cycling over four media files (66 MB
// of FCPXML), against the project model alone loading the same file.
// The application is the built binary, started offscreen in a scratch home
// with the project on its command line; it is measured once its session log
// reports the project loaded and its CPU time has then stood still for 5 s
// (the preview's preparation and waveform over), from VmHWM and VmRSS of
// /proc/PID/status. The reference is this program run again in a process of
// its own: the project model with no preview loading the same file, its peak
// read after the load. `--clips N` makes a smaller project (a quicker run);
// VELMORA_BENCH_APP names another build of the application to measure.
// The media is one 8-second H.264/AAC file made once with the ffmpeg tool.
#include "IdleProjectModel.hpp"
#include "PreviewBenchMedia.hpp"
#include "ProcessTimes.hpp"
#include "ScratchHome.hpp"
#include "VelmoraCore/FCPXMLDocument.hpp"
#include "VelmoraSubtitlesApp/Project/FontconfigFontCatalog.hpp"
#include "VelmoraSubtitlesApp/Project/NullTimelinePreviewController.hpp"
#include "VelmoraSubtitlesApp/Project/ProjectViewModel.hpp"
#include "VelmoraSubtitlesApp/Project/SystemClock.hpp"
#include "tests/Support/TemporaryFolder.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUrl>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace velmora::app;
using Clock = std::chrono::steady_clock;

// Six nodes a clip toward the reader's limit of 10 million (the element, its
// two attributes with their values, the line break): 9.9 million, and the
// head some 120.
constexpr long kDefaultClips = 1'650'000;
constexpr int kFiles = 4;
constexpr auto kStill = std::chrono::seconds(5);
constexpr auto kPatience = std::chrono::minutes(60);
const char* const kModelFlag = "--model-alone";

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A line of /proc/PID/status in bytes (VmRSS, VmHWM); none where there is none.
std::optional<double> statusBytes(const std::string& pid, const char* field)
{
    std::istringstream status(readFile("/proc/" + pid + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::strlen(field))) * 1024;
    }
    return std::nullopt;
}

// `clips` clips of a frame (1/25 s) in a row, each the start of one of the
// files in turn: 40 bytes a clip, so that the waveform decodes some 18 hours
// of sound for 1,650,000 of them, not 458.
void writeProject(const fs::path& project, const fs::path& folder, const fs::path& media, long clips)
{
    std::ofstream xml(project, std::ios::binary);
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n<fcpxml version=\"1.11\">\n<resources>\n"
        << "<format id=\"f1\" frameDuration=\"1001/30000s\" width=\"640\" height=\"360\"/>\n";
    for (int file = 1; file <= kFiles; ++file) {
        const fs::path link = folder / ("Camera " + std::to_string(file) + ".mp4");
        fs::create_symlink(media, link);
        xml << "<asset id=\"r" << file << "\" name=\"Camera " << file
            << "\" start=\"0s\" duration=\"8s\" hasVideo=\"1\" hasAudio=\"1\" audioChannels=\"2\" audioRate=\"48000\">\n"
            << "<media-rep kind=\"original-media\" src=\""
            << QUrl::fromLocalFile(QString::fromStdString(link.string())).toEncoded().toStdString() << "\"/>\n</asset>\n";
    }
    xml << "</resources>\n<library><event name=\"E\"><project name=\"Big\">\n<sequence format=\"f1\" duration=\"" << clips
        << "s\"><spine>\n";
    for (long clip = 0; clip < clips; ++clip) {
        xml << "<asset-clip ref=\"r" << clip % kFiles + 1 << "\" duration=\"1/25s\"/>\n";
    }
    xml << "</spine></sequence>\n</project></event></library>\n</fcpxml>\n";
}

// The reference, in a process of its own: the project model alone loads the
// file and prints its peak.
int modelAlone(int argc, char** argv, const fs::path& project)
{
    QCoreApplication application(argc, argv);
    bench::IdleProjectModel seams;
    const auto model = seams.make([] { return std::vector<velmora::speech::DiscoveredWhisperModel>{}; });
    QEventLoop loop;
    model->load(project, [&loop] { loop.quit(); });
    loop.exec();
    if (!model->summary()) {
        std::fprintf(stderr, "the model did not load: %s\n", model->errorMessage().value_or("?").c_str());
        return 1;
    }
    std::printf("peak %.0f\n", statusBytes("self", "VmHWM:").value_or(0));
    return 0;
}

struct Figures {
    double peak = 0;
    double resident = 0;
    double seconds = 0;
};

std::optional<Figures> measureApplication(const benchsupport::ScratchHome& home, const fs::path& project)
{
    const char* application = std::getenv("VELMORA_BENCH_APP");
    QProcess process;
    process.setProcessEnvironment(home.environment());
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    const auto start = Clock::now();
    process.start(QString::fromUtf8(application != nullptr && *application != 0 ? application : VELMORA_APP_BINARY),
                  {QString::fromStdString(project.string())});
    const fs::path log = home.sessionLog();
    const std::string pid = std::to_string(process.processId());
    std::optional<Figures> figures;
    bool loaded = false;
    double lastCPU = 0;
    auto stillSince = Clock::now();
    while (Clock::now() - start < kPatience && process.state() != QProcess::NotRunning) {
        process.waitForFinished(500);
        if (!loaded) {
            const std::string text = readFile(log);
            loaded = text.find("Проект «Big»") != std::string::npos;
            if (text.find("ОШИБКА") != std::string::npos) {
                std::fprintf(stderr, "the application reported an error:\n%s\n", text.c_str());
                break;
            }
            stillSince = Clock::now();
            continue;
        }
        const double cpu = benchtiming::cpuSecondsOf(process.processId());
        if (cpu - lastCPU > 0.02) {
            lastCPU = cpu;
            stillSince = Clock::now();
        } else if (Clock::now() - stillSince >= kStill) {
            figures = Figures{statusBytes(pid, "VmHWM:").value_or(0), statusBytes(pid, "VmRSS:").value_or(0),
                              std::chrono::duration<double>(stillSince - start).count()};
            break;
        }
    }
    process.terminate();
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
    }
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 2 && std::strcmp(argv[1], kModelFlag) == 0) return modelAlone(argc, argv, argv[2]);
    long clips = kDefaultClips;
    for (int index = 1; index + 1 < argc; ++index) {
        if (std::strcmp(argv[index], "--clips") == 0) clips = std::atol(argv[index + 1]);
    }
    QCoreApplication application(argc, argv);
    const benchsupport::ScratchHome home;
    const fs::path project = home.folder / "Big.fcpxml";
    writeProject(project, home.folder.path(), benchmedia::eightSecondClip(), clips);
    const auto bytes = static_cast<double>(fs::file_size(project));
    if (bytes > static_cast<double>(velmora::FCPXMLDocument::maximumBytes)) {
        std::fprintf(stderr, "%ld clips make %.0f bytes, over the cap of the reader\n", clips, bytes);
        return 1;
    }

    // The reference first: the machine's memory is at its freest for neither.
    QProcess model;
    model.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    model.start(QString::fromStdString(fs::canonical("/proc/self/exe").string()), {kModelFlag, QString::fromStdString(project.string())});
    model.waitForFinished(-1);
    const std::string answer = model.readAllStandardOutput().toStdString();
    if (model.exitCode() != 0 || answer.rfind("peak ", 0) != 0) {
        std::fprintf(stderr, "the model alone gave no figure\n");
        return 1;
    }
    const double modelPeak = std::stod(answer.substr(5));
    const auto app = measureApplication(home, project);
    if (!app) {
        std::fprintf(stderr, "the application did not settle\n");
        return 1;
    }
    double load[3] = {};
    if (::getloadavg(load, 3) != 3) load[0] = load[1] = load[2] = 0;
    std::printf("Project of %ld clips of 1/25 s of %d files, %.1f MB (load average %.2f %.2f %.2f)\n", clips, kFiles, bytes / 1e6, load[0],
                load[1], load[2]);
    std::printf("  application peak, load and preview prepared %8.0f MB (settled after %.1f s)\n", app->peak / 1e6, app->seconds);
    std::printf("  application resident once settled           %8.0f MB\n", app->resident / 1e6);
    std::printf("  reference: the project model alone, peak    %8.0f MB; application %.2fx (goal at most 1.5x)\n", modelPeak / 1e6,
                app->peak / modelPeak);
    return 0;
}
