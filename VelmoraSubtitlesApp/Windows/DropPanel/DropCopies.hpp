#pragma once

#include <QObject>

#include <filesystem>
#include <optional>

namespace velmora::app {

class ProjectViewModel;

// The drop receiver's copies of dragged FCPXML text ("Velmora-Drop-<UUID>.fcpxml"
// in the user's private temporary folder). A copy is the project's only
// source while it is open and of no use afterwards: it is removed when the
// model's project moves on from it or its own load ends without opening it,
// and every copy left over (a crash, a drop never opened) goes at start and at
// exit. Main thread.
class DropCopies final : public QObject {
    Q_OBJECT
public:
    DropCopies(ProjectViewModel& model, std::filesystem::path folder, QObject* parent = nullptr);

    // Where the next copy goes.
    [[nodiscard]] static std::filesystem::path newCopy(const std::filesystem::path& folder);
    [[nodiscard]] static bool isCopy(const std::filesystem::path& file, const std::filesystem::path& folder);
    // Removes every copy in `folder`; nothing else there is touched.
    static void removeAll(const std::filesystem::path& folder);
    // Has the model load `document`; a copy in `folder` that the load did not
    // open (it failed or a newer one replaced it) is removed when it ends.
    static void load(ProjectViewModel& model, const std::filesystem::path& document, const std::filesystem::path& folder);

private:
    void projectChanged();

    ProjectViewModel& model_;
    const std::filesystem::path folder_;
    std::optional<std::filesystem::path> open_;
};

} // namespace velmora::app
