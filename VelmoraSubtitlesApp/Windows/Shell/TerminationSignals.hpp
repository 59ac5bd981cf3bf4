#pragma once

#include <QObject>

class QSocketNotifier;

namespace velmora::app {

// SIGTERM (a desktop logging out) and SIGINT end the application the orderly
// way, through the event loop, so that termination runs: the crash marker is
// removed and the log gets its last line, instead of a counted crash. One per
// process, on the main thread.
class TerminationSignals final : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

private:
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace velmora::app
