/*
 * Gathers helpers for text, paths and machine details. The text helpers walk UTF-8 backwards by
 * user-perceived characters through an ICU break iterator, so a cut never splits one. Machine
 * details go from a dotted name through stringFromSysctl to /proc, /sys or sysconf, and file
 * contents are turned into valid UTF-8 on the way out. The accessors at the end keep their first
 * result for the life of the process, as does the text of /proc/cpuinfo.
 */
#include "KestrowCore/FoundationExtensions.hpp"

#include "Platform/Foundation/RegularFile.hpp"
#include "Platform/Foundation/RegularFileError.hpp"

#include <fnmatch.h>
#include <pwd.h>
#include <unistd.h>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <set>
#include <utility>

namespace kestrow {

namespace {

// Walks the user-perceived characters of a UTF-8 text backwards; offsets are
// byte offsets into the text.
class ReverseGraphemes {
public:
    // Both text_ and the UText refer to the caller's bytes, so the text must outlive this object.
    explicit ReverseGraphemes(std::string_view text) : text_(text)
    {
        UErrorCode status = U_ZERO_ERROR;
        utext_ = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
        // The root locale keeps the boundaries independent of the user's language settings.
        iterator_.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_SUCCESS(status) && iterator_) {
            iterator_->setText(utext_, status);
        }
        valid_ = U_SUCCESS(status) && iterator_ != nullptr;
        // last() moves the iterator to the end of the text and returns that byte offset, from
        // which previous() steps back. If ICU failed, the offset is 0 and previous() reports the
        // start of the text at once.
        end_ = static_cast<std::size_t>(valid_ ? iterator_->last() : 0);
    }
    ~ReverseGraphemes()
    {
        // The iterator reads through the UText, so it is destroyed before the UText is closed.
        iterator_.reset();
        utext_close(utext_);
    }
    ReverseGraphemes(const ReverseGraphemes&) = delete;
    ReverseGraphemes& operator=(const ReverseGraphemes&) = delete;

    // The previous character as [start, end) or false at the start of the text.
    bool previous(std::size_t& start, std::size_t& end)
    {
        if (!valid_ || end_ == 0) {
            return false;
        }
        const int32_t boundary = iterator_->previous();
        if (boundary == icu::BreakIterator::DONE) {
            return false;
        }
        // The start of the character returned last is the end of this one. For "ab" the calls give
        // [1, 2), then [0, 1), then false.
        end = end_;
        start = static_cast<std::size_t>(boundary);
        end_ = start;
        return true;
    }

    std::string_view character(std::size_t start, std::size_t end) const { return text_.substr(start, end - start); }

private:
    std::string_view text_;
    UText* utext_ = nullptr;
    std::unique_ptr<icu::BreakIterator> iterator_;
    bool valid_ = false;
    std::size_t end_ = 0;
};

// Decodes the code point at offset and sets next to the byte after it, also when it is not
// whitespace. Ill-formed bytes decode to a negative value and count as not whitespace. Offsets are
// 32-bit, so the text must not exceed INT32_MAX bytes.
bool isWhitespaceAt(std::string_view text, std::size_t offset, std::size_t& next)
{
    int32_t index = static_cast<int32_t>(offset);
    UChar32 codePoint = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), index, static_cast<int32_t>(text.size()), codePoint);
    next = static_cast<std::size_t>(index);
    return codePoint >= 0 && u_isUWhiteSpace(codePoint);
}

// Trims by code point, not by byte, so multi-byte blanks such as the no-break space go too, while
// blanks inside the text stay.
std::string trimmedWhitespace(std::string_view text)
{
    std::size_t start = 0;
    std::size_t next = 0;
    while (start < text.size() && isWhitespaceAt(text, start, next)) {
        start = next;
    }
    std::size_t end = text.size();
    // The forward pass has fixed start, and the backward pass never goes below it; a text of
    // nothing but whitespace ends with both equal and gives "".
    while (end > start) {
        int32_t index = static_cast<int32_t>(end);
        UChar32 codePoint = 0;
        U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(start), index, codePoint);
        if (codePoint < 0 || !u_isUWhiteSpace(codePoint)) {
            break;
        }
        end = static_cast<std::size_t>(index);
    }
    return std::string(text.substr(start, end - start));
}

// Compares the whole character, so a full stop carrying a combining mark is not equal to ".".
template <std::size_t N>
bool isOneOf(std::string_view character, const std::array<std::string_view, N>& set)
{
    for (const auto member : set) {
        if (character == member) {
            return true;
        }
    }
    return false;
}

// Ill-formed UTF-8 becomes U+FFFD, as a decoded kernel value would.
std::string validUTF8(std::string_view bytes)
{
    std::string text;
    icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size()))).toUTF8String(text);
    return text;
}

// Empty when unreadable. Kernel files report no size, so the limit is what bounds them.
std::string readFile(const std::filesystem::path& path)
{
    try {
        // The limit is 16 * 1,048,576 = 16,777,216 bytes.
        return platform::readRegularFile(path, std::size_t{16} << 20);
    } catch (const platform::RegularFileError&) {
        return {};
    }
}

