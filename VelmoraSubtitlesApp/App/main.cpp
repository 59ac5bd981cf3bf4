#include "Platform/Foundation/ProcessSignals.hpp"
#include "VelmoraSubtitlesApp/App/Application.hpp"
#include "VelmoraSubtitlesApp/Project/UnwaitedWork.hpp"

#include <filesystem>
#include <iostream>

int main(int argc, char** argv)
{
    platform::ignoreFileSizeLimitSignal();
    // Outlives the application: a project read still running at quit is
    // handed over to it when the model goes.
    velmora::app::UnwaitedWork unwaitedWork;
    int status = 1;
    try {
        velmora::app::Application application(argc, argv, unwaitedWork);
        status = application.run();
    } catch (const std::filesystem::filesystem_error& error) {
        // No private temporary folder could be made ($TMPDIR unwritable): said, not aborted.
        std::cerr << "Velmora Subtitles: " << error.what() << '\n';
    }
    // The windows, the socket, the settings and the session log are gone and
    // written: a read nobody waits for (minutes on a hostile document) does
    // not keep the process.
    unwaitedWork.exitIfBusy(status);
    return status;
}
