#pragma once

// Typed feature providers of the engine's four models: the inputs name each
// array under its model feature, the outputs read the prediction's provider
// by feature name. Shaped arrays are the platform's MLTensor.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Platform/CoreML/MLFeatureProvider.hpp"
#include "Platform/CoreML/MLMultiArray.hpp"
#include "Platform/CoreML/MLTensor.hpp"

namespace vocalith {

// Base of the input wrappers: each lists its arrays under their feature names once, and
// both the names and the lookup by name read that list.
class ModelInputFeatures : public platform::coreml::MLFeatureProvider {
public:
    [[nodiscard]] std::set<std::string> featureNames() const override;
    [[nodiscard]] std::optional<platform::coreml::MLFeatureValue> featureValue(const std::string& featureName) const override;

protected:
    using NamedArray = std::pair<const char*, const platform::coreml::MLMultiArray*>;
    [[nodiscard]] virtual std::vector<NamedArray> features() const = 0;
};

// "MelSpectrogram" input: "audio".
class MelSpectrogramInput : public ModelInputFeatures {
public:
    explicit MelSpectrogramInput(platform::coreml::MLMultiArray audio) : audio(std::move(audio)) {}
    // From Float scalars.
    explicit MelSpectrogramInput(const platform::coreml::MLTensor& audio);

    platform::coreml::MLMultiArray audio;

private:
    [[nodiscard]] std::vector<NamedArray> features() const override;
};

// "AudioEncoder" input: "melspectrogram_features".
class AudioEncoderInput : public ModelInputFeatures {
public:
    explicit AudioEncoderInput(platform::coreml::MLMultiArray melspectrogram_features)
        : melspectrogram_features(std::move(melspectrogram_features))
    {
    }
    // From Float scalars.
    explicit AudioEncoderInput(const platform::coreml::MLTensor& melspectrogram_features);

    platform::coreml::MLMultiArray melspectrogram_features;

private:
    [[nodiscard]] std::vector<NamedArray> features() const override;
};

// "TextDecoder" input: one array per feature, each under its own name.
class TextDecoderInput : public ModelInputFeatures {
public:
    TextDecoderInput(platform::coreml::MLMultiArray input_ids, platform::coreml::MLMultiArray cache_length,
                     platform::coreml::MLMultiArray key_cache, platform::coreml::MLMultiArray value_cache,
                     platform::coreml::MLMultiArray kv_cache_update_mask, platform::coreml::MLMultiArray encoder_output_embeds,
                     platform::coreml::MLMultiArray decoder_key_padding_mask);
    // Int32 scalars for the first two, Float for the other five.
    TextDecoderInput(const platform::coreml::MLTensor& input_ids, const platform::coreml::MLTensor& cache_length,
                     const platform::coreml::MLTensor& key_cache, const platform::coreml::MLTensor& value_cache,
                     const platform::coreml::MLTensor& kv_cache_update_mask, const platform::coreml::MLTensor& encoder_output_embeds,
                     const platform::coreml::MLTensor& decoder_key_padding_mask);

    platform::coreml::MLMultiArray input_ids;
    platform::coreml::MLMultiArray cache_length;
    platform::coreml::MLMultiArray key_cache;
    platform::coreml::MLMultiArray value_cache;
    platform::coreml::MLMultiArray kv_cache_update_mask;
    platform::coreml::MLMultiArray encoder_output_embeds;
    platform::coreml::MLMultiArray decoder_key_padding_mask;

private:
    [[nodiscard]] std::vector<NamedArray> features() const override;
};

// "TextDecoderContextPrefill" input: "task" and "language".
class TextDecoderCachePrefillInput : public ModelInputFeatures {
public:
    TextDecoderCachePrefillInput(platform::coreml::MLMultiArray task, platform::coreml::MLMultiArray language)
        : task(std::move(task)),
          language(std::move(language))
    {
    }
    // From Int32 scalars.
    TextDecoderCachePrefillInput(const platform::coreml::MLTensor& task, const platform::coreml::MLTensor& language);

    platform::coreml::MLMultiArray task;
    platform::coreml::MLMultiArray language;

private:
    [[nodiscard]] std::vector<NamedArray> features() const override;
};

// Base of the output wrappers: answers with the prediction's provider.
class ModelOutputFeatures : public platform::coreml::MLFeatureProvider {
public:
    explicit ModelOutputFeatures(std::shared_ptr<const platform::coreml::MLFeatureProvider> features);

