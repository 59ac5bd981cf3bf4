/*
 * Flows items into lines within a given width and centres each one vertically in its line. One
 * routine, arrange, both measures and places: heightForWidth runs it without moving anything and
 * setGeometry runs it for real, so the height promised to Qt matches the lines that appear. Items
 * that report themselves empty, such as hidden widgets, take neither space nor spacing. The layout
 * owns its items until takeAt hands one back.
 */
#include "VelmoraSubtitlesApp/Windows/Controls/WrappingRowLayout.hpp"

#include <QWidget>

#include <algorithm>

namespace velmora::app {

WrappingRowLayout::WrappingRowLayout(int horizontalSpacing, int verticalSpacing, QWidget* parent)
    : QLayout(parent),
      horizontalSpacing_(horizontalSpacing),
      verticalSpacing_(verticalSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

WrappingRowLayout::~WrappingRowLayout()
{
    // QLayout leaves stored items to the subclass. Deleting a widget's item does not delete the
    // widget.
    for (QLayoutItem* item : items_) {
        delete item;
    }
}

void WrappingRowLayout::addItem(QLayoutItem* item) { items_.push_back(item); }

int WrappingRowLayout::count() const { return static_cast<int>(items_.size()); }

QLayoutItem* WrappingRowLayout::itemAt(int index) const
{
    // Qt walks a layout with rising indexes until it gets null, so an index past the end is a
    // normal question.
    return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* WrappingRowLayout::takeAt(int index)
{
    if (index < 0 || index >= count()) {
        return nullptr;
    }
    QLayoutItem* item = items_[static_cast<std::size_t>(index)];
    items_.erase(items_.begin() + index);
    return item;
}

Qt::Orientations WrappingRowLayout::expandingDirections() const { return {}; }

bool WrappingRowLayout::hasHeightForWidth() const { return true; }

int WrappingRowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize WrappingRowLayout::minimumSize() const
{
    // Widest and tallest are taken separately: hints of 80x20 and 50x30 give 80x30 before margins.
    QSize size;
    for (const QLayoutItem* item : items_) {
        if (!item->isEmpty()) {
            size = size.expandedTo(item->sizeHint());
        }
    }
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize WrappingRowLayout::sizeHint() const
{
    // All on one line.
    int width = 0;
    int height = 0;
    for (const QLayoutItem* item : items_) {
        if (item->isEmpty()) {
            continue;
        }
        width += (width > 0 ? horizontalSpacing_ : 0) + item->sizeHint().width();
        height = std::max(height, item->sizeHint().height());
    }
    const QMargins margins = contentsMargins();
    return {width + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
}

void WrappingRowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int WrappingRowLayout::arrange(const QRect& rect, bool place) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    std::vector<QLayoutItem*> line;
    int top = area.top();
    // Each line's items centred on it, at the line's height.
    const auto finishLine = [&] {
        int height = 0;
        for (const QLayoutItem* item : line) {
            height = std::max(height, item->sizeHint().height());
        }
        if (place) {
            int x = area.left();
            for (QLayoutItem* item : line) {
                const QSize size = item->sizeHint();
                item->setGeometry(QRect(QPoint(x, top + (height - size.height()) / 2), size));
                x += size.width() + horizontalSpacing_;
            }
        }
        top += height + verticalSpacing_;
        line.clear();
    };
    int x = area.left();
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) {
            continue;
        }
        const int width = item->sizeHint().width();
        // QRect::right() is left + width - 1, hence the + 1. In an area 100 wide with spacing 8,
        // after an item of 40 one of 52 ends exactly at 100 and stays, one of 53 wraps. An item
        // wider than the area still gets a line, because an empty line never wraps.
        if (!line.empty() && x + horizontalSpacing_ + width > area.right() + 1) {
            finishLine();
            x = area.left();
        }
        x += (line.empty() ? 0 : horizontalSpacing_) + width;
        line.push_back(item);
    }
    if (!line.empty()) {
        finishLine();
        // finishLine adds spacing below each line; the last line has none to follow.
        top -= verticalSpacing_;
    }
    return top - area.top() + contentsMargins().top() + contentsMargins().bottom();
}

} // namespace velmora::app
