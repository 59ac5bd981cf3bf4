#pragma once

#include <QStringList>

#include <filesystem>
#include <vector>

// Documents named on the command line (the desktop passes paths, some
// launchers file URLs): local ones only, made absolute against the caller's
// working folder so that another process can open them.
namespace velmora::app::CommandLineDocuments {

[[nodiscard]] std::vector<std::filesystem::path> parse(const QStringList& arguments, const std::filesystem::path& workingFolder);

} // namespace velmora::app::CommandLineDocuments
