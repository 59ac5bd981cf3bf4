#pragma once

#include <string>
#include <vector>

class QWidget;

namespace velmora::app::screenshots {

// What of a shown window does not fit: each visible widget that reaches past
// its window or past the card it sits in, across the width of the scrolling
// column it sits in, and each label or button narrower than its text. One
// line a fault, naming the widget by its object name or class.
[[nodiscard]] std::vector<std::string> layoutFaults(const QWidget& window);

} // namespace velmora::app::screenshots
