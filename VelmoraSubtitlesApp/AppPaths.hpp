#pragma once

#include <filesystem>
#include <optional>

// Where the application keeps its files, after the XDG base directories. Every
// root follows its environment variable (XDG_DATA_HOME, XDG_STATE_HOME,
// XDG_CACHE_HOME, XDG_CONFIG_HOME, TMPDIR, VELMORA_RESOURCES_DIR), which is
// also how tests move them; a variable that is unset, empty or relative is
// ignored, as the XDG rules say. Nothing here creates a folder except
// temporaryFolder() and privateFolder().
namespace velmora::app::AppPaths {

// The per-user data folder ($XDG_DATA_HOME, else ~/.local/share), standing in
// for Application Support: callers append "Velmora Subtitles/...". Absent
// when neither the variable nor HOME names an absolute folder.
[[nodiscard]] std::optional<std::filesystem::path> applicationSupportFolder();

// "Velmora Subtitles" in the per-user state folder ($XDG_STATE_HOME, else
// ~/.local/state), standing in for Library/Logs/Velmora Subtitles.
[[nodiscard]] std::optional<std::filesystem::path> logsFolder();

// "session.log" in logsFolder().
[[nodiscard]] std::optional<std::filesystem::path> sessionLogFile();

// "Velmora Subtitles" in the per-user cache folder ($XDG_CACHE_HOME, else ~/.cache).
[[nodiscard]] std::optional<std::filesystem::path> cacheFolder();

// "Velmora Subtitles/settings.json" in the per-user configuration folder
// ($XDG_CONFIG_HOME, else ~/.config): the file behind the settings store.
[[nodiscard]] std::optional<std::filesystem::path> settingsFile();

// The folder of the application's resources (string tables, clipboard
// templates): $VELMORA_RESOURCES_DIR; else "share/velmora-subtitles" beside
// the "bin" folder of the running executable; else the source tree's
// resources/ when run from a build folder. Absent when none exists.
[[nodiscard]] std::optional<std::filesystem::path> resourcesFolder();

// Whether `executable` is an installed application: named "velmora-subtitles"
// with "../share/velmora-subtitles" beside its folder. Test programs and
// binaries in a build folder never are.
[[nodiscard]] bool isInstalledExecutable(const std::filesystem::path& executable);

// The user's private temporary folder ("velmora-subtitles-<uid>" in $TMPDIR,
// else /tmp), standing in for the platform's per-user temporary directory.
// Created with mode 0700 when absent, whatever the umask. An existing entry is
// used only when it is a real folder (not a symbolic link) owned by this user
// that no one else may enter (its owner's rights restored to 0700 when a umask
// took them), so files are never written where another user planted a link or
// can read them. When anything else holds the name, it is left alone and the folder is
// "velmora-subtitles-<uid>-XXXXXX" beside it: the first such private folder
// of this user in name order, else a fresh one (mkdtemp), so that later
// launches find the same one. Throws std::filesystem::filesystem_error only
// when no private folder can be made there at all.
[[nodiscard]] std::filesystem::path temporaryFolder();

// `folder`, a temporaryFolder() found earlier, checked again before each use:
// made anew with mode 0700 when it has gone meanwhile (a cleaner of old files
// in /tmp), and refused with std::filesystem::filesystem_error when what holds
// the name now is not this user's private folder.
[[nodiscard]] std::filesystem::path privateFolder(const std::filesystem::path& folder);

} // namespace velmora::app::AppPaths
