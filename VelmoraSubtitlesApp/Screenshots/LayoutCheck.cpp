/*
 * Looks through the widgets of a window for layout faults and describes each in a line of text. A
 * widget is measured against what bounds it: the window, or the width of its scrolled column, and
 * also the card it stands in. Separately, labels and buttons are checked for text wider than they
 * are. The checks are independent, so one widget can give several faults.
 */
#include "LayoutCheck.hpp"

#include "VelmoraSubtitlesApp/Windows/Controls/DarkCard.hpp"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QLabel>
#include <QWidget>

namespace velmora::app::screenshots {
namespace {

// The object name, or the class name where there is none, followed by up to 40 characters of the
// text of a label or button, to tell apart widgets of one class.
std::string nameOf(const QWidget& widget)
{
    const QString name = widget.objectName();
    std::string text = name.isEmpty() ? widget.metaObject()->className() : name.toStdString();
    if (const auto* label = qobject_cast<const QLabel*>(&widget); label != nullptr && !label->text().isEmpty()) {
        text += " «" + label->text().left(40).toStdString() + "»";
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(&widget); button != nullptr && !button->text().isEmpty()) {
        text += " «" + button->text().left(40).toStdString() + "»";
    }
    return text;
}

std::string describe(const QRect& rect)
{
    return std::to_string(rect.x()) + "," + std::to_string(rect.y()) + " " + std::to_string(rect.width()) + "x" +
           std::to_string(rect.height());
}

// The widget's rectangle in the coordinates of `ancestor`, which must really be one of its
// ancestors, as mapTo() requires.
QRect rectIn(const QWidget& widget, const QWidget& ancestor) { return {widget.mapTo(&ancestor, QPoint(0, 0)), widget.size()}; }

// The nearest ancestor below `window` of the given kind.
template <class Kind>
const QWidget* nearest(const QWidget& widget, const QWidget& window)
{
    for (const QWidget* up = widget.parentWidget(); up != nullptr && up != &window; up = up->parentWidget()) {
        if (qobject_cast<const Kind*>(up) != nullptr) {
            return up;
        }
    }
    return nullptr;
}

// A scroll area's viewport: its content scrolls up and down, never sideways.
const QWidget* nearestViewport(const QWidget& widget, const QWidget& window)
{
    for (const QWidget* up = widget.parentWidget(); up != nullptr && up != &window; up = up->parentWidget()) {
        // A viewport is known by its parent, the scroll area that names it as its own. The area's
        // scroll bars are not inside it, so they are measured against the window or an outer
        // viewport.
        if (const auto* area = qobject_cast<const QAbstractScrollArea*>(up->parentWidget()); area != nullptr && area->viewport() == up) {
            return up;
        }
    }
    return nullptr;
}

bool textCut(const QWidget& widget)
{
    if (widget.sizePolicy().horizontalPolicy() == QSizePolicy::Ignored) {
        return false; // made to cut or elide
    }
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
        // A label that wraps or shows a picture is left out, as its width doesn't tell whether
        // text is cut. One pixel of difference is tolerated: at a width of 100, a need of 101
        // passes and 102 is a fault.
        return !label->wordWrap() && !label->text().isEmpty() && label->pixmap().isNull() &&
               label->minimumSizeHint().width() > label->width() + 1;
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) {
        return !button->text().isEmpty() && button->minimumSizeHint().width() > button->width() + 1;
    }
    return false;
}

} // namespace

std::vector<std::string> layoutFaults(const QWidget& window)
{
    std::vector<std::string> faults;
    for (const QWidget* widget : window.findChildren<QWidget*>()) {
        // isVisibleTo() asks whether the widget would show if the window did, so the window itself
        // need not be on screen. Child windows have a place of their own and are skipped, as are
        // widgets with no area.
        if (!widget->isVisibleTo(&window) || widget->isWindow() || widget->size().isEmpty()) {
            continue;
        }
        const QWidget* viewport = nearestViewport(*widget, window);
        const QRect inWindow = rectIn(*widget, window);
        if (viewport == nullptr) {
            if (!window.rect().contains(inWindow)) {
                faults.push_back(nameOf(*widget) + " at " + describe(inWindow) + " reaches past the window " + describe(window.rect()));
            }
        } else {
            const QRect inViewport = rectIn(*widget, *viewport);
            // right() is the last pixel inside, x + width - 1. In a viewport 300 wide it is 299: a
            // widget at 10 with a width of 290 ends on 299 and passes, one of 291 ends on 300 and
            // is a fault. Height isn't compared, since scrolling reaches what lies below.
            if (inViewport.left() < 0 || inViewport.right() > viewport->rect().right()) {
                faults.push_back(nameOf(*widget) + " at " + describe(inViewport) + " reaches past the width of its column " +
                                 describe(viewport->rect()));
            }
        }
        // Holds inside a scrolled column too: the card and its contents move together, so the
        // scroll position doesn't change the result.
        if (const QWidget* card = nearest<DarkCard>(*widget, window); card != nullptr && !card->rect().contains(rectIn(*widget, *card))) {
            faults.push_back(nameOf(*widget) + " at " + describe(rectIn(*widget, *card)) + " reaches past its card " +
                             describe(card->rect()));
        }
        if (textCut(*widget)) {
            faults.push_back(nameOf(*widget) + " is " + std::to_string(widget->width()) + " wide, its text needs " +
                             std::to_string(widget->minimumSizeHint().width()));
        }
    }
    return faults;
}

} // namespace velmora::app::screenshots
