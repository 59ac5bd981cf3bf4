// Preparing the preview of 10,000 clips cut from one 8-second file (made once
// with the ffmpeg tool), timed until the composition is installed (the
// waveform computed after it is not waited for), in wall and CPU seconds.
// The reference, measured in the same run: what opening that file costs
// once, as the range plan (MediaFile::open) and as the backend's probe; each
// clip used to pay both. Then the waveform (the backend's buffer peaks) of
// 10,000 one-second clips of the file, against the same opening (each clip
// used to open the file for its peaks too) and against the waveform of the
// whole file in one clip, which gives what decoding 10,000 seconds costs.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include "Platform/Media/FFmpegPreviewBackend.hpp"
#include "Platform/Media/MediaFile.hpp"
#include "Platform/Media/PreviewComposition.hpp"
#include "VelmoraSubtitlesApp/Localizer.hpp"
#include "VelmoraSubtitlesApp/Preview/PreviewController.hpp"
#include "VelmoraSubtitlesApp/Preview/SilentPlaybackClock.hpp"
#include "VelmoraSubtitlesApp/Project/SystemClock.hpp"
#include "VelmoraSubtitlesApp/SettingsStore.hpp"
#include "VelmoraSubtitlesApp/StringTable.hpp"

#include "PreviewBenchMedia.hpp"
#include "ProcessTimes.hpp"

namespace {

namespace fs = std::filesystem;
using benchtiming::median;
using benchtiming::processCPUSeconds;

constexpr int kClips = 10'000;
constexpr int kRounds = 5;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Half-second clips of the file, one a second on the timeline.
std::vector<velmora::TimelineMediaSlice> slicesOf(const fs::path& file)
{
    std::vector<velmora::TimelineMediaSlice> slices;
    for (int i = 0; i < kClips; ++i) {
        velmora::TimelineMediaSlice slice;
        slice.asset.id = "r1";
        slice.asset.name = "Interview";
        slice.asset.url = file;
        slice.asset.hasAudio = true;
        slice.clipName = "Clip " + std::to_string(i);
        slice.timelineStart = velmora::RationalTime(i, 1);
        slice.mediaOffset = velmora::RationalTime(i % 7, 1);
        slice.sourceTimecode = slice.mediaOffset;
        slice.duration = velmora::RationalTime(1, 2);
        slices.push_back(std::move(slice));
    }
    return slices;
}

// One-second clips of the file, one a second on the timeline.
platform::PreviewComposition oneSecondClips(const fs::path& file)
{
    platform::PreviewComposition composition;
    for (int i = 0; i < kClips; ++i) {
        composition.segments.push_back(
            platform::PreviewSegment{file, static_cast<double>(i % 7), 1.0, static_cast<double>(i), 0, true, true});
    }
    return composition;
}

template <class Done>
void processEventsUntil(const Done& done)
{
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const fs::path file = benchmedia::eightSecondClip();
    const auto slices = slicesOf(file);

    platform::FFmpegPreviewBackend backend(1);
    velmora::app::SystemClock clock;
    const velmora::app::Localizer text(std::make_shared<const velmora::app::StringTable>(), velmora::app::SettingsStore::inMemory());
    velmora::app::PreviewController preview(velmora::app::PreviewController::Services{
        .backend = backend,
        .clock = clock,
        .text = text,
        .analytics = nullptr,
        .playbackClock = std::make_unique<velmora::app::SilentPlaybackClock>(),
        .plan = nullptr,
    });

    std::vector<double> wall;
    std::vector<double> cpu;
    std::vector<double> open;
    for (int round = 0; round < kRounds; ++round) {
        // The reference first in odd rounds, last in even ones.
        const auto reference = [&] {
            const double start = now();
            (void)platform::MediaFile::open(file);
            (void)backend.probe(file);
            open.push_back(now() - start);
        };
        if (round % 2 == 1) reference();
        const double startWall = now();
        const double startCPU = processCPUSeconds();
        preview.prepare(slices);
        processEventsUntil([&] { return preview.duration() > 0; });
        wall.push_back(now() - startWall);
        cpu.push_back(processCPUSeconds() - startCPU);
        if (round % 2 == 0) reference();
        // An empty project takes the composition away again and stops the waveform.
        preview.prepare({});
        processEventsUntil([&] { return !preview.isPreparing(); });
    }

    // The waveform of 10,000 one-second clips, and of the whole file as one clip.
    const platform::PreviewComposition clips = oneSecondClips(file);
    const platform::PreviewComposition whole{{platform::PreviewSegment{file, 0, 8, 0, 0, true, true}}};
    std::vector<double> peaksWall;
    std::vector<double> peaksCPU;
    std::vector<double> wholeWall;
    std::vector<double> wholeCPU;
    std::size_t peakCount = 0;
    for (int round = 0; round < kRounds; ++round) {
        const auto timed = [&backend](const platform::PreviewComposition& composition, std::vector<double>& wallSeconds,
                                      std::vector<double>& cpuSeconds) {
            const double startWall = now();
            const double startCPU = processCPUSeconds();
            const auto peaks = backend.waveform(composition, velmora::app::PreviewController::kWaveformPoints, {});
            wallSeconds.push_back(now() - startWall);
            cpuSeconds.push_back(processCPUSeconds() - startCPU);
            return peaks.size();
        };
        if (round % 2 == 1) timed(whole, wholeWall, wholeCPU);
        peakCount = timed(clips, peaksWall, peaksCPU);
        if (round % 2 == 0) timed(whole, wholeWall, wholeCPU);
    }

    const double openOnce = median(open);
    std::printf("%-60s %12s\n", "figure (median of 5)", "measured");
    std::printf("%-60s %9.1f ms (CPU %.1f ms)\n", "preparing 10,000 clips of one 8 s file, composition installed", median(wall) * 1e3,
                median(cpu) * 1e3);
    std::printf("%-60s %9.2f ms\n", "reference: opening the file once (range plan and probe)", openOnce * 1e3);
    std::printf("%-60s %9.1f ms\n", "  the same 10,000 times, as each clip used to", openOnce * kClips * 1e3);
    std::printf("%-60s %9.2fx\n", "preparation / one opening (goal: far below 10,000x)", median(wall) / openOnce);
    std::printf("%-60s %9.1f ms (CPU %.1f ms), %zu points\n", "waveform of 10,000 one-second clips of the file", median(peaksWall) * 1e3,
                median(peaksCPU) * 1e3, peakCount);
    std::printf("%-60s %9.1f ms (CPU %.1f ms)\n", "reference: waveform of the whole 8 s file as one clip", median(wholeWall) * 1e3,
                median(wholeCPU) * 1e3);
    std::printf("%-60s %9.1f ms\n", "  the same for 10,000 s of its sound (decoding alone)", median(wholeCPU) / 8 * kClips * 1e3);
    std::printf("%-60s %9.2fx\n", "waveform CPU / decoding 10,000 s", median(peaksCPU) / (median(wholeCPU) / 8 * kClips));
    std::printf("%-60s %9.1f\n", "waveform CPU in openings of the file (each clip opened it: 10,000)", median(peaksCPU) / openOnce);
    return 0;
}
