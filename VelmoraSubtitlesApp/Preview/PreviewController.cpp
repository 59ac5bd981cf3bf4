#include "VelmoraSubtitlesApp/Preview/PreviewController.hpp"

#include "Platform/Media/WaveformReduction.hpp"
#include "VelmoraCore/AudioExportError.hpp"
#include "VelmoraCore/AudioRangeExporter.hpp"
#include "VelmoraSubtitlesApp/AnalyticsClient.hpp"
#include "VelmoraSubtitlesApp/L10n.hpp"
#include "VelmoraSubtitlesApp/Preview/AudioOutputClock.hpp"
#include "VelmoraSubtitlesApp/Preview/SilentPlaybackClock.hpp"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace velmora::app {
namespace {

// Frames are looked for a little more often than a 60 Hz screen refreshes.
constexpr int kFrameMilliseconds = 15;

std::unique_ptr<PlaybackClock> playbackClockFor(PreviewController::Services& services)
{
    if (services.playbackClock) {
        return std::move(services.playbackClock);
    }
    if (auto output = AudioOutputClock::create(services.backend)) {
        return output;
    }
    return std::make_unique<SilentPlaybackClock>();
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
      plan_(services.plan ? std::move(services.plan) : [](const TimelineMediaSlice& slice) { return AudioRangeExporter::plan(slice); }),
      player_(services.backend, playbackClockFor(services), services.maxFrameWidth, services.maxFrameHeight),
      latestRun_(std::make_shared<std::atomic<std::uint64_t>>(0))
{
    tickTimer_.setTimerType(Qt::PreciseTimer);
    tickTimer_.setInterval(kTickMilliseconds);
    connect(&tickTimer_, &QTimer::timeout, this, &PreviewController::refreshPlayhead);
    frameTimer_.setTimerType(Qt::PreciseTimer);
    frameTimer_.setInterval(kFrameMilliseconds);
    connect(&frameTimer_, &QTimer::timeout, this, &PreviewController::updateFrame);
    workers_.setMaxThreadCount(2);
}

PreviewController::~PreviewController()
{
    stopTimer_.cancel();
    latestRun_->store(0);
    waveformStop_.request_stop();
    workers_.waitForDone();
}

void PreviewController::prepare(const std::vector<TimelineMediaSlice>& slices)
{
    const std::uint64_t run = ++prepareRun_;
    latestRun_->store(run);
    waveformStop_.request_stop();
    setIsPreparing(true);
    setErrorMessage(std::nullopt);
    setWaveform({});

    QPointer<PreviewController> self(this);
    workers_.start([this, self, run, slices, latest = latestRun_] {
        Prepared prepared;
        platform::PreviewComposition composition;
        for (const auto& slice : slices) {
            if (latest->load() != run) {
                return; // a newer prepare() took over
            }
            try {
                const AudioRangePlan plan = plan_(slice);
                const auto info = backend_.probe(slice.asset.url);
                composition.segments.push_back(platform::PreviewSegment{slice.asset.url, plan.offset, plan.duration,
                                                                        slice.timelineStart.seconds(), info.rotation, info.hasVideo,
                                                                        info.hasAudio});
            } catch (const std::exception&) {
                ++prepared.skipped;
            }
        }
        if (composition.duration() > 0) {
            prepared.composition = std::move(composition);
        }
        QMetaObject::invokeMethod(
            self.data(),
            [self, run, prepared = std::move(prepared)]() mutable {
                if (self) {
                    self->finishPreparing(run, std::move(prepared));
                }
            },
            Qt::QueuedConnection);
    });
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
    const platform::PreviewComposition composition = *prepared.composition;
    player_.load(std::move(prepared.composition));
    tickTimer_.stop();
    Q_EMIT rateChanged();
    setCurrentTime(0);
    frameTimer_.start();

    waveformStop_ = std::stop_source();
    QPointer<PreviewController> self(this);
    const int skipped = prepared.skipped;
    workers_.start([this, self, run, skipped, composition, stop = waveformStop_.get_token()] {
        std::vector<float> waveform;
        std::optional<std::string> failure;
        try {
            const auto peaks = backend_.bufferPeaks(composition, stop);
            waveform = platform::WaveformReduction::reduce(peaks, kWaveformPoints);
        } catch (const std::exception& error) {
            failure = L10n::error(text_, error);
        }
        QMetaObject::invokeMethod(
            self.data(),
            [self, run, skipped, waveform = std::move(waveform), failure = std::move(failure)]() mutable {
                if (self) {
                    self->finishWaveform(run, std::move(waveform), std::move(failure), skipped);
                }
            },
            Qt::QueuedConnection);
    });
}

void PreviewController::finishWaveform(std::uint64_t run, std::vector<float> waveform, std::optional<std::string> failure, int skipped)
{
    if (run != prepareRun_) {
        return;
    }
    if (failure) {
        setErrorMessage(std::move(failure));
    } else {
        setWaveform(std::move(waveform));
        if (skipped > 0) {
            setErrorMessage(text_.format("Предпросмотр: пропущено клипов — %d", skipped));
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
