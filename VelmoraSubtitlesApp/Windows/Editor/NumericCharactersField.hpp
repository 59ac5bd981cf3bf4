#pragma once

#include <QLineEdit>

#include <functional>

namespace velmora::app {

// A three-character integer field bound to a model value: typing keeps only
// numeric characters; Return or the loss of the focus commits the text,
// clamped into the range, and runs onCommit when that changed the value.
// While it has no focus it shows the model's value.
class NumericCharactersField : public QLineEdit {
    Q_OBJECT
public:
    struct Binding {
        std::function<int()> get;
        std::function<void(int)> set;
    };

    NumericCharactersField(Binding value, int lowest, int highest, std::function<void()> onCommit, QWidget* parent = nullptr);

    // The text kept of typed or pasted text: its first three numeric
    // characters (any Unicode numeric value), in order.
    [[nodiscard]] static QString filtered(const QString& text);

    void commit();
    // The bound value changed elsewhere: shown unless the user is typing.
    void followValue();
    // Shows the bound value, as at creation.
    void resetText();

protected:
    void focusOutEvent(QFocusEvent* event) override;

private:
    void filterText(const QString& text);

    Binding value_;
    int lowest_;
    int highest_;
    std::function<void()> onCommit_;
};

} // namespace velmora::app
