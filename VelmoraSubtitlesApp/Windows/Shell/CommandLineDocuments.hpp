#pragma once

#include <QStringList>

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

// The arguments as given (`given`, Qt's options included) without the
// documents among them: those of `remaining` (what Qt left once it took its
// options out) that are no option. A relaunch repeats the options only.
[[nodiscard]] QStringList withoutDocuments(const QStringList& given, const QStringList& remaining);

} // namespace velmora::app::CommandLineDocuments
