/*
 * Puts off making the real clock until the first start() and forwards every call to it from then
 * on. Before that, stop() does nothing and position() is 0.
 */
#include "VelmoraSubtitlesApp/Preview/OnDemandPlaybackClock.hpp"

#include <utility>

namespace velmora::app {

OnDemandPlaybackClock::OnDemandPlaybackClock(std::function<std::unique_ptr<PlaybackClock>()> make) : make_(std::move(make)) {}

void OnDemandPlaybackClock::setComposition(const std::optional<platform::PreviewComposition>& composition)
{
    if (made_) {
        made_->setComposition(composition);
    } else {
        // Only the latest composition is kept; start() hands it over, then frees this copy.
        composition_ = composition;
    }
}

void OnDemandPlaybackClock::start(double seconds)
{
    if (!made_) {
        made_ = make_();
        made_->setComposition(composition_);
        composition_.reset();
    }
    made_->start(seconds);
}

void OnDemandPlaybackClock::stop()
{
    if (made_) {
        made_->stop();
    }
}

double OnDemandPlaybackClock::position() const { return made_ ? made_->position() : 0.0; }

} // namespace velmora::app
