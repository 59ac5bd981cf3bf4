#pragma once

namespace velmora::app {

// How doubtful a recognised word is.
enum class WordReviewSeverity { normal = 0, uncertain = 1, critical = 2 };

} // namespace velmora::app
