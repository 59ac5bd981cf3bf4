#pragma once

#include <QPlainTextEdit>

namespace velmora::app {

// The review row's inline editor: plain text that grows from one to three
// lines and scrolls beyond. Return ends the edit (submitted); Shift+Return
// breaks the line, since a subtitle's lines are its text's line feeds.
class SubtitleTextEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit SubtitleTextEditor(QWidget* parent = nullptr);

    // The height for the current number of lines, one to three.
    [[nodiscard]] int preferredHeight() const;
    [[nodiscard]] QSize sizeHint() const override;

Q_SIGNALS:
    void submitted();
    void focusLost();
    // The number of shown lines changed.
    void preferredHeightChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    int lastHeight_ = 0;
};

} // namespace velmora::app
