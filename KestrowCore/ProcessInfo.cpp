/*
 * Answers named machine values with text on Linux, where an empty string means that nothing was
 * found. stringFromSysctl is the one dispatcher: a few fixed names go to /proc/cpuinfo, sysconf or
 * the DMI folder, and other names are turned into a path under /proc/sys. The text of
 * /proc/cpuinfo is read once and shared by the parsers in detail, which take it as an argument and
 * touch no files themselves. The accessors at the end each ask the dispatcher once and hand out a
 * reference to the kept answer.
 */
#include "KestrowCore/ProcessInfo.hpp"

#include "Platform/Foundation/RegularFile.hpp"
#include "Platform/Foundation/RegularFileError.hpp"

#include <unicode/unistr.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <optional>
#include <set>
#include <utility>

namespace kestrow {

namespace {

// Ill-formed UTF-8 becomes U+FFFD, as a decoded kernel value would.
std::string validUTF8(std::string_view bytes)
{
    // The narrowing to 32 bits holds because the bytes passed in come from readFile, whose limit
    // is 16 MiB.
    std::string text;
    icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size()))).toUTF8String(text);
    return text;
}

// Empty when unreadable. Kernel files report no size, so the limit is what bounds them.
std::string readFile(const std::filesystem::path& path)
{
    try {
        return platform::readRegularFile(path, std::size_t{16} << 20);
    } catch (const platform::RegularFileError&) {
        return {};
    }
}

// A kernel value as text: the bytes up to the first zero byte, without the
// line feed that /proc and /sys files end with.
std::string kernelText(std::string bytes)
{
    // The cut at the zero byte comes before the line feeds are stripped, so that one standing
    // before the zero is at the end by then: "Linux\n\0" becomes "Linux\n" and then "Linux".
    if (const auto zero = bytes.find('\0'); zero != std::string::npos) {
        bytes.resize(zero);
    }
    while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) {
        bytes.pop_back();
    }
    return validUTF8(bytes);
}

std::string trimmedBlanks(std::string_view text)
{
    const auto start = text.find_first_not_of(" \t");
    // Without this exit the length below would be computed from npos.
    if (start == std::string_view::npos) {
        return {};
    }
    const auto end = text.find_last_not_of(" \t\r");
    return std::string(text.substr(start, end - start + 1));
}

// sysconf reports failure as -1, which becomes the empty text here, as does zero.
std::string decimalOrEmpty(long value) { return value > 0 ? std::to_string(value) : std::string(); }

} // namespace

namespace detail {

std::string cpuinfoValue(std::string_view cpuinfo, std::string_view key)
{
    std::size_t lineStart = 0;
    while (lineStart < cpuinfo.size()) {
        std::size_t lineEnd = cpuinfo.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) {
            lineEnd = cpuinfo.size();
        }
        const std::string_view line = cpuinfo.substr(lineStart, lineEnd - lineStart);
        if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            // Keys are padded with tabs before the colon, so they are trimmed first and then
            // compared whole: "model" does not match the line "model name : X".
            if (trimmedBlanks(line.substr(0, colon)) == key) {
                // Only the first colon splits the line, so a value may itself contain colons.
                return trimmedBlanks(line.substr(colon + 1));
            }
        }
        lineStart = lineEnd + 1;
    }
    return {};
}

int physicalCoreCount(std::string_view cpuinfo)
{
    // Hardware threads of one core repeat the same pair and collapse in the set: (0,0), (0,0),
    // (0,1), (0,1) count as 2. The physical id keeps equal core ids on different sockets apart.
    std::set<std::pair<std::string, std::string>> cores;
    std::string physicalId;
    std::string coreId;
    // A block counts only with both ids. Clearing them keeps one processor's ids from completing
    // the next block.
    const auto closeBlock = [&] {
        if (!physicalId.empty() && !coreId.empty()) {
            cores.emplace(physicalId, coreId);
        }
        physicalId.clear();
        coreId.clear();
    };
    std::size_t lineStart = 0;
    // With <= a text ending in a line feed yields one last empty line, which closes the block; the
    // following lineStart is size + 1 and ends the loop.
    while (lineStart <= cpuinfo.size()) {
        std::size_t lineEnd = cpuinfo.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) {
            lineEnd = cpuinfo.size();
        }
        const std::string_view line = cpuinfo.substr(lineStart, lineEnd - lineStart);
        if (trimmedBlanks(line).empty()) {
            closeBlock();
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            const std::string key = trimmedBlanks(line.substr(0, colon));
            if (key == "physical id") {
                physicalId = trimmedBlanks(line.substr(colon + 1));
            } else if (key == "core id") {
                coreId = trimmedBlanks(line.substr(colon + 1));
            }
        }
        lineStart = lineEnd + 1;
    }
    // The last block may end without a blank line. If it was closed already, both ids are empty
    // and this adds nothing.
    closeBlock();
    return static_cast<int>(cores.size());
}

} // namespace detail

