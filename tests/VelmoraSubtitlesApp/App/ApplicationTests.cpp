#include "VelmoraSubtitlesApp/App/Application.hpp"

#include "VelmoraSubtitlesApp/Project/UnwaitedWork.hpp"
#include "tests/Support/ScopedEnvironment.hpp"
#include "tests/Support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace velmora::app {
namespace {

// The folder of the process's socket, removed as the process ends at once.
std::filesystem::path& runtimeFolder()
{
    static std::filesystem::path folder;
    return folder;
}

// What the executable's main runs, for a launch that finds an instance
// running (a stand-in that confirms whatever it is handed) while a project
// read handed over earlier is still at work: a read, like libxml2's parse
// of a hostile document, that would keep the process for minutes.
void launchBesideABusyRead()
{
    const auto socket = runtimeFolder() / "velmora-subtitles.socket";
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
    if (::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(listening, 4) != 0) {
        std::exit(2);
    }
    std::thread([listening] {
        const int launch = ::accept(listening, nullptr, nullptr);
        char message[4096];
        (void)::recv(launch, message, sizeof message, 0);
        (void)::send(launch, "+", 1, MSG_NOSIGNAL);
    }).detach();
    std::at_quick_exit([] {
        std::error_code ignored;
        std::filesystem::remove_all(runtimeFolder(), ignored);
    });

    // Never destroyed: were it, it would wait for the read.
    auto* unwaitedWork = new UnwaitedWork;
    unwaitedWork->adopt(std::jthread([] {}), std::make_shared<const std::atomic<bool>>(false));
    static int argc = 1;
    static char name[] = "velmora-subtitles";
    static char* argv[] = {name, nullptr};
    (void)Application::runProcess(argc, argv, *unwaitedWork);
}

// The process's end does not wait for a read nobody needs any more: it ends
// with the launch's status once everything of the user's is written.
TEST(ApplicationDeathTest, TheProcessEndsWithoutWaitingForAReadNobodyNeeds)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const testsupport::TemporaryFolder runtime;
    runtimeFolder() = runtime.path();
    const testsupport::ScopedEnvironment variable("XDG_RUNTIME_DIR", runtime.path().string());
    EXPECT_EXIT(launchBesideABusyRead(), testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace velmora::app
