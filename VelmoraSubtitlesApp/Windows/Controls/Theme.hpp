#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>

class QAbstractScrollArea;
class QApplication;
class QLabel;
class QPainter;
class QRectF;
class QWidget;

// The one dark palette every window is drawn from, and the symbols.
namespace velmora::app::Theme {

[[nodiscard]] QColor window();         // root view of every window
[[nodiscard]] QColor panel();          // cards, secondary buttons
[[nodiscard]] QColor panelAlt();       // alternative panels
[[nodiscard]] QColor inset();          // sunken areas
[[nodiscard]] QColor text();           // primary text
[[nodiscard]] QColor textDim();        // secondary text
[[nodiscard]] QColor textFaint();      // tertiary text
[[nodiscard]] QColor accent();         // accent blue
[[nodiscard]] QColor titleClip();      // title-clip violet
[[nodiscard]] QColor userEdited();     // words the user edited
[[nodiscard]] QColor ok();             // success green
[[nodiscard]] QColor hairline();       // white at 0.08
[[nodiscard]] QColor hairlineStrong(); // white at 0.14

// The system family at a size in the design's points (device-independent
// pixels, rounded) and a weight.
[[nodiscard]] QFont font(double pointSize, QFont::Weight weight = QFont::Normal);
// The monospaced design at a size in the design's points, as `font` rounds it.
[[nodiscard]] QFont monospaceFont(double pointSize, QFont::Weight weight = QFont::Normal);
// Thin bars of the dark windows on a scroll area: a faint handle, no arrows,
// no track.
void styleScrollBars(QAbstractScrollArea& area);
// A label colour for a widget through its palette.
void setTextColor(QWidget& widget, const QColor& color);
// A word-wrapped label in the theme's font of that size, weight and colour.
[[nodiscard]] QLabel* wrappedLabel(double pointSize, QFont::Weight weight, const QColor& color, const QString& text = {});
// The keyboard's place, drawn alike on every control: a ring of
// focusRingWidth just inside `bounds`, in the accent, or in white where the
// control's own fill is the accent.
inline constexpr double focusRingWidth = 1.5;
void drawFocusRing(QPainter& painter, const QRectF& bounds, double radius, const QColor& color = accent());
// A top-level view's own background: the window colour, filled by Qt.
void fillWithWindowColour(QWidget& widget);
// The dark palette for the whole application, window colour as background,
// and Fusion with the theme's focus ring where Fusion marks the focus with a
// frame of its own (check boxes, tool buttons, buttons drawn by a style sheet).
void apply(QApplication& application);

// One of our symbols (resources/icons/<name>.svg), rendered at size x size
// device-independent pixels for the given device pixel ratio and, unless the
// colour is invalid, tinted with it.
[[nodiscard]] QPixmap symbol(const QString& name, int size, const QColor& tint = QColor(), double pixelRatio = 1.0);
// The application icon's symbol name.
inline constexpr const char* applicationIconName = "velmora-subtitles";
// Gives every window the application icon once the first window has been
// drawn: drawing the icon takes longer than drawing that window.
void setApplicationIconAfterFirstPaint(QApplication& application);

} // namespace velmora::app::Theme
