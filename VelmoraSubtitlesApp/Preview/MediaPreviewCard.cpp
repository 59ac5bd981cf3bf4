/*
 * Builds the preview card and keeps it in step with the controller and the model. Each source
 * signal runs a small function that reads the current value and passes it to a widget, and the
 * constructor runs the same functions once to fill the card. User input goes the other way, to the
 * controller alone, and its effect comes back through the controller's signals. The subtitle over
 * the picture depends on time, drafts and style together, so all of these lead to
 * refreshOverlay().
 */
#include "VelmoraSubtitlesApp/Preview/MediaPreviewCard.hpp"

#include "VelmoraSubtitlesApp/Preview/PlayPauseButton.hpp"
#include "VelmoraSubtitlesApp/Preview/PreviewController.hpp"
#include "VelmoraSubtitlesApp/Preview/PreviewVideoView.hpp"
#include "VelmoraSubtitlesApp/Preview/SubtitleVideoOverlay.hpp"
#include "VelmoraSubtitlesApp/Preview/TimelineWaveformView.hpp"
#include "VelmoraSubtitlesApp/Project/ProjectViewModel.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/DarkCard.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/TimeText.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <cmath>
#include <cstdint>

namespace velmora::app {

MediaPreviewCard::MediaPreviewCard(ProjectViewModel& model, PreviewController& preview, QWidget* parent)
    : QWidget(parent),
      model_(model),
      preview_(preview)
{
    setObjectName(QStringLiteral("mediaPreviewCard"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    video_ = new PreviewVideoView;
    video_->setObjectName(QStringLiteral("previewVideo"));
    column->addWidget(video_);

    // The controller clamps the seconds to the duration and ignores a seek without media; the new
    // time returns through currentTimeChanged.
    waveform_ = new TimelineWaveformView([this](double seconds) { preview_.seek(seconds); });
    waveform_->setObjectName(QStringLiteral("previewWaveform"));
    column->addWidget(waveform_);

    auto* row = new QHBoxLayout;
    playButton_ = new PlayPauseButton;
    playButton_->setObjectName(QStringLiteral("previewPlayButton"));
    // The icon isn't changed here: playback may not start, so it follows the controller's rate.
    connect(playButton_, &QAbstractButton::clicked, this, [this] { preview_.togglePlayback(); });
    row->addWidget(playButton_);
    time_ = new QLabel;
    time_->setObjectName(QStringLiteral("previewTime"));
    QFont mono = Theme::font(9.5);
    // Digits of one width keep the time from shifting as it runs; the hint picks a substitute if
    // the family is missing.
    mono.setStyleHint(QFont::Monospace);
    mono.setFamily(QStringLiteral("monospace"));
    time_->setFont(mono);
    Theme::setTextColor(*time_, Theme::textDim());
    row->addWidget(time_);
    auto* note = new QLabel(QString::fromStdString(model.text().localized("Исходное медиа · предпросмотр без эффектов Final Cut")));
    note->setObjectName(QStringLiteral("previewNote"));
    note->setFont(Theme::font(9));
    Theme::setTextColor(*note, Theme::textFaint());
    // In the inspector's 410 it wraps rather than widening the column past its edge.
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Ignored drops the text's own width from the row's size, and the stretch of 1 below gives the
    // note whatever the button and the time leave over.
    note->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(note, 1);
    // The row had no parent widget until now; adding it here gives its button and labels to
    // content.
    column->addLayout(row);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new DarkCard(14, content));

    // These functions take no arguments and read the source afresh, so they serve both as slots
    // and for the first fill below.
    const auto picture = [this] { video_->setFrame(preview_.frame()); };
    const auto preparing = [this] {
        video_->setPreparing(preview_.isPreparing() ? QString::fromStdString(model_.text().localized("Подготовка превью…")) : QString());
    };
    const auto error = [this] { video_->setError(QString::fromStdString(preview_.errorMessage().value_or(""))); };
    const auto samples = [this] { waveform_->setSamples(preview_.waveform()); };
    const auto duration = [this] {
        waveform_->setDuration(preview_.duration());
        refreshOverlay();
    };
    // New drafts can change the bars and also which subtitle lies under the playhead.
    const auto drafts = [this] {
        waveform_->setDrafts(model_.subtitleDrafts());
        refreshOverlay();
    };
    const auto selection = [this] { waveform_->setSelectedID(model_.selectedDraftID()); };
    const auto playing = [this] { playButton_->setPlaying(preview_.rate() != 0); };
    // Passing this as the context ends each connection with the card, since the model and the
    // controller are only referenced and may live longer.
    connect(&preview_, &PreviewController::frameChanged, this, picture);
    connect(&preview_, &PreviewController::isPreparingChanged, this, preparing);
    connect(&preview_, &PreviewController::errorMessageChanged, this, error);
    connect(&preview_, &PreviewController::waveformChanged, this, samples);
    connect(&preview_, &PreviewController::durationChanged, this, duration);
    connect(&preview_, &PreviewController::currentTimeChanged, this, &MediaPreviewCard::refreshPlayhead);
    connect(&preview_, &PreviewController::rateChanged, this, playing);
    connect(&model_, &ProjectViewModel::subtitleDraftsChanged, this, drafts);
    // A text edit keeps every span: the bars stay, the overlay's text changes.
    connect(&model_, &ProjectViewModel::subtitleDraftEdited, this, &MediaPreviewCard::refreshOverlay);
    connect(&model_, &ProjectViewModel::selectedDraftIDChanged, this, selection);
    // Settings that change only how the subtitle looks. A further one read by refreshOverlay()
    // needs its signal in this list, or the picture keeps the old look until the time moves.
    for (const auto signal :
         {&ProjectViewModel::titleStyleChanged, &ProjectViewModel::karaokeFontNameChanged, &ProjectViewModel::karaokeFontSizeChanged,
          &ProjectViewModel::karaokeHorizontalPaddingChanged, &ProjectViewModel::karaokeVerticalPaddingChanged,
          &ProjectViewModel::karaokeTransitionFramesChanged, &ProjectViewModel::basicFontAvailableChanged}) {
        connect(&model_, signal, this, &MediaPreviewCard::refreshOverlay);
    }
    // The signals tell only of later changes, so what the model and the controller already hold is
    // read once here.
    picture();
    preparing();
    error();
    samples();
    duration();
    drafts();
    selection();
    playing();
    refreshPlayhead();
}

void MediaPreviewCard::refreshPlayhead()
{
    const double now = preview_.currentTime();
    time_->setText(TimeText::minutesSeconds(now));
    waveform_->setCurrentTime(now);
    // When playback pauses or ends, the controller sends the new time before rateChanged, so the
    // icon is brought up to date here as well.
    playButton_->setPlaying(preview_.rate() != 0);
    refreshOverlay();
}

// Builds the overlay anew from the draft under the playhead on every call, as the time is one of
// its inputs.
void MediaPreviewCard::refreshOverlay()
{
    const double now = preview_.currentTime();
    const SubtitleDraft* draft = SubtitleVideoOverlay::currentDraft(model_.subtitleDrafts(), now);
    // Between subtitles the accessible name is cleared too, or a screen reader would still
    // announce the last one.
    if (draft == nullptr) {
        video_->setOverlay(std::nullopt);
        video_->setAccessibleName(QString());
        return;
    }
    // A stored style that isn't recognized is shown as plain.
    const auto style = subtitleTitleStyleFromRawValue(model_.titleStyle()).value_or(SubtitleTitleStyle::plain);
    // The karaoke style uses the user's font; any other style takes Gill Sans if the model reports
    // it available, else Helvetica.
    const std::string font = style == SubtitleTitleStyle::karaokeGradient ? model_.karaokeFontName()
                             : model_.basicFontAvailable()                ? std::string("Gill Sans")
                                                                          : std::string("Helvetica");
    video_->setOverlay(SubtitleVideoOverlay(*draft, style, now, font, model_.karaokeSettings()));
    video_->setAccessibleName(QString::fromStdString(model_.text().format("Предпросмотр субтитра: %@", draft->text)));
}

} // namespace velmora::app
