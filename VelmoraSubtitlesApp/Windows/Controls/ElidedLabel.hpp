#pragma once

#include <QWidget>

namespace velmora::app {

// One line of text cut with an ellipsis at its end when it is wider than the
// label; it never asks for more width than it is given.
class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    ElidedLabel(double pointSize, QFont::Weight weight, const QColor& color, QWidget* parent = nullptr);

    void setText(const QString& text);
    [[nodiscard]] const QString& text() const noexcept { return text_; }
    // The text as drawn at the current width.
    [[nodiscard]] QString shownText() const;
    void setColor(const QColor& color);
    void setAlignment(Qt::Alignment alignment);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor color_;
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
};

} // namespace velmora::app
