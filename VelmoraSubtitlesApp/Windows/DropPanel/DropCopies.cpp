/*
 * Names, recognises and deletes the temporary files that dropped project text is written to. An
 * instance follows the model and deletes the copy that was open before, once the input URL has
 * changed; load deals with a copy that never became the open project. A file goes only if its name
 * fits the pattern and it is a regular file.
 */
#include "VelmoraSubtitlesApp/Windows/DropPanel/DropCopies.hpp"

#include "Platform/Foundation/UUID.hpp"
#include "VelmoraSubtitlesApp/Project/ProjectViewModel.hpp"

#include <string_view>
#include <system_error>

namespace velmora::app {
namespace {

constexpr std::string_view prefix = "Velmora-Drop-";
constexpr std::string_view suffix = ".fcpxml";

bool hasCopyName(const std::filesystem::path& file)
{
    const std::string name = file.filename().string();
    return name.size() > prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix);
}

void removeCopy(const std::filesystem::path& file)
{
    // The error code keeps a failed check or removal from throwing; the file then simply stays.
    std::error_code error;
    // A link or folder planted under such a name is not ours to remove.
    if (std::filesystem::symlink_status(file, error).type() == std::filesystem::file_type::regular) {
        std::filesystem::remove(file, error);
    }
}

} // namespace

DropCopies::DropCopies(ProjectViewModel& model, std::filesystem::path folder, QObject* parent)
    : QObject(parent),
      model_(model),
      folder_(std::move(folder)),
      open_(model.inputURL())
{
    connect(&model_, &ProjectViewModel::inputURLChanged, this, &DropCopies::projectChanged);
}

std::filesystem::path DropCopies::newCopy(const std::filesystem::path& folder)
{
    return folder / (std::string(prefix) + platform::UUID::random().uuidString() + std::string(suffix));
}

bool DropCopies::isCopy(const std::filesystem::path& file, const std::filesystem::path& folder)
{
    // The folders are compared as text, without touching the disk, so this also works for a file
    // that is already gone.
    return hasCopyName(file) && file.parent_path().lexically_normal() == folder.lexically_normal();
}

void DropCopies::removeAll(const std::filesystem::path& folder)
{
    std::error_code error;
    // A folder that is missing or cannot be read ends the loop instead of throwing.
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        if (hasCopyName(entry->path())) {
            removeCopy(entry->path());
        }
    }
}

void DropCopies::load(ProjectViewModel& model, const std::filesystem::path& document, const std::filesystem::path& folder)
{
    // Whoever handed the drop on may be gone when the load ends; the model is not.
    model.load(document, [&model, document, folder] {
        // If the URLs are equal, the copy is now the open project and must stay.
        if (model.inputURL() != document && isCopy(document, folder)) {
            removeCopy(document);
        }
    });
}

void DropCopies::projectChanged()
{
    const auto previous = std::exchange(open_, model_.inputURL());
    // A signal that leaves the same file open must not delete it.
    if (previous && previous != open_ && isCopy(*previous, folder_)) {
        removeCopy(*previous);
    }
}

} // namespace velmora::app
