#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "tools/ModelInstaller/ModelInstaller.hpp"

namespace velmora::tools {

// Shows downloads: on a terminal a bar redrawn in place (bytes, rate, time
// left), elsewhere (a log, a pipe) one line per finished file.
class DownloadProgressPrinter {
public:
    DownloadProgressPrinter(std::FILE* out, bool terminal);

    void show(const FileTransferProgress& progress);

    // "312.0 MB"
    [[nodiscard]] static std::string bytesText(std::uint64_t bytes);
    // The bar's line for `seconds` into the file's transfer.
    [[nodiscard]] static std::string barLine(const FileTransferProgress& progress, double seconds, std::uint64_t startedAt);

private:
    std::FILE* out_;
    bool terminal_;
    std::string file_;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point drawn_;
    // Bytes already there when the file's transfer began (a resumed download).
    std::uint64_t startedAt_ = 0;
};

} // namespace velmora::tools
