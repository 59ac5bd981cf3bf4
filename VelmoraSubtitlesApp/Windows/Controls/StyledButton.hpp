#pragma once

#include <QPixmap>
#include <QPushButton>

namespace velmora::app {

// The three button looks of the application, drawn by the button itself so
// that no platform style changes them.
class StyledButton : public QPushButton {
    Q_OBJECT
public:
    enum class Kind {
        primary,   // accent fill, 0.75 opacity while pressed
        secondary, // panel fill with a strong hairline, same when pressed
        gradient,  // accent to title-clip gradient with an accent glow
    };

    StyledButton(Kind kind, const QString& text, QWidget* parent = nullptr);

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    // A symbol drawn before the text, in the label's colour.
    void setSymbol(const QString& name);
    // The label's point size and weight (12 pt by default).
    void setLabelFont(double pointSize, QFont::Weight weight);
    // The background's opacity in the current pressed state.
    [[nodiscard]] double backgroundOpacity() const;
    // The whole button's opacity, fill and label alike: faded while disabled.
    [[nodiscard]] double opacity() const;
    // Draws the focus ring, which marks the keyboard's place, also while the
    // focus is elsewhere: on the button Return presses wherever it is.
    void setFocusShown(bool shown);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    [[nodiscard]] QMargins padding() const;
    [[nodiscard]] QColor labelColor() const;

    Kind kind_;
    QString symbolName_;
    bool focusShown_ = false;
};

} // namespace velmora::app
