/*
 * Joins the caller's context and the library's text for the code into one message.
 */
#include "Platform/Media/MediaError.hpp"

#include "Platform/Media/FFmpegHandles.hpp"

namespace platform {

MediaError MediaError::fromCode(int code, const std::string& context) { return MediaError(context + ": " + ffmpeg::errorText(code), code); }

} // namespace platform
