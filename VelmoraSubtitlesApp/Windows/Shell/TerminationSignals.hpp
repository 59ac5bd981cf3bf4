#pragma once

#include <QObject>

#include <functional>
#include <utility>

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

    // What a signal does; unset: QCoreApplication::quit().
    void setHandler(std::function<void()> handler) { handler_ = std::move(handler); }

private:
    QSocketNotifier* notifier_ = nullptr;
    std::function<void()> handler_;
};

} // namespace velmora::app
