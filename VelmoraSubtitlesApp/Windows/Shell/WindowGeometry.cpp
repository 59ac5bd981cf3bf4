#include "VelmoraSubtitlesApp/Windows/Shell/WindowGeometry.hpp"

#include <algorithm>
#include <cstdlib>

namespace velmora::app::WindowGeometry {

std::optional<QRect> expandEditorLeft(const QRect& frame, const std::optional<QRect>& available)
{
    if (frame.width() >= 1150) {
        return std::nullopt;
    }
    int width = workspaceSize.width();
    int height = std::max(workspaceSize.height(), frame.height());
    if (!available) {
        return QRect(frame.topLeft(), QSize(width, height));
    }
    width = std::min(width, available->width());
    height = std::min(height, available->height());
    // QRect's centre rounds down; the exact middle keeps both edges inside.
    const int x = available->x() + (available->width() - width) / 2;
    const int y = available->y() + (available->height() - height) / 2;
    return QRect(x, y, width, height);
}

std::optional<QRect> collapseEditorToSettings(const QRect& frame, const std::optional<QRect>& available)
{
    if (std::abs(frame.width() - settingsSize.width()) <= 2 && std::abs(frame.height() - settingsSize.height()) <= 2) {
        return std::nullopt;
    }
    const int right = frame.x() + frame.width();
    const int middle = frame.y() + frame.height() / 2;
    int x = right - settingsSize.width();
    int y = middle - settingsSize.height() / 2;
    if (available) {
        // Right and top edges win when the screen is smaller than the window.
        x = std::min(std::max(x, available->left()), available->x() + available->width() - settingsSize.width());
        y = std::max(std::min(y, available->y() + available->height() - settingsSize.height()), available->top());
    }
    return QRect(QPoint(x, y), settingsSize);
}

QPoint positionDropPanelAtTop(const QSize& panel, const QRect& available)
{
    // Qt's y grows downwards: the top of the usable area is its top edge.
    const int x = available.x() + (available.width() - panel.width()) / 2;
    return {x, available.y() + panelTopGap};
}

std::optional<std::size_t> screenForPointer(const QPoint& pointer, std::span<const QRect> screens, std::optional<std::size_t> panelScreen)
{
    for (std::size_t index = 0; index < screens.size(); ++index) {
        if (screens[index].contains(pointer)) {
            return index;
        }
    }
    if (panelScreen && *panelScreen < screens.size()) {
        return panelScreen;
    }
    if (screens.empty()) {
        return std::nullopt;
    }
    return 0;
}

} // namespace velmora::app::WindowGeometry
