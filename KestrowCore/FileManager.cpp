/*
 * Makes a path absolute in two steps: a leading tilde is replaced by a home folder, then a path
 * that still does not start with "/" is joined to the current directory. The result is plain text
 * work: existence is not checked and "." or ".." parts stay. If a lookup fails, the text passes on
 * as it is.
 */
#include "KestrowCore/FileManager.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace kestrow {

namespace {

std::string homeFolder(std::string_view user)
{
    if (user.empty()) {
        if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
            return home;
        }
    }
    long bufferSize = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(bufferSize > 0 ? bufferSize : 16384));
    passwd entry{};
    passwd* found = nullptr;
    if (user.empty()) {
        ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    } else {
        const std::string name(user);
        ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    }
    // The entry's strings live in the local buffer, so the folder is copied out before returning.
    return found != nullptr && found->pw_dir != nullptr ? std::string(found->pw_dir) : std::string();
}

std::string expandingTilde(std::string_view path)
{
    if (path.empty() || path.front() != '~') {
        return std::string(path);
    }
    const auto slash = path.find('/');
    // In "~ann/x" the slash is at 4, so the name is the 3 bytes from 1; "~" and "~/x" give an
    // empty name, the current user.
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
    return (home == "/" ? std::string() : home) + std::string(path.substr(slash));
}

} // namespace

namespace FileManager {

std::string resolveAbsolutePath(std::string_view path)
{
    const std::string expanded = expandingTilde(path);
    if (!expanded.empty() && expanded.front() == '/') {
        return expanded;
    }
    std::error_code error;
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

} // namespace kestrow
