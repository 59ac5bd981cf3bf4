/*
 * Turns one draft, a style and a playhead time into pixels in two steps: layout() derives sizes,
 * colours, blur and the karaoke word box from the picture's size, and paint() calls it for its own
 * area and draws the text image over an optional box. The box that gets filled is the caller's
 * argument, not the layout's own wordBox, so it can stand between two words while a glide lasts.
 * Nothing is cached: each paint builds its text image anew from the fields set by the constructor.
 */
#include "VelmoraSubtitlesApp/Preview/SubtitleVideoOverlay.hpp"

#include "VelmoraCore/KaraokeGradientLayout.hpp"
#include "VelmoraSubtitlesApp/Preview/ImageBlur.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace velmora::app {
namespace {

constexpr double kFrameWidth = 1920;
constexpr double kFrameHeight = 1080;
// Text that wraps to more lines is cut off below the fourth, not shrunk to fit.
constexpr int kMaxLines = 4;

// The karaoke text is drawn larger than the other styles' at the same setting.
constexpr double karaokeTextScale = 1.6;

QFont overlayFont(const SubtitleVideoOverlay::Layout& layout)
{
    // Sized in pixels so that the text follows the picture and not the screen's DPI; Qt refuses a
    // pixel size of zero or less, hence the floor of 1.
    QFont font(layout.family);
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(layout.textSize))));
    return font;
}

template <class Drafts>
const SubtitleDraft* draftAt(const Drafts& drafts, double seconds)
{
    // The end is exclusive, so of drafts running 1 to 2 and 2 to 3, time 2 picks the second. The
    // result points into the list passed in and must not outlive it.
    const auto found = std::find_if(drafts.begin(), drafts.end(),
                                    [&](const SubtitleDraft& draft) { return draft.start <= seconds && seconds < draft.end; });
    return found == drafts.end() ? nullptr : &*found;
}

} // namespace

SubtitleVideoOverlay::SubtitleVideoOverlay(SubtitleDraft draft, SubtitleTitleStyle style, double currentTime, std::string styledFontName,
                                           KaraokeGradientSettings karaokeSettings)
    : draft_(std::move(draft)),
      style_(style),
      currentTime_(currentTime),
      styledFontName_(std::move(styledFontName)),
      karaokeSettings_(std::move(karaokeSettings))
{
}

const SubtitleDraft* SubtitleVideoOverlay::currentDraft(const std::vector<SubtitleDraft>& drafts, double seconds)
{
    return draftAt(drafts, seconds);
}

const SubtitleDraft* SubtitleVideoOverlay::currentDraft(const DraftList& drafts, double seconds) { return draftAt(drafts, seconds); }

// Frames are counted at 30 a second whatever the video's own rate: 15 frames give 0.5 s.
double SubtitleVideoOverlay::transitionSeconds() const noexcept { return static_cast<double>(karaokeSettings_.transitionFrames) / 30.0; }

SubtitleVideoOverlay::Layout SubtitleVideoOverlay::layout(QSizeF size) const
{
    const double w = size.width();
    const double h = size.height();
    const bool plain = style_ == SubtitleTitleStyle::plain;
    const bool karaoke = style_ == SubtitleTitleStyle::karaokeGradient;
    const double base = karaoke ? karaokeSettings_.fontSize : plain ? 63.0 : 84.0;

    Layout out;
    // The size follows the width alone. Plain text in a picture 960 wide gets 960 * 63 / 1920 =
    // 31.5; at 200 wide it would get 6.6, so the floor of 11 takes over.
    out.scaledSize = std::max(w * base / kFrameWidth, 11.0);
    const double s = out.scaledSize;
    out.textSize = karaoke ? karaokeTextScale * s : s;
    out.family = plain ? QStringLiteral("Helvetica") : QString::fromStdString(styledFontName_);
    // Plain text stands in the middle, the other styles 300 frame units lower: y = 540 + 300 = 840
    // in a picture 1080 high.
    out.textCenter = QPointF(w / 2, plain ? h / 2 : h / 2 + h * 300 / kFrameHeight);
    if (usesFocusBlur(style_)) {
        const double full = std::max(0.55 * s, 5.0);
        const double progress = (currentTime_ - draft_.start) / 0.1;
        // The text comes into focus over the draft's first 0.1 s: at 0.05 s progress is 0.5 and
        // half the radius is left. Before the start the blur is full, and capping progress at 1
        // keeps the radius from going negative later on.
        out.blurRadius = progress >= 0 ? (1 - std::min(progress, 1.0)) * full : full;
    }
    out.glowRadius = std::max(0.05 * s, 1.0);
    out.glowColor = plain ? QColor(0, 0, 0, 0) : QColor::fromRgbF(1, 1, 1, 0.22F);
    out.shadowRadius = plain ? 1.0 : std::max(0.13 * s, 2.0);
    out.shadowOffset = plain ? 1.0 : std::max(0.05 * s, 1.0);
    out.shadowColor = QColor::fromRgbF(0, 0, 0, plain ? 0.45F : 0.75F);
    out.boxCornerRadius = std::max(0.18 * s, 3.0);
    if (karaoke) {
        // Laid out at the size the text is drawn, so that a box sits under its word.
        KaraokeGradientSettings drawn = karaokeSettings_;
        drawn.fontSize *= karaokeTextScale;
        for (const auto& box : KaraokeGradientLayout::wordBoxes(draft_.phrase(), drawn)) {
            // In a gap between words no box matches and wordBox stays empty.
            if (box.word.start <= currentTime_ && currentTime_ < box.word.end) {
                const double width = std::max(w * box.width / kFrameWidth, 4.0);
                const double height = std::max(h * box.height / kFrameHeight, 4.0);
                // Box centres are offsets from the frame's middle across and from the text's
                // centre down. With centerX 192 in a picture 960 wide, x is 480 + 96 = 576.
                const QPointF centre(w / 2 + w * box.centerX / kFrameWidth, out.textCenter.y() + h * box.centerY / kFrameHeight);
                out.wordBox = QRectF(centre.x() - width / 2, centre.y() - height / 2, width, height);
                out.wordStart = box.word.start;
                break;
            }
        }
    }
    return out;
}