// A kernel value as text: the bytes up to the first zero byte, without the
// line feed that /proc and /sys files end with.
std::string kernelText(std::string bytes)
{
    if (const auto zero = bytes.find('\0'); zero != std::string::npos) {
        bytes.resize(zero);
    }
    // Only the end is stripped, so line feeds inside a value of several lines remain.
    while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) {
        bytes.pop_back();
    }
    return validUTF8(bytes);
}

std::string trimmedBlanks(std::string_view text)
{
    const auto start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        return {};
    }
    // The carriage return is in this set only, so it is dropped at the end but not at the start:
    // "\tx \r" becomes "x".
    const auto end = text.find_last_not_of(" \t\r");
    return std::string(text.substr(start, end - start + 1));
}

// sysconf reports failure as -1, which becomes the empty text here rather than a number.
std::string decimalOrEmpty(long value) { return value > 0 ? std::to_string(value) : std::string(); }

// An empty user means the current one, for whom a non-empty HOME wins over the password database.
// Returns "" when no entry is found.
std::string homeFolder(std::string_view user)
{
    if (user.empty()) {
        if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
            return home;
        }
    }
    long bufferSize = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may give no limit for the entry size, so 16384 bytes stand in for it.
    std::vector<char> buffer(static_cast<std::size_t>(bufferSize > 0 ? bufferSize : 16384));
    passwd entry{};
    passwd* found = nullptr;
    if (user.empty()) {
        ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    } else {
        const std::string name(user);
        ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    }
    return found != nullptr && found->pw_dir != nullptr ? std::string(found->pw_dir) : std::string();
}

// A tilde counts only as the first byte. If no home folder is found, the path comes back
// unchanged, tilde included.
std::string expandingTilde(std::string_view path)
{
    if (path.empty() || path.front() != '~') {
        return std::string(path);
    }
    const auto slash = path.find('/');
    const std::string_view user = path.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
    std::string home = homeFolder(user);
    if (home.empty()) {
        return std::string(path);
    }
    while (home.size() > 1 && home.back() == '/') {
        home.pop_back();
    }
    if (slash == std::string_view::npos) {
        return home;
    }
    // A home of "/" adds nothing, so "~/x" becomes "/x" and not "//x".
    return (home == "/" ? std::string() : home) + std::string(path.substr(slash));
}

} // namespace

float rounded(float value, int decimals) noexcept
{
    // A negative count rounds left of the decimal point: with -1 the scale is 0.1, so 14 becomes
    // 1.4, then 1, then 10.
    const float scale = std::pow(10.0f, static_cast<float>(decimals));
    return std::round(value * scale) / scale;
}

