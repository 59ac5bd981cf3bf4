/*
 * Listens to the application's focus changes and scrolls the area when the new focus lies inside
 * its content.
 */
#include "VelmoraSubtitlesApp/Windows/Controls/ScrollToFocus.hpp"

#include <QApplication>
#include <QScrollArea>

namespace velmora::app::ScrollToFocus {

void follow(QScrollArea& area)
{
    // The area is the connection's context, so the captured reference is not used after its
    // destruction.
    QObject::connect(qApp, &QApplication::focusChanged, &area, [&area](QWidget*, QWidget* now) {
        QWidget* content = area.widget();
        if (now == nullptr || content == nullptr || !content->isAncestorOf(now) || QApplication::mouseButtons() != Qt::NoButton) {
            return;
        }
        area.ensureWidgetVisible(now);
    });
}

} // namespace velmora::app::ScrollToFocus
