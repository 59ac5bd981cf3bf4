#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

namespace velmora::app {

// A plain rounded panel behind its children: a fill and, when given, a
// one-pixel outline drawn half a pixel inside so that it stays sharp.
class RoundedPanel final : public QWidget {
public:
    RoundedPanel(qreal radius, QColor fill, std::optional<QColor> outline = std::nullopt, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal radius_;
    QColor fill_;
    std::optional<QColor> outline_;
};

} // namespace velmora::app
