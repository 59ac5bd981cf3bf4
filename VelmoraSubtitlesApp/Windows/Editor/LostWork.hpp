#pragma once

namespace velmora::app {

class ProjectViewModel;

// What forgetting the open project now (another project, a reset, quitting,
// a relaunch) would lose, so that the question before it names only that.
struct LostWork {
    // A generation under way stops.
    bool generation = false;
    // The drafts or the recognised words go.
    bool transcript = false;
    // And the user's changes to them: the undo and redo history.
    bool edits = false;
};

[[nodiscard]] LostWork lostWork(const ProjectViewModel& model);

} // namespace velmora::app
