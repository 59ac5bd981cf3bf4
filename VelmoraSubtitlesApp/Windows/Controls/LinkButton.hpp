#pragma once

#include <QPushButton>

namespace velmora::app {

// A button drawn as its text alone, in the accent colour (faint while
// disabled), like a link; ringed while it has the focus.
class LinkButton : public QPushButton {
    Q_OBJECT
public:
    LinkButton(const QString& text, double pointSize, QWidget* parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace velmora::app
