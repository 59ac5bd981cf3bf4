#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>
#include <span>

// The placement of the working windows, as pure functions of frames (title
// bar included) and screens' available geometry.
namespace velmora::app::WindowGeometry {

inline constexpr QSize settingsSize{460, 700};
inline constexpr QSize workspaceSize{1160, 760};
inline constexpr int panelTopGap = 8;

// The editor widened to the workspace: 1160 wide, at least 760 high, clamped
// to the screen and centred on it. Absent when already at least 1150 wide.
// Without a screen the origin stays and the size is not clamped.
[[nodiscard]] std::optional<QRect> expandEditorLeft(const QRect& frame, const std::optional<QRect>& available);

// The editor back at 460 x 700 keeping its right edge and vertical centre,
// clamped into the screen. Absent when within 2 of that size already.
[[nodiscard]] std::optional<QRect> collapseEditorToSettings(const QRect& frame, const std::optional<QRect>& available);

// The editor back from the workspace its widening (`before` to `widened`)
// made: while it still has the widened frame nothing asked it to move, and it
// returns to `before` (as collapsing `before` gives it when that was not the
// settings size); moved or resized since, as collapseEditorToSettings.
[[nodiscard]] std::optional<QRect> returnFromWorkspace(const QRect& frame, const QRect& before, const QRect& widened,
                                                       const std::optional<QRect>& available);

// The drop panel's top-left corner: centred across the screen, 8 below its top.
[[nodiscard]] QPoint positionDropPanelAtTop(const QSize& panel, const QRect& available);

// The screen the panel belongs on: the first whose geometry holds the pointer,
// else the panel's own, else the primary (index 0). Absent with no screens.
[[nodiscard]] std::optional<std::size_t> screenForPointer(const QPoint& pointer, std::span<const QRect> screens,
                                                          std::optional<std::size_t> panelScreen);

} // namespace velmora::app::WindowGeometry
