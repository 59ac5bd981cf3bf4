#include "Platform/Media/FFmpegHandles.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "Platform/Media/MediaError.hpp"

extern "C" {
#include <libavutil/error.h>
}

namespace platform::ffmpeg {
namespace {

// What a path that is not a regular file names, for the refusal's message.
const char* kindOf(mode_t mode)
{
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISFIFO(mode)) {
        return "a named pipe";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "a special file";
}

} // namespace

std::string errorText(int code)
{
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, buffer, sizeof buffer) < 0) {
        return "FFmpeg error " + std::to_string(code);
    }
    return buffer;
}

std::string fileURL(const std::filesystem::path& path) { return "file:" + path.string(); }

InputFormatContext openInput(const std::filesystem::path& path)
{
    const std::string context = "Cannot open " + path.string();
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        throw MediaError::fromCode(AVERROR(errno), context);
    }
    if (!S_ISREG(status.st_mode)) {
        const int code = S_ISDIR(status.st_mode) ? AVERROR(EISDIR) : AVERROR(EINVAL);
        throw MediaError(context + ": " + kindOf(status.st_mode) + " is not a media file", code);
    }
    AVFormatContext* raw = nullptr;
    if (const int rc = avformat_open_input(&raw, fileURL(path).c_str(), nullptr, nullptr); rc < 0) {
        throw MediaError::fromCode(rc, context);
    }
    return InputFormatContext(raw);
}

} // namespace platform::ffmpeg
