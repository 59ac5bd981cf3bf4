/*
 * Reads the model's current state once into plain flags; later changes do not reach the result.
 */
#include "VelmoraSubtitlesApp/Windows/Editor/LostWork.hpp"

#include "VelmoraSubtitlesApp/Project/ProjectViewModel.hpp"

namespace velmora::app {

LostWork lostWork(const ProjectViewModel& model)
{
    // Work in another editor stage is no generation.
    return {.generation = model.isWorking() && model.editorStage() == EditorStage::processing,
            .transcript = !model.subtitleDrafts().empty() || !model.recognizedWords().empty(),
            .edits = !model.undoStack().empty() || !model.redoStack().empty()};
}

} // namespace velmora::app
