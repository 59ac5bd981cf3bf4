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

    // Of a question's four texts, the one that names what goes: a generation
    // first, then the transcript with its edits, then the transcript alone.
    template <typename Text>
    [[nodiscard]] Text choose(Text nothingElse, Text generationStops, Text transcriptAndEditsGo, Text transcriptGoes) const
    {
        if (generation) {
            return generationStops;
        }
        if (transcript) {
            return edits ? transcriptAndEditsGo : transcriptGoes;
        }
        return nothingElse;
    }
};

[[nodiscard]] LostWork lostWork(const ProjectViewModel& model);

} // namespace velmora::app
