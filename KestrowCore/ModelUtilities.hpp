#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/CoreML/MLModel.hpp"
#include "Platform/CoreML/MLModelDescription.hpp"

namespace kestrow::ModelUtilities {

// Where the named model lies in the folder: the package's inner model file
// (<name>.mlpackage/Data/com.apple.CoreML/model.mlmodel) when only that
// exists, otherwise <name>.mlmodelc, whether it exists or not.
[[nodiscard]] std::filesystem::path detectModelURL(const std::filesystem::path& folder, std::string_view name);

// As above when recursive is false; otherwise <name>.mlmodelc directly in the
// folder, else the first entry of that name anywhere below it (depth first,
// names in byte order, symbolic links to folders not followed), else the
// compiled location in the folder. Packages are not searched for.
[[nodiscard]] std::filesystem::path detectModelURL(const std::filesystem::path& folder, std::string_view name,
                                                   bool recursive);

// The first direct entry (names in byte order) with the extension
// "mlmodelc", else the inner model file of the first "mlpackage", else
// absent; absent also when the folder cannot be listed.
[[nodiscard]] std::optional<std::filesystem::path> detectModelURL(const std::filesystem::path& folder);

// Size at `position` of the shape of the model's named multi-array input (or
// output). Absent when there is no model, no feature of that name, the
// feature is not a multi-array or has no constraint, or the position lies
// outside its shape.
[[nodiscard]] std::optional<std::int64_t> getModelInputDimension(const platform::coreml::MLModel* model,
                                                                 std::string_view named, int position);
[[nodiscard]] std::optional<std::int64_t> getModelOutputDimension(const platform::coreml::MLModel* model,
                                                                  std::string_view named, int position);
[[nodiscard]] std::optional<std::int64_t>
getModelInputDimension(const std::shared_ptr<platform::coreml::MLModel>& model, std::string_view named, int position);
[[nodiscard]] std::optional<std::int64_t>
getModelOutputDimension(const std::shared_ptr<platform::coreml::MLModel>& model, std::string_view named, int position);

// Older spellings kept for existing callers.
[[nodiscard]] std::optional<std::int64_t> getModelInputDimention(const platform::coreml::MLModel* model,
                                                                 std::string_view named, int position);
[[nodiscard]] std::optional<std::int64_t> getModelOutputDimention(const platform::coreml::MLModel* model,
                                                                  std::string_view named, int position);
[[nodiscard]] std::optional<std::int64_t>
getModelInputDimention(const std::shared_ptr<platform::coreml::MLModel>& model, std::string_view named, int position);
[[nodiscard]] std::optional<std::int64_t>
getModelOutputDimention(const std::shared_ptr<platform::coreml::MLModel>& model, std::string_view named, int position);

namespace detail {

// The lookup over one side (inputs or outputs) of a model description.
[[nodiscard]] std::optional<std::int64_t>
featureDimension(const std::map<std::string, platform::coreml::MLFeatureDescription>& features, std::string_view named,
                 int position);

} // namespace detail

} // namespace kestrow::ModelUtilities
