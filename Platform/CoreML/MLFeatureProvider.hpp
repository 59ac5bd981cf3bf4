#pragma once

#include "Platform/CoreML/MLFeatureValue.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>

namespace platform::coreml {

// A source of named feature values: the inputs of a prediction or its outputs.
class MLFeatureProvider {
public:
    virtual ~MLFeatureProvider() = default;
    [[nodiscard]] virtual std::set<std::string> featureNames() const = 0;
    // Absent for a name the provider does not have (names compare exactly).
    [[nodiscard]] virtual std::optional<MLFeatureValue> featureValue(const std::string& featureName) const = 0;
};

// A provider backed by a dictionary of values.
class MLDictionaryFeatureProvider : public MLFeatureProvider {
public:
    MLDictionaryFeatureProvider() = default;
    explicit MLDictionaryFeatureProvider(std::map<std::string, MLFeatureValue> dictionary) : dictionary_(std::move(dictionary)) {}
    explicit MLDictionaryFeatureProvider(const std::map<std::string, MLMultiArray>& arrays)
    {
        for (const auto& [key, array] : arrays) dictionary_.emplace(key, MLFeatureValue(array));
    }

    [[nodiscard]] std::set<std::string> featureNames() const override
    {
        std::set<std::string> names;
        for (const auto& entry : dictionary_) names.insert(entry.first);
        return names;
    }
    [[nodiscard]] std::optional<MLFeatureValue> featureValue(const std::string& featureName) const override
    {
        const auto it = dictionary_.find(featureName);
        if (it == dictionary_.end()) return std::nullopt;
        return it->second;
    }
    [[nodiscard]] const std::map<std::string, MLFeatureValue>& dictionary() const noexcept { return dictionary_; }

private:
    std::map<std::string, MLFeatureValue> dictionary_;
};

} // namespace platform::coreml
