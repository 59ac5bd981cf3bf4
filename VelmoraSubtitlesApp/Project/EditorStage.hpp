#pragma once

namespace velmora::app {

// What the editor window shows.
enum class EditorStage {
    // The project and its settings; nothing generated or being generated.
    settings,
    // A generation runs.
    processing,
    // The drafts of a finished generation, for review and editing.
    review,
};

} // namespace velmora::app
