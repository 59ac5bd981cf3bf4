#pragma once

#include "VelmoraCore/FCPXMLDocument.hpp"

#include <QByteArray>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

class QMimeData;

namespace velmora::app {

// Turns what is dropped on a drop zone into one local project location: the
// first local file or bundle the drag carries, or FCPXML text written to a
// temporary "Velmora-Drop-<UUID>.fcpxml" file. Web addresses never pass: the
// model only opens files. Reports every step as a log line. Main thread.
class DropReceiver {
public:
    struct Callbacks {
        std::function<void(const std::filesystem::path&)> onURL;
        std::function<void(const std::string&)> onLog;
        // True while a drag is over the zone.
        std::function<void(bool)> onTargeted;
    };

    // Largest XML accepted from a drag, the largest project the model reads;
    // bigger data is refused unread.
    static constexpr std::size_t maximumXMLBytes = FCPXMLDocument::maximumBytes;
    // How much of the data is looked at for the XML markers.
    static constexpr std::size_t sniffBytes = 256;

    // `temporaryFolder` receives the written projects: the user's private one,
    // checked again at each drop (AppPaths::privateFolder).
    DropReceiver(Callbacks callbacks, std::filesystem::path temporaryFolder);

    // A drag entered: highlights the zone; every drag is offered a copy.
    void enter(const QMimeData& data);
    void leave();
    // True when a location was handed on.
    bool drop(const QMimeData& data);

    // Whether a local item is one the model can open: a regular file, or a
    // folder that is a project bundle (".fcpxmld").
    [[nodiscard]] static bool isOpenableItem(const std::filesystem::path& path);
    // Whether the start of some data marks it as FCPXML.
    [[nodiscard]] static bool looksLikeFCPXML(const QByteArray& data);

private:
    void reportTypes(const QMimeData& data, const std::string& prefix) const;
    void log(const std::string& line) const;
    bool dropLocalItem(const QMimeData& data);
    bool dropXMLData(const QMimeData& data);

    Callbacks callbacks_;
    std::filesystem::path temporaryFolder_;
};

} // namespace velmora::app
