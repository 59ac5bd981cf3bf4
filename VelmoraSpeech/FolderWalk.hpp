#pragma once

#include <filesystem>
#include <functional>

// A depth-first walk of a folder tree that never follows symbolic links (a
// link loop or a link to / cannot make it hang or leave the tree), passes over
// unreadable folders and leaves out hidden entries and what lies below them.
namespace velmora::speech::FolderWalk {

enum class Step { descend, skipContents, stop };

// Folder names ending in one of these are packages: bundles a file browser
// shows as one item (.app, .bundle, .framework, .mlpackage, .mlmodelc,
// .fcpxmld, .photoslibrary).
[[nodiscard]] bool isPackage(const std::filesystem::path& folder);

// Visits every entry below `root`; the visitor says whether to enter a folder.
// `intoPackages` false leaves package contents out. False when `root` cannot be read.
bool walk(const std::filesystem::path& root, bool intoPackages, const std::function<Step(const std::filesystem::directory_entry&)>& visit);

} // namespace velmora::speech::FolderWalk
