/*
 * Wraps the arrays that go into and come out of the speech models as Core ML style feature
 * providers. Each input type lists its members by feature name, and the base class answers the
 * provider queries from that list. Output types work the other way: they hold a provider and look
 * arrays up by name on request, with a second accessor that converts the array to a half-precision
 * tensor. The feature names are plain strings, so those in constructors and accessors must agree.
 */
#include "Vocalith/Models.hpp"

#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

#include "Platform/CoreML/Float16.hpp"

namespace vocalith {

using namespace platform::coreml;

namespace {

// Lets the output constructors that take arrays share the lookup path of outputs backed by a
// provider: the arrays become a provider keyed by feature name.
std::shared_ptr<const MLFeatureProvider> dictionary(std::map<std::string, MLMultiArray> arrays)
{
    return std::make_shared<MLDictionaryFeatureProvider>(arrays);
}

} // namespace

// Derived from features(), so a feature added to a subclass's list shows up both here and in
// featureValue without further changes.
std::set<std::string> ModelInputFeatures::featureNames() const
{
    std::set<std::string> names;
    for (const auto& feature : features()) {
        names.insert(feature.first);
    }
    return names;
}

// Searches the list in order, which is enough for the few entries it has. An unknown name gives no
// value rather than an error.
std::optional<MLFeatureValue> ModelInputFeatures::featureValue(const std::string& featureName) const
{
    for (const auto& [name, array] : features()) {
        if (featureName == name) {
            return MLFeatureValue(*array);
        }
    }
    return std::nullopt;
}

MelSpectrogramInput::MelSpectrogramInput(const MLTensor& audio) : audio(audio.shapedArray()) {}

// The list holds pointers to this object's own members, not copies, so it must not be used after
// the object is gone. The same holds for the other input types.
std::vector<ModelInputFeatures::NamedArray> MelSpectrogramInput::features() const { return {{"audio", &audio}}; }

AudioEncoderInput::AudioEncoderInput(const MLTensor& melspectrogram_features)
    : melspectrogram_features(melspectrogram_features.shapedArray())
{
}

std::vector<ModelInputFeatures::NamedArray> AudioEncoderInput::features() const
{
    return {{"melspectrogram_features", &melspectrogram_features}};
}

// The arrays are taken by value and moved into place, so a caller that has finished with an array
// can move it in.
TextDecoderInput::TextDecoderInput(MLMultiArray input_ids, MLMultiArray cache_length, MLMultiArray key_cache, MLMultiArray value_cache,
                                   MLMultiArray kv_cache_update_mask, MLMultiArray encoder_output_embeds,
                                   MLMultiArray decoder_key_padding_mask)
    : input_ids(std::move(input_ids)),
      cache_length(std::move(cache_length)),
      key_cache(std::move(key_cache)),
      value_cache(std::move(value_cache)),
      kv_cache_update_mask(std::move(kv_cache_update_mask)),
      encoder_output_embeds(std::move(encoder_output_embeds)),
      decoder_key_padding_mask(std::move(decoder_key_padding_mask))
{
}

// Delegates to the array constructor. All seven arguments have the same type, so the compiler
// cannot catch two that are swapped; their order here must follow that constructor's parameters.
TextDecoderInput::TextDecoderInput(const MLTensor& input_ids, const MLTensor& cache_length, const MLTensor& key_cache,
                                   const MLTensor& value_cache, const MLTensor& kv_cache_update_mask, const MLTensor& encoder_output_embeds,
                                   const MLTensor& decoder_key_padding_mask)
    : TextDecoderInput(input_ids.shapedArray(), cache_length.shapedArray(), key_cache.shapedArray(), value_cache.shapedArray(),
                       kv_cache_update_mask.shapedArray(), encoder_output_embeds.shapedArray(), decoder_key_padding_mask.shapedArray())
{
}

// Callers look features up by name, so the order of the entries does not matter, but an input left
// out of this list would be invisible to the model.
std::vector<ModelInputFeatures::NamedArray> TextDecoderInput::features() const
{
    return {
        {"input_ids", &input_ids},
        {"cache_length", &cache_length},
        {"key_cache", &key_cache},
        {"value_cache", &value_cache},
        {"kv_cache_update_mask", &kv_cache_update_mask},
        {"encoder_output_embeds", &encoder_output_embeds},
        {"decoder_key_padding_mask", &decoder_key_padding_mask},
    };
}

TextDecoderCachePrefillInput::TextDecoderCachePrefillInput(const MLTensor& task, const MLTensor& language)
    : task(task.shapedArray()),
      language(language.shapedArray())
{
}

std::vector<ModelInputFeatures::NamedArray> TextDecoderCachePrefillInput::features() const
{
    return {{"task", &task}, {"language", &language}};
}

// A null provider is replaced by an empty one, so optional() can use the pointer unchecked: such
// an output reports each feature as absent instead of crashing.
ModelOutputFeatures::ModelOutputFeatures(std::shared_ptr<const MLFeatureProvider> features)
    : provider(features ? std::move(features) : std::make_shared<MLDictionaryFeatureProvider>())
{
}

// For features an output must have. Absence is thrown with the feature's name, so a mismatch
// between model and accessor shows which one failed.
MLMultiArray ModelOutputFeatures::required(const std::string& featureName) const
{
    if (auto array = optional(featureName)) {
        return *array;
    }
    throw std::out_of_range("model output has no multi-array feature \"" + featureName + "\"");
}

std::optional<MLMultiArray> ModelOutputFeatures::optional(const std::string& featureName) const
{
    const auto value = provider->featureValue(featureName);
    // Two cases count as absent: no feature of that name, and a feature that holds something other
    // than a multi-array. required() therefore throws for both.
    if (!value || !value->multiArrayValue()) {
        return std::nullopt;
    }
    return *value->multiArrayValue();
}

// Reads each element by its flat index, narrows it to float and then to half precision, and keeps
// the shape unchanged. The result is a new tensor, so each call to a ShapedArray accessor walks
// the whole array again; keep the result when it is needed more than once. Half precision has 11
// significant bits, so a value such as 2049 is not held exactly.
MLTensor ModelOutputFeatures::halfPrecision(const MLMultiArray& array)
{
    std::vector<Float16> scalars;
    scalars.reserve(array.count());
    for (std::size_t i = 0; i < array.count(); ++i) {
        scalars.push_back(Float16::fromFloat(static_cast<float>(array.value(i))));
    }
    return MLTensor(std::move(scalars), array.shape());
}

MelSpectrogramOutput::MelSpectrogramOutput(const MLMultiArray& melspectrogram_features)
    : ModelOutputFeatures(dictionary({{"melspectrogram_features", melspectrogram_features}}))
{
}

MLMultiArray MelSpectrogramOutput::melspectrogramFeatures() const { return required("melspectrogram_features"); }

// Goes through the required accessor, so a missing feature throws before any conversion starts.
// The other ShapedArray accessors do the same, except the one for the alignment weights.
MLTensor MelSpectrogramOutput::melspectrogram_featuresShapedArray() const { return halfPrecision(melspectrogramFeatures()); }

AudioEncoderOutput::AudioEncoderOutput(const MLMultiArray& encoder_output_embeds)
    : ModelOutputFeatures(dictionary({{"encoder_output_embeds", encoder_output_embeds}}))
{
}

MLMultiArray AudioEncoderOutput::encoder_output_embeds() const { return required("encoder_output_embeds"); }

MLTensor AudioEncoderOutput::encoder_output_embedsShapedArray() const { return halfPrecision(encoder_output_embeds()); }

// Takes no alignment weights, so an output built this way returns nothing from
// alignment_heads_weights(), while the three arrays given here are found by the required
// accessors.
TextDecoderOutput::TextDecoderOutput(const MLMultiArray& logits, const MLMultiArray& key_cache_updates,
                                     const MLMultiArray& value_cache_updates)
    : ModelOutputFeatures(
          dictionary({{"logits", logits}, {"key_cache_updates", key_cache_updates}, {"value_cache_updates", value_cache_updates}}))
{
}

MLMultiArray TextDecoderOutput::logits() const { return required("logits"); }
MLTensor TextDecoderOutput::logitsShapedArray() const { return halfPrecision(logits()); }
MLMultiArray TextDecoderOutput::key_cache_updates() const { return required("key_cache_updates"); }
MLTensor TextDecoderOutput::key_cache_updatesShapedArray() const { return halfPrecision(key_cache_updates()); }
MLMultiArray TextDecoderOutput::value_cache_updates() const { return required("value_cache_updates"); }
MLTensor TextDecoderOutput::value_cache_updatesShapedArray() const { return halfPrecision(value_cache_updates()); }

// Looked up with optional() because a decoder may lack this output; callers must handle its
// absence.
std::optional<MLMultiArray> TextDecoderOutput::alignment_heads_weights() const { return optional("alignment_heads_weights"); }

std::optional<MLTensor> TextDecoderOutput::alignment_heads_weightsShapedArray() const
{
    // Absence is passed on as an empty result, so only weights that exist are converted.
    if (auto array = alignment_heads_weights()) {
        return halfPrecision(*array);
    }
    return std::nullopt;
}

// Stores both arrays under the names that the accessors below ask for; a changed name here would
// make them throw.
TextDecoderCachePrefillOutput::TextDecoderCachePrefillOutput(const MLMultiArray& key_cache_prefill, const MLMultiArray& value_cache_prefill)
    : ModelOutputFeatures(dictionary({{"key_cache_prefill", key_cache_prefill}, {"value_cache_prefill", value_cache_prefill}}))
{
}

MLMultiArray TextDecoderCachePrefillOutput::key_cache_prefill() const { return required("key_cache_prefill"); }
MLTensor TextDecoderCachePrefillOutput::key_cache_prefillShapedArray() const { return halfPrecision(key_cache_prefill()); }
MLMultiArray TextDecoderCachePrefillOutput::value_cache_prefill() const { return required("value_cache_prefill"); }
MLTensor TextDecoderCachePrefillOutput::value_cache_prefillShapedArray() const { return halfPrecision(value_cache_prefill()); }

} // namespace vocalith
