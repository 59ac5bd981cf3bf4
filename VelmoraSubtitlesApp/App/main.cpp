#include "VelmoraSubtitlesApp/App/Application.hpp"
#include "VelmoraSubtitlesApp/Project/UnwaitedWork.hpp"

int main(int argc, char** argv)
{
    // Outlives the application: a project read still running at quit is
    // handed over to it when the model goes.
    velmora::app::UnwaitedWork unwaitedWork;
    return velmora::app::Application::runProcess(argc, argv, unwaitedWork);
}
