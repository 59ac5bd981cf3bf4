/*
 * Walks a folder tree with a stack of directory iterators instead of recursion. The top iterator
 * is the folder being read; a folder the visitor wants entered is pushed above it, so its contents
 * come before the rest of its parent. Failures to open or read a folder arrive as error codes and
 * cost only that folder's entries.
 */
#include "VelmoraSpeech/FolderWalk.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace velmora::speech::FolderWalk {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 7> packageExtensions = {".app",      ".bundle",  ".framework",    ".mlpackage",
                                                               ".mlmodelc", ".fcpxmld", ".photoslibrary"};

bool isHidden(const fs::path& path) { return path.filename().string().starts_with('.'); }

// A folder itself, not a link to one.
bool isRealFolder(const fs::directory_entry& entry)
{
    std::error_code error;
    return entry.symlink_status(error).type() == fs::file_type::directory;
}

std::optional<fs::directory_iterator> openFolder(const fs::path& folder)
{
    std::error_code error;
    fs::directory_iterator iterator(folder, fs::directory_options::skip_permission_denied, error);
    if (error) return std::nullopt;
    return iterator;
}

} // namespace

bool isPackage(const fs::path& folder)
{
    // Compared case-sensitively and by the last extension only: "a.app.zip" gives ".zip" and is no
    // package.
    const std::string extension = folder.extension().string();
    for (const std::string_view package : packageExtensions) {
        if (extension == package) return true;
    }
    return false;
}

bool walk(const fs::path& root, bool intoPackages, const std::function<Step(const fs::directory_entry&)>& visit)
{
    auto first = openFolder(root);
    if (!first) return false;
    std::vector<fs::directory_iterator> openFolders{std::move(*first)};
    while (!openFolders.empty()) {
        fs::directory_iterator& current = openFolders.back();
        if (current == fs::directory_iterator()) {
            openFolders.pop_back();
            continue;
        }
        // Copied, and the iterator advanced, before the visit: the push_back below may reallocate
        // the vector and leave `current` dangling.
        const fs::directory_entry entry = *current;
        std::error_code error;
        current.increment(error);
        // The rest of a folder that fails mid-way is passed over.
        if (error) current = fs::directory_iterator();
        if (isHidden(entry.path())) continue;
        const Step step = visit(entry);
        // Stopping early still returns true; false is kept for a root whose opening reports an
        // error.
        if (step == Step::stop) break;
        if (step != Step::descend || !isRealFolder(entry) || (!intoPackages && isPackage(entry.path()))) continue;
        if (auto child = openFolder(entry.path())) openFolders.push_back(std::move(*child));
    }
    return true;
}

} // namespace velmora::speech::FolderWalk