// Tries up to three cuts in a fixed order and returns the first that has enough tokens, even if a
// later kind would keep more text. For "One. Two, three four" the candidates are "One.", then
// "One. Two,", then "One. Two, three".
std::optional<std::string> lastNaturalBoundary(std::string_view text, int minTokenCount,
                                               const std::function<std::vector<int>(const std::string&)>& encode)
{
    // The ICU calls below work with 32-bit offsets, so a longer text gets no boundary.
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) {
        return std::nullopt;
    }
    static constexpr std::array<std::string_view, 4> sentenceEnds = {".", "!", "?", "\n"};
    static constexpr std::array<std::string_view, 5> clauseMarks = {",", ";", ":", "-", "\u2013"};

    const auto qualifies = [&](const std::string& candidate) {
        // A negative minimum is raised to 0 first, since the cast would turn it into a huge number
        // that no candidate reaches. With 0 every candidate qualifies, even an empty one.
        return encode(candidate).size() >= static_cast<std::size_t>(std::max(minTokenCount, 0));
    };
    // Each search starts a new walk at the end of the text and stops at the first match, so it
    // reads only as far back as needed.
    const auto lastCharacter = [&](auto&& inSet) -> std::optional<std::pair<std::size_t, std::size_t>> {
        ReverseGraphemes graphemes(text);
        std::size_t start = 0;
        std::size_t end = 0;
        while (graphemes.previous(start, end)) {
            if (inSet(graphemes.character(start, end))) {
                return std::pair{start, end};
            }
        }
        return std::nullopt;
    };

    // Only the last boundary of each kind is tried.
    if (const auto mark = lastCharacter([](std::string_view c) { return isOneOf(c, sentenceEnds); })) {
        // Cutting at the end of the mark keeps the punctuation in the candidate.
        std::string candidate = trimmedWhitespace(text.substr(0, mark->second));
        if (qualifies(candidate)) {
            return candidate;
        }
    }
    if (const auto mark = lastCharacter([](std::string_view c) { return isOneOf(c, clauseMarks); })) {
        std::string candidate = trimmedWhitespace(text.substr(0, mark->second));
        if (qualifies(candidate)) {
            return candidate;
        }
    }
    if (const auto blank = lastCharacter([](std::string_view c) { return c == " "; })) {
        // Cutting at the start of the blank leaves it out, unlike the marks above, which stay.
        std::string candidate = trimmedWhitespace(text.substr(0, blank->first));
        if (qualifies(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::string trimmingFromEnd(std::string_view text, std::string_view character, int upto)
{
    // Without anything to remove, or with a text too long for 32-bit offsets, the text is returned
    // whole.
    if (upto <= 0 || character.empty() || text.size() > static_cast<std::size_t>(INT32_MAX)) {
        return std::string(text);
    }
    ReverseGraphemes graphemes(text);
    std::size_t kept = text.size();
    std::size_t start = 0;
    std::size_t end = 0;
    // The limit is tested before the walk moves on. With "a...", "." and 2, kept goes from 4 to 3
    // to 2, which leaves "a.".
    for (int removed = 0; removed < upto && graphemes.previous(start, end); ++removed) {
        if (graphemes.character(start, end) != character) {
            break;
        }
        kept = start;
    }
    return std::string(text.substr(0, kept));
}

std::vector<std::string> matching(const std::vector<std::string>& texts, const std::string& glob)
{
    std::vector<std::string> matches;
    for (const auto& text : texts) {
        // fnmatch returns 0 only for a match; a mismatch and an error both give another value, so
        // either leaves the text out.
        if (::fnmatch(glob.c_str(), text.c_str(), 0) == 0) {
            matches.push_back(text);
        }
    }
    return matches;
}

namespace FileManager {

// An absolute path is returned as it stands, trailing slashes included; they are stripped only
// from a path joined to the current directory. An empty path gives the current directory itself.
std::string resolveAbsolutePath(std::string_view path)
{
    const std::string expanded = expandingTilde(path);
    if (!expanded.empty() && expanded.front() == '/') {
        return expanded;
    }
    std::error_code error;
    // The overload with an error code reports failure without a filesystem exception, for instance
    // when the current directory has been deleted; the expanded path is then returned alone.
    std::string resolved = std::filesystem::current_path(error).string();
    if (error || resolved.empty()) {
        return expanded;
    }
    if (!expanded.empty()) {
        if (resolved.back() != '/') {
            resolved += '/';
        }
        resolved += expanded;
    }
    // A file location's path carries no trailing slash.
    while (resolved.size() > 1 && resolved.back() == '/') {
        resolved.pop_back();
    }
    return resolved;
}

} // namespace FileManager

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
        // The line is split at its first colon, so a value may contain further colons. Lines
        // without one are skipped.
        if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            if (trimmedBlanks(line.substr(0, colon)) == key) {
                return trimmedBlanks(line.substr(colon + 1));
            }
        }
        // After a last line without a line feed this is one past the size, which ends the loop.
        lineStart = lineEnd + 1;
    }
    return {};
}

// Reads the text as blocks separated by blank lines, one per logical processor. Processors that
// share a core repeat the same pair and the set keeps it once: blocks (0, 0), (0, 1), (0, 0), (0,
// 1) count as 2 cores.
int physicalCoreCount(std::string_view cpuinfo)
{
    std::set<std::pair<std::string, std::string>> cores;
    std::string physicalId;
    std::string coreId;
    const auto closeBlock = [&] {
        // A block lacking either identifier adds nothing, and clearing both keeps a value from
        // leaking into the next block.
        if (!physicalId.empty() && !coreId.empty()) {
            cores.emplace(physicalId, coreId);
        }
        physicalId.clear();
        coreId.clear();
    };
    std::size_t lineStart = 0;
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
    // Counts a last block that no blank line follows. After a blank line both identifiers are
    // empty, so the extra call changes nothing.
    closeBlock();
    return static_cast<int>(cores.size());
}

} // namespace detail

namespace ProcessInfo {

namespace {

// The file is read on the first call only, and the values taken from it share that one text. An
// empty result is kept too, with no second attempt.
const std::string& cpuinfo()
{
    static const std::string text = readFile("/proc/cpuinfo");
    return text;
}

constexpr const char* dmiFolder = "/sys/devices/virtual/dmi/id";

// Dotted kernel names map onto /proc/sys; anything that could leave that
// folder is refused.
std::optional<std::filesystem::path> procSysPath(std::string_view name)
{
    // A leading dot would become a leading slash, and joining an absolute path would replace
    // /proc/sys instead of extending it.
    if (name.empty() || name.front() == '.' || name.back() == '.' || name.find("..") != std::string_view::npos) {
        return std::nullopt;
    }
    std::string relative;
    for (const char c : name) {
        // The slash is not among the plain characters, so folders can be separated only by dots:
        // "net.core.somaxconn" becomes net/core/somaxconn.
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

// The fixed names are tested first; otherwise "hw.model" would be looked up as /proc/sys/hw/model.
std::string stringFromSysctl(std::string_view name)
{
    if (name == "machdep.cpu.brand_string") {
        return validUTF8(detail::cpuinfoValue(cpuinfo(), "model name"));
    }
    if (name == "machdep.cpu.core_count") {
        const int cores = detail::physicalCoreCount(cpuinfo());
        // A count of 0 means the text names no cores, so the number of configured processors is
        // given instead, which counts logical ones.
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

// This and the five accessors below return a reference to a local static, which stays valid for
// the rest of the process. Its initialisation is thread-safe, and an empty value is kept as well.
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
