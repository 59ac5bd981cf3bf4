#include "VelmoraSubtitlesApp/Preview/PreviewController.hpp"

#include "VelmoraCore/AudioExportError.hpp"
#include "VelmoraCore/AudioRangeExporter.hpp"
#include "VelmoraSubtitlesApp/AnalyticsClient.hpp"
#include "VelmoraSubtitlesApp/L10n.hpp"
#include "VelmoraSubtitlesApp/Preview/AudioOutputModule.hpp"
#include "VelmoraSubtitlesApp/Preview/OnDemandPlaybackClock.hpp"
#include "VelmoraSubtitlesApp/Preview/SilentPlaybackClock.hpp"

#include <QPointer>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <unordered_map>

namespace velmora::app {
namespace {

AudioRangePlan planFromProbe(const TimelineMediaSlice& slice, const platform::PreviewMediaInfo& info)
{
    return AudioRangeExporter::plan(slice, info.hasAudio, info.duration);
}

// Frames are looked for a little more often than a 60 Hz screen refreshes.
constexpr int kFrameMilliseconds = 15;

std::unique_ptr<PlaybackClock> playbackClockFor(PreviewController::Services& services)
{
    if (services.playbackClock) {
        return std::move(services.playbackClock);
    }
    return std::make_unique<OnDemandPlaybackClock>([&backend = services.backend]() -> std::unique_ptr<PlaybackClock> {
        if (auto output = AudioOutputModule::createClock(backend)) {
            return output;
        }
        return std::make_unique<SilentPlaybackClock>();
    });
}

double nonNegative(double seconds) { return std::isfinite(seconds) && seconds > 0 ? seconds : 0.0; }

} // namespace

struct PreviewController::Prepared {
    std::optional<platform::PreviewComposition> composition;
    int skipped = 0;
};

PreviewController::PreviewController(Services services, QObject* parent)
    : QObject(parent),
      backend_(services.backend),
      clock_(services.clock),
      text_(services.text),
      analytics_(services.analytics),
      plan_(services.plan ? std::move(services.plan) : planFromProbe),
      player_(services.backend, playbackClockFor(services), services.maxFrameWidth, services.maxFrameHeight)
{
    tickTimer_.setTimerType(Qt::PreciseTimer);
    tickTimer_.setInterval(kTickMilliseconds);
    connect(&tickTimer_, &QTimer::timeout, this, &PreviewController::refreshPlayhead);
    frameTimer_.setTimerType(Qt::PreciseTimer);
    frameTimer_.setInterval(kFrameMilliseconds);
    connect(&frameTimer_, &QTimer::timeout, this, &PreviewController::updateFrame);
}

PreviewController::~PreviewController() { stopTimer_.cancel(); }

void PreviewController::prepare(std::vector<TimelineMediaSlice> slices)
{
    const std::uint64_t run = ++prepareRun_;
    prepareTask_.cancel();
    waveformTask_.cancel();
    setIsPreparing(true);
    setErrorMessage(std::nullopt);
    setWaveform({});
    // The work gives its slices to compose(), which frees them on the worker.
    prepareTask_ =
        tasks_.start([this, slices = std::move(slices)](std::stop_token stop) mutable { return compose(std::move(slices), stop); },
                     [this, run](TaskOutcome<Prepared>& outcome) {
                         // compose() catches per clip; nothing else throws but allocation.
                         finishPreparing(run, outcome.succeeded() ? std::move(outcome.value()) : Prepared{});
                     });
}

PreviewController::Prepared PreviewController::compose(std::vector<TimelineMediaSlice> slices, std::stop_token stop) const
{
    Prepared prepared;
    platform::PreviewComposition composition;
    // A timeline cuts few files into many clips: each file is probed once,
    // and a file that cannot be read fails all its clips at once.
    struct Probed {
        platform::PreviewMediaInfo info;
        std::exception_ptr error;
    };
    std::unordered_map<std::string, Probed> probed;
    // Sized once: grown by doubling, a million segments were copied and both blocks held at once.
    composition.segments.reserve(slices.size());
    for (auto& slice : slices) {
        if (stop.stop_requested()) {
            return prepared; // a newer prepare() took over; this result is dropped
        }
        try {
            auto [known, fresh] = probed.try_emplace(slice.asset.url.native());
            if (fresh) {
                try {
                    known->second.info = backend_.probe(slice.asset.url);
                } catch (const std::exception&) {
                    known->second.error = std::current_exception();
                }
            }
            if (known->second.error) {
                std::rethrow_exception(known->second.error);
            }
            const auto& info = known->second.info;
            const AudioRangePlan plan = plan_(slice, info);
            composition.segments.push_back(platform::PreviewSegment{
                slice.asset.url, plan.offset, plan.duration, slice.timelineStart.seconds(), info.rotation, info.hasVideo, info.hasAudio});
        } catch (const std::exception&) {
            ++prepared.skipped;
        }
        // Each slice's strings go as the composition grows, so the two are never held whole together.
        slice = TimelineMediaSlice{};
    }
    // What the slices held, and what reading the document left free in the
    // allocator's arenas (its tree is some 30 times its size), goes back to
    // the system before the player and the waveform take their copies.
    slices = {};
    ::malloc_trim(0);
    if (composition.duration() > 0) {
        prepared.composition = std::move(composition);
    }
    return prepared;
}

void PreviewController::finishPreparing(std::uint64_t run, Prepared prepared)
{
    if (run != prepareRun_) {
        return;
    }
    const double duration = prepared.composition ? nonNegative(prepared.composition->duration()) : 0.0;
    setDuration(duration);
    stopTimer_.cancel();
    if (duration <= 0) {
        // Nothing of this project plays; neither may the last one's media.
        player_.load(std::nullopt);
        tickTimer_.stop();
        frameTimer_.stop();
        updateFrame();
        setCurrentTime(0);
        Q_EMIT rateChanged();
        setErrorMessage(
            L10n::error(text_, AudioExportError::exportFailed(text_.localized("нет доступных медиафрагментов для предпросмотра"))));
        setIsPreparing(false);
        return;
    }
    // The player's copy and the waveform's: the segments of millions of clips take hundreds of megabytes each.
    platform::PreviewComposition composition = *prepared.composition;
    player_.load(std::move(prepared.composition));
    tickTimer_.stop();
    Q_EMIT rateChanged();
    setCurrentTime(0);
    frameTimer_.start();

    const int skipped = prepared.skipped;
    waveformTask_ = tasks_.start([this, composition = std::move(composition)](
                                     std::stop_token stop) { return backend_.waveform(composition, kWaveformPoints, stop); },
                                 [this, run, skipped](TaskOutcome<std::vector<float>>& outcome) { finishWaveform(run, skipped, outcome); });
}

void PreviewController::finishWaveform(std::uint64_t run, int skipped, TaskOutcome<std::vector<float>>& outcome)
{
    if (run != prepareRun_) {
        return;
    }
    if (outcome.succeeded()) {
        setWaveform(std::move(outcome.value()));
        if (skipped > 0) {
            setErrorMessage(text_.format("Предпросмотр: пропущено клипов — %d", skipped));
        }
    } else {
        try {
            std::rethrow_exception(outcome.error());
        } catch (const std::exception& error) {
            // The picture stays; the skipped count is not told then.
            setErrorMessage(L10n::error(text_, error));
        }
    }
    setIsPreparing(false);
}

void PreviewController::trackPreview()
{
    if (analytics_ != nullptr) {
        analytics_->track(AnalyticsEvent::preview, true);
    }
}

void PreviewController::play(double start, double end)
{
    trackPreview();
    stopTimer_.cancel();
    const double leadIn = std::isnan(start) ? 0.0 : std::max(start - 0.2, 0.0);
    const double leadOut = std::min(end + 0.25, duration_);
    const double target = std::max(std::min(leadIn, duration_), 0.0);
    if (player_.hasMedia()) {
        player_.seek(target);
        startPlaying();
        refreshPlayhead();
    }
    double delay = leadOut - leadIn;
    if (!std::isfinite(delay) || delay < 0.1) {
        delay = 0.1;
    }
    QPointer<PreviewController> self(this);
    stopTimer_ = clock_.singleShot(std::chrono::milliseconds(std::llround(delay * 1000)), [self] {
        if (self) {
            self->pause();
        }
    });
}

void PreviewController::startPlaying()
{
    player_.play();
    if (player_.isPlaying()) {
        tickTimer_.start();
        frameTimer_.start();
        Q_EMIT rateChanged();
    }
}

void PreviewController::pause()
{
    if (!player_.isPlaying()) {
        return;
    }
    player_.pause();
    tickTimer_.stop();
    refreshPlayhead();
    Q_EMIT rateChanged();
}

void PreviewController::togglePlayback()
{
    trackPreview();
    if (rate() == 0) {
        startPlaying();
    } else {
        pause();
    }
}

void PreviewController::seek(double seconds)
{
    const double target = std::isnan(seconds) ? 0.0 : std::max(std::min(seconds, duration_), 0.0);
    if (!player_.hasMedia()) {
        return;
    }
    player_.seek(target);
    frameTimer_.start();
    refreshPlayhead();
}

void PreviewController::refreshPlayhead()
{
    const bool wasPlaying = player_.isPlaying();
    setCurrentTime(nonNegative(player_.position()));
    if (wasPlaying && !player_.isPlaying()) {
        // Played to the end.
        tickTimer_.stop();
        Q_EMIT rateChanged();
    }
    tick(currentTime_);
}

void PreviewController::updateFrame()
{
    const auto frame = player_.currentFrame();
    if (!player_.isPlaying() && frame) {
        // Standing: the picture at the playhead is in; nothing more to fetch.
        frameTimer_.stop();
    }
    const void* pixels = frame && !frame->black ? static_cast<const void*>(frame->pixels.get()) : nullptr;
    if (pixels == framePixels_) {
        return;
    }
    framePixels_ = pixels;
    if (pixels == nullptr) {
        frame_ = QImage();
    } else {
        // The image shares the decoded pixels; the copy of the pointer keeps them alive.
        auto* keep = new std::shared_ptr<const std::vector<std::uint32_t>>(frame->pixels);
        frame_ = QImage(
            reinterpret_cast<const uchar*>((*keep)->data()), frame->width, frame->height, frame->width * 4, QImage::Format_RGB32,
            [](void* owner) { delete static_cast<std::shared_ptr<const std::vector<std::uint32_t>>*>(owner); }, keep);
    }
    Q_EMIT frameChanged();
}

void PreviewController::setCurrentTime(double value)
{
    if (value == currentTime_) {
        return;
    }
    currentTime_ = value;
    Q_EMIT currentTimeChanged();
}

void PreviewController::setDuration(double value)
{
    if (value == duration_) {
        return;
    }
    duration_ = value;
    Q_EMIT durationChanged();
}

void PreviewController::setWaveform(std::vector<float> value)
{
    if (value == waveform_) {
        return;
    }
    waveform_ = std::move(value);
    Q_EMIT waveformChanged();
}

void PreviewController::setIsPreparing(bool value)
{
    if (value == isPreparing_) {
        return;
    }
    isPreparing_ = value;
    Q_EMIT isPreparingChanged();
}

void PreviewController::setErrorMessage(std::optional<std::string> value)
{
    if (value == errorMessage_) {
        return;
    }
    errorMessage_ = std::move(value);
    Q_EMIT errorMessageChanged();
}

} // namespace velmora::app