namespace ProcessInfo {

namespace {

const std::string& cpuinfo()
{
    // A failed read is kept as well: the text then stays empty for the rest of the process.
    static const std::string text = readFile("/proc/cpuinfo");
    return text;
}

constexpr const char* dmiFolder = "/sys/devices/virtual/dmi/id";

// Dotted kernel names map onto /proc/sys; anything that could leave that
// folder is refused.
std::optional<std::filesystem::path> procSysPath(std::string_view name)
{
    // A leading dot would become a leading slash, and joining an absolute path replaces the base:
    // ".etc" would give "/etc" instead of a path below /proc/sys.
    if (name.empty() || name.front() == '.' || name.back() == '.' || name.find("..") != std::string_view::npos) {
        return std::nullopt;
    }
    std::string relative;
    for (const char c : name) {
        // A slash in the name is not accepted, so separators come from dots alone:
        // "net.ipv4.ip_forward" gives net/ipv4/ip_forward.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (c == '.') {
            relative += '/';
        } else if (plain) {
            relative += c;
        } else {
            return std::nullopt;
        }
    }
    return std::filesystem::path("/proc/sys") / relative;
}

} // namespace

std::string stringFromSysctl(std::string_view name)
{
    // The fixed names must be tested before procSysPath, which would accept them too and look for
    // files such as /proc/sys/hw/model.
    if (name == "machdep.cpu.brand_string") {
        return validUTF8(detail::cpuinfoValue(cpuinfo(), "model name"));
    }
    if (name == "machdep.cpu.core_count") {
        const int cores = detail::physicalCoreCount(cpuinfo());
        // Without topology in the text, the number of configured logical processors stands in, so
        // the result then equals the thread count.
        return cores > 0 ? std::to_string(cores) : decimalOrEmpty(::sysconf(_SC_NPROCESSORS_CONF));
    }
    if (name == "machdep.cpu.thread_count") {
        return decimalOrEmpty(::sysconf(_SC_NPROCESSORS_CONF));
    }
    if (name == "machdep.cpu.vendor") {
        return validUTF8(detail::cpuinfoValue(cpuinfo(), "vendor_id"));
    }
    if (name == "machdep.cpu.family") {
        return validUTF8(detail::cpuinfoValue(cpuinfo(), "cpu family"));
    }
    if (name == "hw.model") {
        return kernelText(readFile(std::filesystem::path(dmiFolder) / "product_name"));
    }
    if (const auto path = procSysPath(name)) {
        return kernelText(readFile(*path));
    }
    return {};
}

const std::string& processor()
{
    static const std::string value = stringFromSysctl("machdep.cpu.brand_string");
    return value;
}

const std::string& cores()
{
    static const std::string value = stringFromSysctl("machdep.cpu.core_count");
    return value;
}

const std::string& threads()
{
    static const std::string value = stringFromSysctl("machdep.cpu.thread_count");
    return value;
}

const std::string& vendor()
{
    static const std::string value = stringFromSysctl("machdep.cpu.vendor");
    return value;
}

const std::string& family()
{
    static const std::string value = stringFromSysctl("machdep.cpu.family");
    return value;
}

const std::string& hwModel()
{
    static const std::string value = stringFromSysctl("hw.model");
    return value;
}

} // namespace ProcessInfo

} // namespace kestrow
