#pragma once

#include <QWidget>

namespace velmora::app {

// A card: its content padded on all sides, on the panel colour, inside an
// 8-point rounded rectangle outlined by a hairline. The content is laid out
// by the card; the card clips it to the rounded shape.
class DarkCard : public QWidget {
    Q_OBJECT
public:
    DarkCard(int padding, QWidget* content, QWidget* parent = nullptr);

    [[nodiscard]] QWidget* content() const noexcept { return content_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* content_;
};

} // namespace velmora::app
