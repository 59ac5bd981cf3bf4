#pragma once

// The media the preview benchmarks decode, made once with the ffmpeg command
// and kept in the cache folder between runs.

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

namespace benchmedia {

inline std::filesystem::path cacheFolder()
{
    const char* cache = std::getenv("XDG_CACHE_HOME");
    return (cache != nullptr && *cache != 0 ? std::filesystem::path(cache) : std::filesystem::path("/tmp")) / "velmora-bench-preview";
}

// 8 s of 640x360 H.264 with AAC.
inline std::filesystem::path eightSecondClip()
{
    const std::filesystem::path file = cacheFolder() / "clip-8s.mp4";
    if (!std::filesystem::exists(file)) {
        std::filesystem::create_directories(file.parent_path());
        const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=30:duration=8 -f lavfi -i "
                                    "sine=frequency=220:sample_rate=48000:duration=8 -c:v libx264 -preset ultrafast -g 60 "
                                    "-pix_fmt yuv420p -c:a aac -b:a 128k -ac 2 '" +
                                    file.string() + "'";
        if (std::system(command.c_str()) != 0) {
            std::cerr << "failed: " << command << '\n';
            std::exit(1);
        }
    }
    return file;
}

} // namespace benchmedia
