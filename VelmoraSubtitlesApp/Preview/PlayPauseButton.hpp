#pragma once

#include <QAbstractButton>

namespace velmora::app {

// A plain button showing a play triangle, or two pause bars while playing.
class PlayPauseButton final : public QAbstractButton {
    Q_OBJECT

public:
    explicit PlayPauseButton(QWidget* parent = nullptr);

    void setPlaying(bool playing);
    [[nodiscard]] bool isPlaying() const noexcept { return playing_; }
    [[nodiscard]] QSize sizeHint() const override { return {22, 22}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool playing_ = false;
};

} // namespace velmora::app
