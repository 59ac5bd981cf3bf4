/*
 * Tells the decoding worker whether a composition change or seek waits.
 */
#include "VelmoraSubtitlesApp/Preview/ReaderCommands.hpp"

namespace velmora::app {

bool ReaderCommands::pending() const { return compositionChanged || seekTo.has_value(); }

} // namespace velmora::app
