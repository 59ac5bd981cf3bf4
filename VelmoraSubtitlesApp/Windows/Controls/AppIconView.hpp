#pragma once

#include <QWidget>

namespace velmora::app {

// The application icon at size x size, rounded by 0.22 of the size, with a
// soft accent shadow (blur 0.16 and offset 0.05 of the size) around it.
class AppIconView : public QWidget {
    Q_OBJECT
public:
    explicit AppIconView(int size, QWidget* parent = nullptr);

    [[nodiscard]] int iconSize() const noexcept { return size_; }
    [[nodiscard]] double cornerRadius() const noexcept { return 0.22 * size_; }
    [[nodiscard]] double shadowRadius() const noexcept { return 0.16 * size_; }
    [[nodiscard]] double shadowOffset() const noexcept { return 0.05 * size_; }

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int size_;
};

} // namespace velmora::app
