/*
 * Reckons playback time as the start position plus steady-clock seconds since start(), so system
 * time changes cannot shift it.
 */
#include "VelmoraSubtitlesApp/Preview/SilentPlaybackClock.hpp"

namespace velmora::app {

void SilentPlaybackClock::start(double seconds)
{
    from_ = seconds;
    started_ = std::chrono::steady_clock::now();
}

double SilentPlaybackClock::position() const
{
    return from_ + std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

} // namespace velmora::app
