/*
 * Locates Core ML models in a folder and reads tensor dimensions from a model's description. The
 * lookups prefer a compiled .mlmodelc to an .mlpackage, and those that take a name return a path
 * even when nothing exists there, so callers must check it. File-system errors count as "not
 * found" and are not thrown. The dimension functions all end in one shared helper, which answers
 * with nothing when the feature or the position does not fit.
 */
#include "KestrowCore/ModelUtilities.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

namespace kestrow::ModelUtilities {

namespace {

constexpr std::string_view packageModelFile = "Data/com.apple.CoreML/model.mlmodel";

// Joins name + suffix below the folder; a leading "/" in the name does not
// replace the folder.
std::filesystem::path below(const std::filesystem::path& folder, std::string_view name, std::string_view suffix)
{
    // The suffix is appended, not swapped in for an extension, so "enc-1.5" becomes
    // "enc-1.5.mlmodelc".
    std::string component(name);
    component += suffix;
    return folder / std::filesystem::path(component).relative_path();
}

bool existsAt(const std::filesystem::path& location)
{
    // The overload with an error code returns false on failure, so a location that cannot be
    // examined counts as absent.
    std::error_code error;
    return std::filesystem::exists(location, error);
}

// Direct entries sorted by name, so that the answer does not depend on the
// file system's listing order. Empty with `failed` set when unreadable.
std::vector<std::filesystem::directory_entry> sortedEntries(const std::filesystem::path& folder, bool& failed)
{
    std::vector<std::filesystem::directory_entry> entries;
    std::error_code error;
    std::filesystem::directory_iterator iterator(folder, error);
    failed = static_cast<bool>(error);
    // A failed increment ends the loop with error set, and the partial list is then dropped, so
    // callers see a full listing or none.
    for (const std::filesystem::directory_iterator end; !error && iterator != end; iterator.increment(error)) {
        entries.push_back(*iterator);
    }
    if (error) {
        failed = true;
        entries.clear();
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename().native() < b.path().filename().native(); });
    return entries;
}

// Searches depth first in name order: a match inside folder "a" is found before an "m.mlmodelc"
// lying beside that folder. An unreadable folder counts as empty, so the search goes on with its
// siblings.
std::optional<std::filesystem::path> findBelow(const std::filesystem::path& folder, const std::string& fileName,
                                               int depth)
{
    // Deep enough for any model layout; stops pathological trees.
    if (depth > 64) {
        return std::nullopt;
    }
    bool failed = false;
    for (const auto& entry : sortedEntries(folder, failed)) {
        if (entry.path().filename().native() == fileName) {
            return entry.path();
        }
        std::error_code error;
        // is_directory follows links, hence the second test, which keeps link cycles out of the
        // search. A link whose own name matches has already been returned above.
        if (entry.is_directory(error) && !entry.is_symlink(error)) {
            if (auto found = findBelow(entry.path(), fileName, depth + 1)) {
                return found;
            }
        }
    }
    return std::nullopt;
}

} // namespace

std::filesystem::path detectModelURL(const std::filesystem::path& folder, std::string_view name)
{
    const auto compiled = below(folder, name, ".mlmodelc");
    const auto package = below(folder, name, ".mlpackage") / packageModelFile;
    // The package is chosen only when it alone is present; with both or neither, the compiled path
    // is the answer.
    if (existsAt(package) && !existsAt(compiled)) {
        return package;
    }
    return compiled;
}

std::filesystem::path detectModelURL(const std::filesystem::path& folder, std::string_view name, bool recursive)
{
    if (!recursive) {
        return detectModelURL(folder, name);
    }
    const auto compiled = below(folder, name, ".mlmodelc");
    if (existsAt(compiled)) {
        return compiled;
    }
    // Only the last component is searched for, so the name "a/enc" also matches "b/enc.mlmodelc".
    // Packages are not considered in this search.
    const std::string fileName = compiled.filename().native();
    if (auto found = findBelow(folder, fileName, 0)) {
        return *found;
    }
    return compiled;
}

