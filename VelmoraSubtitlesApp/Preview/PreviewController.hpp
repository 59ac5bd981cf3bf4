#pragma once

#include "Platform/Media/PreviewMediaBackend.hpp"
#include "VelmoraCore/AudioRangePlan.hpp"
#include "VelmoraSubtitlesApp/Localizer.hpp"
#include "VelmoraSubtitlesApp/Preview/PlaybackClock.hpp"
#include "VelmoraSubtitlesApp/Preview/PreviewPlayer.hpp"
#include "VelmoraSubtitlesApp/Project/Clock.hpp"
#include "VelmoraSubtitlesApp/Project/MainThreadQueue.hpp"
#include "VelmoraSubtitlesApp/Project/TaskHandle.hpp"
#include "VelmoraSubtitlesApp/Project/TimelinePreviewController.hpp"
#include "VelmoraSubtitlesApp/Project/WorkerTasks.hpp"

#include <QImage>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::app {

class AnalyticsClient;

// The preview of the loaded timeline: the project's media slices laid on one
// timeline with their gaps, played by a PreviewPlayer, with the playhead,
// the duration, the waveform and one problem text published for the card.
// Main thread only; media is planned, probed and reduced to a waveform on
// worker threads, and only the latest prepare() publishes its result.
class PreviewController final : public QObject, public TimelinePreviewController {
    Q_OBJECT

public:
    struct Services {
        platform::PreviewMediaBackend& backend;
        // Single-shot timers: the automatic pause at the end of a range.
        Clock& clock;
        const Localizer& text;
        AnalyticsClient* analytics = nullptr;
        // Where the time of playback comes from; none: the audio output when
        // the machine has one, else a silent clock.
        std::unique_ptr<PlaybackClock> playbackClock;
        // The clip's usable range from what the backend's probe found in its
        // media file; none: the timeline core's range plan.
        std::function<AudioRangePlan(const TimelineMediaSlice&, const platform::PreviewMediaInfo&)> plan;
        // Largest picture decoded for the card.
        int maxFrameWidth = 960;
        int maxFrameHeight = 540;
    };

    // Values of the waveform: what the strip draws, however long the timeline.
    static constexpr std::size_t kWaveformPoints = 1400;
    static constexpr int kTickMilliseconds = 50;

    explicit PreviewController(Services services, QObject* parent = nullptr);
    ~PreviewController() override;

    void prepare(std::vector<TimelineMediaSlice> slices) override;
    void play(double start, double end) override;
    void pause() override;
    [[nodiscard]] double rate() const override { return player_.isPlaying() ? 1.0 : 0.0; }
    void seek(double seconds) override;
    [[nodiscard]] double currentTime() const override { return currentTime_; }
    [[nodiscard]] double duration() const override { return duration_; }

    // Plays when standing, pauses when playing; counts the preview once a run.
    void togglePlayback();
    // Reads the playhead, publishes it and calls onTick; the 50 ms timer
    // calls it while playing, and a seek once.
    void refreshPlayhead();

    [[nodiscard]] const std::vector<float>& waveform() const noexcept { return waveform_; }
    [[nodiscard]] bool isPreparing() const noexcept { return isPreparing_; }
    [[nodiscard]] const std::optional<std::string>& errorMessage() const noexcept { return errorMessage_; }
    // The picture at the playhead; null in a gap, before the first picture and without media.
    [[nodiscard]] const QImage& frame() const noexcept { return frame_; }

Q_SIGNALS:
    void waveformChanged();
    void currentTimeChanged();
    void durationChanged();
    void isPreparingChanged();
    void errorMessageChanged();
    void rateChanged();
    void frameChanged();

private:
    struct Prepared;

    // Plans and probes the slices (a worker's work), each media file once.
    [[nodiscard]] Prepared compose(std::vector<TimelineMediaSlice> slices, std::stop_token stop) const;
    void finishPreparing(std::uint64_t run, Prepared prepared);
    void finishWaveform(std::uint64_t run, int skipped, TaskOutcome<std::vector<float>>& outcome);
    void startPlaying();
    void updateFrame();
    void trackPreview();

    void setCurrentTime(double value);
    void setDuration(double value);
    void setWaveform(std::vector<float> value);
    void setIsPreparing(bool value);
    void setErrorMessage(std::optional<std::string> value);

    platform::PreviewMediaBackend& backend_;
    Clock& clock_;
    const Localizer& text_;
    AnalyticsClient* analytics_;
    std::function<AudioRangePlan(const TimelineMediaSlice&, const platform::PreviewMediaInfo&)> plan_;
    PreviewPlayer player_;

    std::vector<float> waveform_;
    double currentTime_ = 0;
    double duration_ = 0;
    bool isPreparing_ = false;
    std::optional<std::string> errorMessage_;
    QImage frame_;
    const void* framePixels_ = nullptr;

    Timer stopTimer_;
    QTimer tickTimer_;
    QTimer frameTimer_;
    // Numbers each prepare(); a worker's result from an older one is dropped
    // (and the older one's task is cancelled, so it stops between clips).
    std::uint64_t prepareRun_ = 0;
    TaskHandle prepareTask_;
    TaskHandle waveformTask_;
    // The queue goes after the tasks, which wait for their work on destruction.
    MainThreadQueue mainThread_;
    WorkerTasks tasks_{mainThread_};
};

} // namespace velmora::app
