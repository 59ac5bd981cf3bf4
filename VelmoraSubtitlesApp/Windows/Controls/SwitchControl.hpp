#pragma once

#include <QAbstractButton>

namespace velmora::app {

// A small on/off switch with its label at the left, drawn by itself: a pill
// in the accent colour when on, a dim one when off, with a white knob.
class SwitchControl : public QAbstractButton {
    Q_OBJECT
public:
    explicit SwitchControl(const QString& label, QWidget* parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    [[nodiscard]] QRectF trackRect() const;
};

} // namespace velmora::app
