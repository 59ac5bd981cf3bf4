#pragma once

#include "VelmoraSubtitlesApp/Windows/DropPanel/DropReceiver.hpp"

#include <QWidget>

#include <functional>

class QLabel;

namespace velmora::app {

class Localizer;

// The drop panel's zone: takes drags through a DropReceiver, highlights while
// one is over it, and is one big button that opens the file chooser, by a
// click or, once Tab reached it, by Space or Return.
class DropZone : public QWidget {
    Q_OBJECT
public:
    DropZone(const Localizer& text, DropReceiver::Callbacks callbacks, std::filesystem::path temporaryFolder, std::function<void()> onClick,
             QWidget* parent = nullptr);

    [[nodiscard]] bool isHighlighted() const noexcept { return highlighted_; }
    // Used by the receiver; also lets tests drive the highlight.
    void setHighlighted(bool highlighted);
    [[nodiscard]] DropReceiver& receiver() noexcept { return receiver_; }
    // While a project is read, the line under the headline says so instead
    // of offering the chooser (which still opens, and a drop still counts).
    void setLoading(bool loading);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshSymbol();

    bool highlighted_ = false;
    DropReceiver receiver_;
    std::function<void()> onClick_;
    QLabel* symbol_;
    QLabel* chooseHint_;
    QLabel* loadingHint_;
};

} // namespace velmora::app