std::optional<std::filesystem::path> detectModelURL(const std::filesystem::path& folder)
{
    bool failed = false;
    const auto entries = sortedEntries(folder, failed);
    if (failed) {
        return std::nullopt;
    }
    // Two passes, so a compiled model wins whatever its name: "b.mlmodelc" is taken over
    // "a.mlpackage".
    for (const auto& entry : entries) {
        if (entry.path().extension() == ".mlmodelc") {
            return entry.path();
        }
    }
    for (const auto& entry : entries) {
        if (entry.path().extension() == ".mlpackage") {
            // The path is built from the package's name alone; whether the file inside exists is
            // left to the caller.
            return entry.path() / packageModelFile;
        }
    }
    return std::nullopt;
}

namespace detail {

std::optional<std::int64_t>
featureDimension(const std::map<std::string, platform::coreml::MLFeatureDescription>& features, std::string_view named,
                 int position)
{
    const auto found = features.find(std::string(named));
    // The order of the tests matters: the entry is read only when found, and the constraint is
    // dereferenced below only when present.
    if (found == features.end() || found->second.type != platform::coreml::MLFeatureType::multiArray ||
        !found->second.multiArrayConstraint) {
        return std::nullopt;
    }
    const auto& shape = found->second.multiArrayConstraint->shape;
    // Negative positions are refused before the cast to unsigned. For the shape [1, 80, 3000],
    // position 1 gives 80, while 3 or -1 gives nothing.
    if (position < 0 || static_cast<std::size_t>(position) >= shape.size()) {
        return std::nullopt;
    }
    return shape[static_cast<std::size_t>(position)];
}

} // namespace detail

std::optional<std::int64_t> getModelInputDimension(const platform::coreml::MLModel* model, std::string_view named,
                                                   int position)
{
    if (model == nullptr) {
        return std::nullopt;
    }
    return detail::featureDimension(model->modelDescription().inputDescriptionsByName, named, position);
}

std::optional<std::int64_t> getModelOutputDimension(const platform::coreml::MLModel* model, std::string_view named,
                                                    int position)
{
    if (model == nullptr) {
        return std::nullopt;
    }
    return detail::featureDimension(model->modelDescription().outputDescriptionsByName, named, position);
}

// An empty pointer becomes null through get() and so gives no dimension. The model is only
// borrowed for the call.
std::optional<std::int64_t> getModelInputDimension(const std::shared_ptr<platform::coreml::MLModel>& model,
                                                   std::string_view named, int position)
{
    return getModelInputDimension(model.get(), named, position);
}

std::optional<std::int64_t> getModelOutputDimension(const std::shared_ptr<platform::coreml::MLModel>& model,
                                                    std::string_view named, int position)
{
    return getModelOutputDimension(model.get(), named, position);
}

// The "Dimention" spellings forward unchanged to the "Dimension" ones, so a change there reaches
// both.
std::optional<std::int64_t> getModelInputDimention(const platform::coreml::MLModel* model, std::string_view named,
                                                   int position)
{
    return getModelInputDimension(model, named, position);
}

std::optional<std::int64_t> getModelOutputDimention(const platform::coreml::MLModel* model, std::string_view named,
                                                    int position)
{
    return getModelOutputDimension(model, named, position);
}

std::optional<std::int64_t> getModelInputDimention(const std::shared_ptr<platform::coreml::MLModel>& model,
                                                   std::string_view named, int position)
{
    return getModelInputDimension(model.get(), named, position);
}

std::optional<std::int64_t> getModelOutputDimention(const std::shared_ptr<platform::coreml::MLModel>& model,
                                                    std::string_view named, int position)
{
    return getModelOutputDimension(model.get(), named, position);
}

} // namespace kestrow::ModelUtilities
