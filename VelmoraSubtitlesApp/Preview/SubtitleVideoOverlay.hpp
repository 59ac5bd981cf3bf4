#pragma once

#include "VelmoraCore/KaraokeGradientSettings.hpp"
#include "VelmoraCore/SubtitleTitleStyle.hpp"
#include "VelmoraSubtitlesApp/Drafts/SubtitleDraft.hpp"
#include "VelmoraSubtitlesApp/Project/DraftList.hpp"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>
#include <string>
#include <vector>

class QPainter;

namespace velmora::app {

// The current subtitle drawn over the picture roughly as its title style
// looks in Final Cut Pro. Title values are given for a 1920 x 1080 frame and
// scaled to the picture's size. A value: the video view makes one per paint.
class SubtitleVideoOverlay {
public:
    // Where and how the text is drawn in a picture of a given size.
    struct Layout {
        // The scaled base size S, and the text's own size (1.6 S for karaoke).
        double scaledSize = 0;
        double textSize = 0;
        QString family;
        QPointF textCenter;
        double blurRadius = 0;
        double glowRadius = 0;
        QColor glowColor;
        double shadowRadius = 0;
        double shadowOffset = 0;
        QColor shadowColor;
        // The karaoke box of the word under the playhead, and that word's
        // start, which keys its glide from word to word.
        std::optional<QRectF> wordBox;
        double wordStart = 0;
        double boxCornerRadius = 0;
    };

    SubtitleVideoOverlay(SubtitleDraft draft, SubtitleTitleStyle style, double currentTime, std::string styledFontName,
                         KaraokeGradientSettings karaokeSettings);

    // The first draft in list order with start <= t < end; none when none is.
    [[nodiscard]] static const SubtitleDraft* currentDraft(const std::vector<SubtitleDraft>& drafts, double seconds);
    [[nodiscard]] static const SubtitleDraft* currentDraft(const DraftList& drafts, double seconds);

    [[nodiscard]] Layout layout(QSizeF size) const;
    // Paints into `area` (clipped to it); the box is where the gliding box
    // stands now, when there is one.
    void paint(QPainter& painter, const QRectF& area, const std::optional<QRectF>& box) const;
    [[nodiscard]] const SubtitleDraft& draft() const noexcept { return draft_; }
    [[nodiscard]] double transitionSeconds() const noexcept;

private:
    // The text with its glow and shadow, blurred, centred in an image.
    [[nodiscard]] QImage textImage(const Layout& layout, QSizeF size) const;

    SubtitleDraft draft_;
    SubtitleTitleStyle style_;
    double currentTime_;
    std::string styledFontName_;
    KaraokeGradientSettings karaokeSettings_;
};

} // namespace velmora::app
