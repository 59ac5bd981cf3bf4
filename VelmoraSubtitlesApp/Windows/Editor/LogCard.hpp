#pragma once

#include "VelmoraSubtitlesApp/Windows/Controls/DarkCard.hpp"

class QListWidget;

namespace velmora::app {

class ProjectViewModel;

// The model's log lines in a small list that follows the newest line, with
// buttons to show the log file and to copy the whole log.
class LogCard : public DarkCard {
    Q_OBJECT
public:
    explicit LogCard(ProjectViewModel& model, QWidget* parent = nullptr);

    [[nodiscard]] QListWidget& list() const noexcept { return *list_; }
    // Red for a line that reports a failure.
    [[nodiscard]] static bool isErrorLine(const std::string& line);

private:
    void sync();

    ProjectViewModel& model_;
    QListWidget* list_;
    bool syncPending_ = false;
};

} // namespace velmora::app