QImage SubtitleVideoOverlay::textImage(const Layout& layout, QSizeF size) const
{
    const QString text = QString::fromStdString(draft_.text);
    const QFont font = overlayFont(layout);
    const QFontMetricsF metrics(font);
    const double width = 0.9 * size.width();
    const int flags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
    // The huge height leaves the wrapped text room for all its lines, so the true height is known
    // before the next line cuts it to kMaxLines.
    QRectF bounds = metrics.boundingRect(QRectF(0, 0, width, 1e6), flags, text);
    bounds.setHeight(std::min(bounds.height(), kMaxLines * metrics.lineSpacing()));
    // Leaves room on every side for twice the widest radius and the shadow's shift, or the soft
    // edges would be cut off at the image's border. At size 84 without blur that is 2 * 10.92 +
    // 4.2 + 2 = 28.04, rounded up to 29.
    const double margin = std::ceil(2 * std::max({layout.blurRadius, layout.glowRadius, layout.shadowRadius}) + layout.shadowOffset + 2);

    QImage glyphs(static_cast<int>(std::ceil(width + 2 * margin)), static_cast<int>(std::ceil(bounds.height() + 2 * margin)),
                  QImage::Format_ARGB32_Premultiplied);
    glyphs.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is read below.
        QPainter painter(&glyphs);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRectF(margin, margin, width, bounds.height()), flags, text);
    }
    QImage composed(glyphs.size(), QImage::Format_ARGB32_Premultiplied);
    composed.fill(Qt::transparent);
    {
        QPainter painter(&composed);
        // Drawn from back to front: shadow, glow, then the sharp glyphs on top.
        painter.drawImage(QPointF(0, layout.shadowOffset), ImageBlur::shadow(glyphs, layout.shadowColor, layout.shadowRadius));
        if (layout.glowColor.alpha() > 0) {
            painter.drawImage(QPointF(0, 0), ImageBlur::shadow(glyphs, layout.glowColor, layout.glowRadius));
        }
        painter.drawImage(QPointF(0, 0), glyphs);
    }
    // Blurring the finished picture takes glow and shadow out of focus together with the letters.
    return ImageBlur::blurred(composed, layout.blurRadius);
}

void SubtitleVideoOverlay::paint(QPainter& painter, const QRectF& area, const std::optional<QRectF>& box) const
{
    const Layout shape = layout(area.size());
    painter.save();
    // The clip is set before the translation because area is in the painter's original
    // coordinates. The box and the text centre come after it and count from the area's top left
    // corner.
    painter.setClipRect(area);
    painter.translate(area.topLeft());
    painter.setRenderHint(QPainter::Antialiasing);
    if (box) {
        QLinearGradient fill(box->topLeft(), box->topRight());
        fill.setColorAt(0, QColor::fromRgbF(0.62F, 0.32F, 0.98F, 0.92F));
        QColor accent = Theme::accent();
        accent.setAlphaF(0.9F);
        fill.setColorAt(1, accent);
        QPainterPath path;
        path.addRoundedRect(*box, shape.boxCornerRadius, shape.boxCornerRadius);
        painter.fillPath(path, fill);
    }
    const QImage text = textImage(shape, area.size());
    // The margin is the same on all sides, so centring the image centres the text in it.
    painter.drawImage(QPointF(shape.textCenter.x() - text.width() / 2.0, shape.textCenter.y() - text.height() / 2.0), text);
    painter.restore();
}

} // namespace velmora::app
