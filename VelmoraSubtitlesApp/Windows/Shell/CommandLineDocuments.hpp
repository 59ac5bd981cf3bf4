#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Documents named on the command line (the desktop passes paths, some
// launchers file URLs): local ones only, made absolute against the caller's
// working folder so that another process can open them. The arguments are
// the bytes the process was given: a file name that is not UTF-8 names its
// file only as those bytes.
namespace velmora::app::CommandLineDocuments {

[[nodiscard]] std::vector<std::filesystem::path> parse(const std::vector<std::string>& arguments,
                                                       const std::filesystem::path& workingFolder);

} // namespace velmora::app::CommandLineDocuments