    const std::shared_ptr<const platform::coreml::MLFeatureProvider> provider;

    [[nodiscard]] std::set<std::string> featureNames() const override { return provider->featureNames(); }
    [[nodiscard]] std::optional<platform::coreml::MLFeatureValue> featureValue(const std::string& featureName) const override
    {
        return provider->featureValue(featureName);
    }

protected:
    // The named feature as a multi-array; std::out_of_range when the provider
    // lacks it or it is no multi-array.
    [[nodiscard]] platform::coreml::MLMultiArray required(const std::string& featureName) const;
    [[nodiscard]] std::optional<platform::coreml::MLMultiArray> optional(const std::string& featureName) const;
    // The named feature converted to half-precision scalars.
    [[nodiscard]] static platform::coreml::MLTensor halfPrecision(const platform::coreml::MLMultiArray& array);
};

// "MelSpectrogram" output: "melspectrogram_features".
class MelSpectrogramOutput : public ModelOutputFeatures {
public:
    explicit MelSpectrogramOutput(std::shared_ptr<const platform::coreml::MLFeatureProvider> features)
        : ModelOutputFeatures(std::move(features))
    {
    }
    explicit MelSpectrogramOutput(const platform::coreml::MLMultiArray& melspectrogram_features);

    [[nodiscard]] platform::coreml::MLMultiArray melspectrogramFeatures() const;
    [[nodiscard]] platform::coreml::MLTensor melspectrogram_featuresShapedArray() const;
};

// "AudioEncoder" output: "encoder_output_embeds".
class AudioEncoderOutput : public ModelOutputFeatures {
public:
    explicit AudioEncoderOutput(std::shared_ptr<const platform::coreml::MLFeatureProvider> features)
        : ModelOutputFeatures(std::move(features))
    {
    }
    explicit AudioEncoderOutput(const platform::coreml::MLMultiArray& encoder_output_embeds);

    [[nodiscard]] platform::coreml::MLMultiArray encoder_output_embeds() const;
    [[nodiscard]] platform::coreml::MLTensor encoder_output_embedsShapedArray() const;
};

// "TextDecoder" output: "logits", "key_cache_updates", "value_cache_updates"
// and, on models that support word timestamps, "alignment_heads_weights".
class TextDecoderOutput : public ModelOutputFeatures {
public:
    explicit TextDecoderOutput(std::shared_ptr<const platform::coreml::MLFeatureProvider> features)
        : ModelOutputFeatures(std::move(features))
    {
    }
    TextDecoderOutput(const platform::coreml::MLMultiArray& logits, const platform::coreml::MLMultiArray& key_cache_updates,
                      const platform::coreml::MLMultiArray& value_cache_updates);

    [[nodiscard]] platform::coreml::MLMultiArray logits() const;
    [[nodiscard]] platform::coreml::MLTensor logitsShapedArray() const;
    [[nodiscard]] platform::coreml::MLMultiArray key_cache_updates() const;
    [[nodiscard]] platform::coreml::MLTensor key_cache_updatesShapedArray() const;
    [[nodiscard]] platform::coreml::MLMultiArray value_cache_updates() const;
    [[nodiscard]] platform::coreml::MLTensor value_cache_updatesShapedArray() const;
    // Absent when the model has no alignment output.
    [[nodiscard]] std::optional<platform::coreml::MLMultiArray> alignment_heads_weights() const;
    [[nodiscard]] std::optional<platform::coreml::MLTensor> alignment_heads_weightsShapedArray() const;
};

// "TextDecoderContextPrefill" output: "key_cache_prefill", "value_cache_prefill".
class TextDecoderCachePrefillOutput : public ModelOutputFeatures {
public:
    explicit TextDecoderCachePrefillOutput(std::shared_ptr<const platform::coreml::MLFeatureProvider> features)
        : ModelOutputFeatures(std::move(features))
    {
    }
    TextDecoderCachePrefillOutput(const platform::coreml::MLMultiArray& key_cache_prefill,
                                  const platform::coreml::MLMultiArray& value_cache_prefill);

    [[nodiscard]] platform::coreml::MLMultiArray key_cache_prefill() const;
    [[nodiscard]] platform::coreml::MLTensor key_cache_prefillShapedArray() const;
    [[nodiscard]] platform::coreml::MLMultiArray value_cache_prefill() const;
    [[nodiscard]] platform::coreml::MLTensor value_cache_prefillShapedArray() const;
};

} // namespace vocalith
