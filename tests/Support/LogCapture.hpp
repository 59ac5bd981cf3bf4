/*
 * A scope guard over the shared logger: construction saves the level and callback before replacing
 * them, destruction restores both. In between, logged messages pile up in one vector that
 * messages() copies out under the same mutex the callback takes.
 */
#pragma once

// Collects what the engine's logging facade emits while a test runs and puts
// the shared level and callback back afterwards.

#include <mutex>
#include <string>
#include <vector>

#include "KestrowCore/Logging.hpp"

namespace testsupport {

class LogCapture {
public:
    explicit LogCapture(kestrow::Logging::LogLevel level)
        : previousLevel_(kestrow::Logging::shared().logLevel()),
          previousCallback_(kestrow::Logging::shared().loggingCallback())
    {
        kestrow::Logging::shared().setLogLevel(level);
        // The callback holds this object's address, so the object must stay where it is and put
        // the old callback back before it dies.
        kestrow::Logging::shared().setLoggingCallback([this](const std::string& message) {
            std::lock_guard guard(mutex_);
            messages_.push_back(message);
        });
    }
    ~LogCapture()
    {
        kestrow::Logging::shared().setLoggingCallback(previousCallback_);
        kestrow::Logging::shared().setLogLevel(previousLevel_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> messages() const
    {
        std::lock_guard guard(mutex_);
        return messages_;
    }

private:
    kestrow::Logging::LogLevel previousLevel_;
    kestrow::Logging::Callback previousCallback_;
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
};

} // namespace testsupport
