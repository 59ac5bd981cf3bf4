#pragma once

#include <QWidget>

class QLabel;

namespace velmora::app {

class PlayPauseButton;
class PreviewController;
class PreviewVideoView;
class ProjectViewModel;
class TimelineWaveformView;

// The editor's media card: the picture with the current subtitle over it,
// the waveform strip with the subtitles' bars, and the play row. It reads
// the model and the controller and writes nothing to the model: the strip
// seeks and the button toggles playback.
class MediaPreviewCard final : public QWidget {
    Q_OBJECT

public:
    MediaPreviewCard(ProjectViewModel& model, PreviewController& preview, QWidget* parent = nullptr);

private:
    void refreshOverlay();
    void refreshPlayhead();

    ProjectViewModel& model_;
    PreviewController& preview_;
    PreviewVideoView* video_;
    TimelineWaveformView* waveform_;
    PlayPauseButton* playButton_;
    QLabel* time_;
};

} // namespace velmora::app
