#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vocalith {

// The model folders for one class of device.
struct ModelSupport {
    // The recommended model folder; coded as "default" (a C++ keyword).
    std::string defaultModel{};
    // Model folders that run on the device, in order.
    std::vector<std::string> supported{};
    // Known models that do not run on the device. Not coded: empty after
    // decoding and filled in by ModelSupportConfig.
    std::vector<std::string> disabled{};

    friend bool operator==(const ModelSupport&, const ModelSupport&) = default;
};

// One row of a model-support table.
struct DeviceSupport {
    // Display text of the chips of the row, e.g. "M2, M3, M4".
    std::optional<std::string> chips{};
    // Hardware model name prefixes, e.g. "Mac14" or "iPad13,16".
    std::vector<std::string> identifiers{};
    ModelSupport models{};
};

// The model-support table of one model repository (its "config.json").
class ModelSupportConfig {
public:
    // When `includeFallback` is set and `repoName` is a substring of the
    // built-in table's name, `deviceSupports` are merged over the built-in rows;
    // otherwise they are taken as given. Then the known models, every row's
    // disabled list and the default row are derived.
    ModelSupportConfig(std::string repoName, std::string repoVersion, std::vector<DeviceSupport> deviceSupports,
                       bool includeFallback);

    std::string repoName{};
    std::string repoVersion{};
    std::vector<DeviceSupport> deviceSupports{};

    // Every model some row supports, once, in first-seen order.
    [[nodiscard]] const std::vector<std::string>& knownModels() const noexcept { return knownModels_; }
    // The row used when no row matches a device.
    [[nodiscard]] const DeviceSupport& defaultSupport() const noexcept { return defaultSupport_; }

    // The models of the row whose identifier is the longest prefix of
    // `deviceIdentifier` (the earlier row wins a tie), else those of the
    // default row. Logs which it took.
    [[nodiscard]] ModelSupport modelSupport(std::string_view deviceIdentifier) const;

private:
    static std::vector<DeviceSupport> mergeDeviceSupport(const std::vector<DeviceSupport>& remote,
                                                         const std::vector<DeviceSupport>& fallback);

    std::vector<std::string> knownModels_{};
    DeviceSupport defaultSupport_;
};

namespace Constants {
// The built-in model-support table, used when a repository gives none.
// Declared here rather than in Constants.hpp, which includes this header,
// because the constructor merges over it; defined in Constants.cpp.
const ModelSupportConfig& fallbackModelSupportConfig();
} // namespace Constants

} // namespace vocalith
