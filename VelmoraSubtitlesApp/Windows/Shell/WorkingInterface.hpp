#pragma once

#include <filesystem>
#include <string>

namespace velmora::app {

// What the launch sequence asks of the working interface once it exists; the
// window controller implements it, the launch tests record it.
class WorkingInterface {
public:
    virtual ~WorkingInterface() = default;
    // Once, when the interface starts.
    virtual void start() = 0;
    // Shows the working window: the editor with a project, else the drop panel.
    virtual void reopen() = 0;
    // The user asked for the application again (a second launch, the tray)
    // while windows are on screen: brings them to the front where they are.
    // False when none is visible, and then the caller reopens.
    virtual bool raiseVisibleWindows() = 0;
    virtual void showAbout() = 0;
    // At termination: removes the application-wide hooks.
    virtual void teardown() = 0;
    virtual void openDocument(const std::filesystem::path& document) = 0;
    virtual void log(const std::string& line) = 0;
};

} // namespace velmora::app
