#pragma once

#include <QLayout>

#include <vector>

namespace velmora::app {

// Lays its items out left to right, each at its preferred size, like words
// on a line: an item that would reach past the right edge starts the next
// line. As narrow as its widest item, so a long translation wraps where a
// row would widen its column.
class WrappingRowLayout : public QLayout {
public:
    WrappingRowLayout(int horizontalSpacing, int verticalSpacing, QWidget* parent = nullptr);
    ~WrappingRowLayout() override;
    WrappingRowLayout(const WrappingRowLayout&) = delete;
    WrappingRowLayout& operator=(const WrappingRowLayout&) = delete;

    void addItem(QLayoutItem* item) override;
    [[nodiscard]] int count() const override;
    [[nodiscard]] QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    [[nodiscard]] Qt::Orientations expandingDirections() const override;
    [[nodiscard]] bool hasHeightForWidth() const override;
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize minimumSize() const override;
    [[nodiscard]] QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Places the items in `rect` when asked to; returns the height they take.
    int arrange(const QRect& rect, bool place) const;

    std::vector<QLayoutItem*> items_;
    int horizontalSpacing_;
    int verticalSpacing_;
};

} // namespace velmora::app
