#pragma once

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

// A status text of the speech engine adaptor in the interface language: the
// three templates with a model name in «» are looked up and filled with the
// name, "Модель готова" and texts without «» are looked up, others stay as
// they are.
[[nodiscard]] std::string engineStatus(const Localizer& localizer, std::string_view status);

} // namespace velmora::app::L10n
