// The preview's media work on generated 1080p30 H.264 + AAC, each figure next
// to a reference measured in the same run:
// - exact seek to a frame in the middle of a 10-minute file, against
//   `ffmpeg -ss T -i FILE -frames:v 1 -f null -` (accurate seek; the tool's
//   process start and probe included, as our reader opens the file too);
// - playback decoding on one core (decoder threads 1) at the card's picture
//   size and at full size, as a multiple of real time;
// - the waveform of one hour of AAC, against `ffmpeg -i FILE -f null -`
//   (decoding the same audio to nothing, single-threaded);
// - resident memory while a PreviewPlayer plays the 1080p file, beyond idle.
// The media is made once with the ffmpeg tool (a minute encoded, then copied
// ten and sixty times over) into $XDG_CACHE_HOME/velmora-bench-preview/.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Media/FFmpegPreviewBackend.hpp"
#include "VelmoraSubtitlesApp/Preview/PreviewPlayer.hpp"
#include "VelmoraSubtitlesApp/Preview/SilentPlaybackClock.hpp"

#include "PreviewBenchMedia.hpp"
#include "ProcessTimes.hpp"

namespace {

namespace fs = std::filesystem;
using benchtiming::childrenCPUSeconds;
using benchtiming::median;
using benchtiming::processCPUSeconds;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

void run(const std::string& command)
{
    if (std::system(command.c_str()) != 0) {
        std::cerr << "failed: " << command << '\n';
        std::exit(1);
    }
}

// 1080p30 H.264 at 4 Mbit/s with AAC, key frames every 2 s, 10 minutes; and
// one hour of AAC stereo.
void makeMedia(const fs::path& folder, fs::path& video, fs::path& audio)
{
    fs::create_directories(folder);
    video = folder / "video-600s.mp4";
    audio = folder / "audio-3600s.m4a";
    if (!fs::exists(video)) {
        std::cout << "making " << video << "...\n";
        const auto minute = folder / "minute.mp4";
        run("ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=60 -f lavfi -i "
            "sine=frequency=220:sample_rate=48000:duration=60 -c:v libx264 -preset ultrafast -b:v 4M -maxrate 4M -bufsize 8M "
            "-g 60 -pix_fmt yuv420p -c:a aac -b:a 128k -ac 2 '" +
            minute.string() + "'");
        run("ffmpeg -v error -y -stream_loop 9 -i '" + minute.string() + "' -c copy '" + video.string() + "'");
        fs::remove(minute);
    }
    if (!fs::exists(audio)) {
        std::cout << "making " << audio << "...\n";
        const auto part = folder / "audio-300s.m4a";
        run("ffmpeg -v error -y -f lavfi -i \"sine=frequency=220:sample_rate=48000:duration=300,volume=0.5\" -ac 2 -c:a aac "
            "-b:a 128k '" +
            part.string() + "'");
        run("ffmpeg -v error -y -stream_loop 11 -i '" + part.string() + "' -c copy '" + audio.string() + "'");
        fs::remove(part);
    }
}

platform::PreviewComposition whole(const fs::path& file, double seconds)
{
    return platform::PreviewComposition{{platform::PreviewSegment{file, 0, seconds, 0, 0, true, true}}};
}

long residentKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

} // namespace

int main()
{
    fs::path video;
    fs::path audio;
    makeMedia(benchmedia::cacheFolder(), video, audio);
    platform::FFmpegPreviewBackend oneCore(1);
    const auto composition = whole(video, 600);
    std::printf("%-46s %14s %22s %8s %s\n", "figure", "ours", "reference", "ratio", "goal");

    // Exact seek: a frame between key frames in the middle of the file.
    {
        std::vector<double> ours;
        std::vector<double> reference;
        for (int round = 0; round < 5; ++round) {
            const double target = 300.0 + 1.5 + round * 0.2 + 1.0 / 90; // mid-GOP, not on a frame boundary
            double start = now();
            auto reader = oneCore.openVideo(composition, 960, 540);
            reader->seek(target);
            const auto frame = reader->next();
            ours.push_back(now() - start);
            if (!frame || frame->time > target) {
                std::cerr << "seek missed\n";
                return 1;
            }
            start = now();
            run("ffmpeg -v error -threads 1 -ss " + std::to_string(target) + " -i '" + video.string() + "' -frames:v 1 -f null -");
            reference.push_back(now() - start);
        }
        std::printf("%-46s %11.1f ms %19.1f ms %7.2fx %s\n", "exact seek, middle of 10 min 1080p (median of 5)", median(ours) * 1000,
                    median(reference) * 1000, median(ours) / median(reference), "<= 1x");
    }

    // Playback decoding on one core: 20 s of pictures.
    for (const auto& [width, height, label] : {std::tuple{960, 540, "card size 960x540"}, std::tuple{1920, 1080, "full 1920x1080"}}) {
        auto reader = oneCore.openVideo(composition, width, height);
        reader->seek(100);
        const double cpuStart = processCPUSeconds();
        const double start = now();
        int frames = 0;
        while (frames < 600 && reader->next()) {
            ++frames;
        }
        const double wall = now() - start;
        const double cpu = processCPUSeconds() - cpuStart;
        std::printf("%-46s %9.1f fps %16.1f s cpu %7.2fx %s\n", (std::string("playback decoding 1 core, ") + label).c_str(), frames / wall,
                    cpu, frames / 30.0 / wall, ">= 3x real time");
    }

    // Waveform of an hour against decoding it to nothing.
    {
        const auto hour = whole(audio, 3600);
        platform::FFmpegPreviewBackend backend;
        const double start = now();
        const double cpuStart = processCPUSeconds();
        const auto peaks = backend.waveform(hour, 1400, {});
        const double ours = now() - start;
        const double oursCPU = processCPUSeconds() - cpuStart;
        const double childStart = childrenCPUSeconds();
        const double referenceStart = now();
        run("ffmpeg -v error -threads 1 -i '" + audio.string() + "' -f null -");
        const double reference = now() - referenceStart;
        const double referenceCPU = childrenCPUSeconds() - childStart;
        std::printf("%-46s %12.2f s %20.2f s %7.2fx %s\n", "waveform of 1 h AAC, wall", ours, reference, ours / reference, "<= 1x");
        std::printf("%-46s %12.2f s %20.2f s %7.2fx (%zu points)\n", "waveform of 1 h AAC, cpu", oursCPU, referenceCPU,
                    oursCPU / referenceCPU, peaks.size());
    }

    // Memory while playing: the player decodes ahead into its queue as the app does.
    {
        platform::FFmpegPreviewBackend backend;
        const long idle = residentKilobytes();
        long peak = idle;
        for (const auto& [width, height] : {std::pair{960, 540}, std::pair{1920, 1080}}) {
            velmora::app::PreviewPlayer player(backend, std::make_unique<velmora::app::SilentPlaybackClock>(), width, height);
            player.load(composition);
            player.seek(200);
            player.play();
            int shown = 0;
            const void* last = nullptr;
            const double start = now();
            while (now() - start < 5) {
                if (const auto frame = player.currentFrame(); frame && frame->pixels.get() != last) {
                    last = frame->pixels.get();
                    ++shown;
                }
                peak = std::max(peak, residentKilobytes());
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            std::printf("%-46s %11.1f MB %19s %8s %s (%d of 150 pictures shown)\n",
                        (std::string("resident memory playing, ") + std::to_string(width) + "x" + std::to_string(height)).c_str(),
                        (peak - idle) / 1024.0, "beyond idle", "", "< 200 MB", shown);
        }
    }
    return 0;
}
