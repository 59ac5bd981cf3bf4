#pragma once

#include "VelmoraSpeech/ModelPreparationStatus.hpp"
#include "VelmoraSubtitlesApp/Localizer.hpp"

#include <exception>
#include <string>
#include <string_view>

// The user-facing texts of failures and of the speech engine's statuses, in
// the localiser's language. Stateless; any thread.
namespace velmora::app::L10n {

// The one sentence shown for a failure: a message of its own for each case of
// the application's and the timeline core's error types, the error's what()
// for any other.
[[nodiscard]] std::string error(const Localizer& localizer, const std::exception& error);

// The text of a step of the speech adaptor's model preparation in the
// interface language: its template looked up and filled with the model name.
[[nodiscard]] std::string engineStatus(const Localizer& localizer, const speech::ModelPreparationStatus& status);

} // namespace velmora::app::L10n
