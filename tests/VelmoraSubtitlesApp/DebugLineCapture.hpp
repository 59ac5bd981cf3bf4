/*
 * Routes Qt's debug messages into a static list through a handler that the constructor installs
 * and the destructor removes; captured() copies the list under its lock. Filter rules, handler and
 * list are process-wide, so two captures alive at once would share lines, and the end of either
 * would empty the list for both.
 */
#pragma once

// Switches a Qt logging category's debug lines on and collects the lines
// for the life of the object.

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>
#include <QtGlobal>

#include <mutex>
#include <string>
#include <vector>

namespace velmora::app::apptest {

class DebugLineCapture {
public:
    explicit DebugLineCapture(const std::string& category)
    {
        QLoggingCategory::setFilterRules(QString::fromStdString(category + ".debug=true"));
        previous_ = qInstallMessageHandler(&DebugLineCapture::collect);
    }
    ~DebugLineCapture()
    {
        // The handler goes back first, so messages logged after that no longer reach the list
        // about to be emptied.
        qInstallMessageHandler(previous_);
        QLoggingCategory::setFilterRules(QString());
        std::lock_guard lock(mutex());
        lines().clear();
    }
    DebugLineCapture(const DebugLineCapture&) = delete;
    DebugLineCapture& operator=(const DebugLineCapture&) = delete;

    [[nodiscard]] std::vector<std::string> captured() const
    {
        std::lock_guard lock(mutex());
        return lines();
    }

private:
    // Qt takes a plain function pointer with no context argument, so the lines have to live in
    // statics. Debug lines of other enabled categories land here too.
    static void collect(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        if (type != QtDebugMsg) return;
        std::lock_guard lock(mutex());
        lines().push_back(message.toStdString());
    }
    static std::mutex& mutex()
    {
        static std::mutex instance;
        return instance;
    }
    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> instance;
        return instance;
    }

    QtMessageHandler previous_ = nullptr;
};

} // namespace velmora::app::apptest
