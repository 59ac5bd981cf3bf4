/*
 * Computes window frames and screen choices from the rectangles passed in, keeping no state.
 * Widening and collapsing return nothing when the frame already fits, so a caller moves the window
 * only when given a result. The return from the workspace builds on the collapse, which clamps its
 * result to the screen.
 */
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
    // A window taller than 760 keeps its height, up to the screen's.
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

namespace {

bool isSettingsSize(const QSize& size)
{
    return std::abs(size.width() - settingsSize.width()) <= 2 && std::abs(size.height() - settingsSize.height()) <= 2;
}

// `frame` moved into the screen; without one, as it is.
QRect clamped(QRect frame, const std::optional<QRect>& available)
{
    if (available) {
        // Right and top edges win when the screen is smaller than the window.
        const int x = std::min(std::max(frame.x(), available->left()), available->x() + available->width() - frame.width());
        // In a 600 high area starting at 0, a 700 high frame first gets -100, then 0: the title
        // bar stays visible and the bottom overhangs.
        const int y = std::max(std::min(frame.y(), available->y() + available->height() - frame.height()), available->top());
        frame.moveTo(x, y);
    }
    return frame;
}

} // namespace

std::optional<QRect> collapseEditorToSettings(const QRect& frame, const std::optional<QRect>& available)
{
    if (isSettingsSize(frame.size())) {
        return std::nullopt;
    }
    // Not QRect::right(), which is one less than x + width. A frame at (100, 100) of 1160 x 760
    // has right 1260 and middle 480, giving (800, 130) before clamping.
    const int right = frame.x() + frame.width();
    const int middle = frame.y() + frame.height() / 2;
    return clamped(QRect(QPoint(right - settingsSize.width(), middle - settingsSize.height() / 2), settingsSize), available);
}

std::optional<QRect> returnFromWorkspace(const QRect& frame, const QRect& before, const QRect& widened,
                                         const std::optional<QRect>& available)
{
    if (frame != widened) {
        return collapseEditorToSettings(frame, available);
    }
    // Collapsing gives nothing when `before` was already about the settings size; `before` then
    // returns exactly, without clamping.
    return collapseEditorToSettings(before, available).value_or(before);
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
    // The index is checked against the current list, since it may come from a longer one.
    if (panelScreen && *panelScreen < screens.size()) {
        return panelScreen;
    }
    if (screens.empty()) {
        return std::nullopt;
    }
    return 0;
}

} // namespace velmora::app::WindowGeometry
