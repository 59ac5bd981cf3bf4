#include "Platform/Foundation/ProcessSignals.hpp"
#include "VelmoraSubtitlesApp/App/Application.hpp"

int main(int argc, char** argv)
{
    platform::ignoreFileSizeLimitSignal();
    velmora::app::Application application(argc, argv);
    return application.run();
}
