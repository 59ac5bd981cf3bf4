#pragma once

// A home of its own for the built application started by a benchmark: the
// XDG folders in a temporary folder, the first-run questions answered (so
// the drop panel comes up at once), and the environment that points there
// on the offscreen platform.

#include "tests/Support/TemporaryFolder.hpp"

#include <QProcessEnvironment>
#include <QString>

#include <filesystem>
#include <fstream>

namespace benchsupport {

struct ScratchHome {
    ScratchHome()
    {
        for (const char* sub : {"config/Velmora Subtitles", "state", "cache", "run"}) {
            std::filesystem::create_directories(folder / sub);
        }
        std::filesystem::permissions(folder / "run", std::filesystem::perms::owner_all);
        std::ofstream(folder / "config" / "Velmora Subtitles" / "settings.json")
            << R"({"interfaceLanguage":"en","anonymousAnalyticsConsentDecisionMade":true,"showGuideAtLaunch":false})";
    }

    [[nodiscard]] std::filesystem::path sessionLog() const { return folder / "state" / "Velmora Subtitles" / "session.log"; }

    [[nodiscard]] QProcessEnvironment environment() const
    {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("HOME", QString::fromStdString(folder.path().string()));
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString((folder / "config").string()));
        environment.insert("XDG_STATE_HOME", QString::fromStdString((folder / "state").string()));
        environment.insert("XDG_CACHE_HOME", QString::fromStdString((folder / "cache").string()));
        environment.insert("XDG_DATA_HOME", QString::fromStdString((folder / "data").string()));
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString((folder / "run").string()));
        environment.insert("VELMORA_RESOURCES_DIR", VELMORA_RESOURCES_DIR);
        return environment;
    }

    testsupport::TemporaryFolder folder;
};

} // namespace benchsupport
