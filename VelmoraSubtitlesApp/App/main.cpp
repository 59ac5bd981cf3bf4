#include "Platform/Foundation/ProcessSignals.hpp"
#include "VelmoraSubtitlesApp/App/Application.hpp"

#include <filesystem>
#include <iostream>

int main(int argc, char** argv)
{
    platform::ignoreFileSizeLimitSignal();
    try {
        velmora::app::Application application(argc, argv);
        return application.run();
    } catch (const std::filesystem::filesystem_error& error) {
        // No private temporary folder could be made ($TMPDIR unwritable): said, not aborted.
        std::cerr << "Velmora Subtitles: " << error.what() << '\n';
        return 1;
    }
}
