#pragma once

#include "VelmoraSubtitlesApp/Project/Timer.hpp"

#include <QListView>

#include <optional>

namespace velmora::app {

class Clock;

// The review list's view: tells its clicks apart. A single click on a row is
// reported only once the double-click interval has passed without a second
// click (on the injected clock), so a double click never also selects and
// seeks; clicks on a row's delete and play symbols act at once.
class SubtitleListView : public QListView {
    Q_OBJECT
public:
    SubtitleListView(Clock& clock, QWidget* parent = nullptr);
    // A click still waiting for its interval is dropped.
    ~SubtitleListView() override;

Q_SIGNALS:
    void rowClicked(const QModelIndex& index);
    void rowDoubleClicked(const QModelIndex& index);
    void deleteClicked(const QModelIndex& index);
    void playClicked(const QModelIndex& index);
    // A click beside the rows.
    void emptyAreaClicked();
    // The keyboard moved to a row (arrows, pages, Home, End).
    void rowChosenByKeyboard(const QModelIndex& index);
    // Return or F2 on a row.
    void editRequested(const QModelIndex& index);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // The review help belongs to a row's words, not to its symbols.
    bool viewportEvent(QEvent* event) override;
    // QListView lays every row out again for any changed row: one that keeps
    // its height is only repainted.
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) override;

private:
    Clock& clock_;
    std::optional<Timer> pendingClick_;
};

} // namespace velmora::app
