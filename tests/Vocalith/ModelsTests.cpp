/*
 * Checks the wrappers that give model inputs and outputs typed access on top of features looked up
 * by name. Input wrappers hold arrays and hand them out under fixed names, while output wrappers
 * read from a feature provider, either one passed in or one made from arrays. The arrays come from
 * ramp, whose second argument is the first element's value. Giving neighbouring arrays different
 * start values lets a single element show whether two features were swapped.
 */
#include "Vocalith/Models.hpp"

#include "tests/Support/MultiArrayFixtures.hpp"

#include <gtest/gtest.h>

#include <map>

namespace vocalith {
namespace {

using namespace platform::coreml;

using testsupport::ramp;

TEST(FeatureWrappersTest, InputsAnswerOnlyTheirExactFeatureNames)
{
    const MelSpectrogramInput mel(ramp({480000}, 0.25f));
    EXPECT_EQ(mel.featureNames(), std::set<std::string>{"audio"});
    // Names are matched with case, and an unknown name gives an empty result instead of an
    // exception.
    EXPECT_FALSE(mel.featureValue("Audio"));
    const auto audio = mel.featureValue("audio");
    ASSERT_TRUE(audio && audio->multiArrayValue());
    // The feature value refers to the wrapper's own buffer and not to a copy, so a long audio
    // window is not duplicated when it is passed on.
    EXPECT_TRUE(audio->multiArrayValue()->sharesStorage(mel.audio));

    const AudioEncoderInput encoder(ramp({1, 80, 1, 3000}, 1));
    EXPECT_EQ(encoder.featureNames(), std::set<std::string>{"melspectrogram_features"});
    EXPECT_TRUE(encoder.featureValue("melspectrogram_features"));
    EXPECT_FALSE(encoder.featureValue("audio"));

    const MLMultiArray ids({1}, MLMultiArrayDataType::int32);
    // The constructor takes seven arrays by position, several with the same shape, so the compiler
    // cannot notice an exchange. The key cache starts at 1 and the value cache at 2, which is what
    // the check on "value_cache" relies on.
    const TextDecoderInput decoder(ids, MLMultiArray({1}, MLMultiArrayDataType::int32), ramp({1, 4, 1, 8}, 1), ramp({1, 4, 1, 8}, 2),
                                   MLMultiArray({1, 8}, MLMultiArrayDataType::int32), ramp({1, 4, 1, 6}, 3), ramp({1, 8}, 4));
    const std::set<std::string> names = {"input_ids",
                                         "cache_length",
                                         "key_cache",
                                         "value_cache",
                                         "kv_cache_update_mask",
                                         "encoder_output_embeds",
                                         "decoder_key_padding_mask"};
    EXPECT_EQ(decoder.featureNames(), names);
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(decoder.featureValue(name));
    }
    EXPECT_EQ(decoder.featureValue("value_cache")->multiArrayValue()->value(0), 2);
    EXPECT_FALSE(decoder.featureValue("logits"));

    // These inputs are given as tensors but are still read as multi-arrays by name, and they keep
    // their int32 type.
    const TextDecoderCachePrefillInput prefill(MLTensor(std::vector<std::int32_t>{50359}, {1}),
                                               MLTensor(std::vector<std::int32_t>{50259}, {1}));
    EXPECT_EQ(prefill.featureNames(), (std::set<std::string>{"task", "language"}));
    EXPECT_EQ(prefill.featureValue("task")->multiArrayValue()->value(0), 50359);
    EXPECT_EQ(prefill.language.dataType(), MLMultiArrayDataType::int32);
}

TEST(FeatureWrappersTest, OutputsReadTheProviderByName)
{
    // The alignment weights are left out here. They are optional: their name is then missing from
    // featureNames and both accessors return an empty value.
    const TextDecoderOutput built(ramp({1, 1, 51865}, 0.5f), ramp({1, 4, 1, 1}, 1), ramp({1, 4, 1, 1}, 2));
    EXPECT_EQ(built.featureNames(), (std::set<std::string>{"logits", "key_cache_updates", "value_cache_updates"}));
    // Exact comparison works because 0.5, like the other values used here, has an exact
    // representation in half precision as well as in double.
    EXPECT_EQ(built.logits().value(0), 0.5);
    EXPECT_EQ(built.value_cache_updates().value(0), 2);
    EXPECT_FALSE(built.alignment_heads_weights());
    EXPECT_FALSE(built.alignment_heads_weightsShapedArray());
    const auto half = built.key_cache_updatesShapedArray();
    EXPECT_EQ(half.scalarType(), MLTensorScalarType::float16);
    EXPECT_EQ(half.shape(), (std::vector<std::int64_t>{1, 4, 1, 1}));

    // This provider has the optional weights but lacks both cache updates. Constructing the
    // wrapper still succeeds, because a feature is looked up only when its accessor is called; a
    // missing required one then throws std::out_of_range.
    auto provider = std::make_shared<MLDictionaryFeatureProvider>(
        std::map<std::string, MLMultiArray>{{"logits", ramp({1, 1, 4}, 1)}, {"alignment_heads_weights", ramp({1, 6}, 0.75f)}});
    const TextDecoderOutput fromProvider(provider);
    ASSERT_TRUE(fromProvider.alignment_heads_weights());
    EXPECT_EQ(fromProvider.alignment_heads_weights()->value(0), 0.75);
    EXPECT_THROW((void)fromProvider.key_cache_updates(), std::out_of_range);

    EXPECT_EQ(MelSpectrogramOutput(ramp({1, 80, 1, 3000}, 3)).melspectrogramFeatures().value(0), 3);
    EXPECT_EQ(AudioEncoderOutput(ramp({1, 384, 1, 1500}, 4)).encoder_output_embeds().value(0), 4);
    // Key and value caches have the same shape, so the start values 5 and 6 are what tells them
    // apart.
    const TextDecoderCachePrefillOutput prefill(ramp({1, 4, 1, 3}, 5), ramp({1, 4, 1, 3}, 6));
    EXPECT_EQ(prefill.value_cache_prefill().value(0), 6);
    EXPECT_EQ(prefill.key_cache_prefillShapedArray().scalars<Float16>()[0].toFloat(), 5.0f);
}

} // namespace
} // namespace vocalith
