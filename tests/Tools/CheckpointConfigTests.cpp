// The published configs of every size of the family map to the dimensions the programs are
// built with, and the generator's limits admit them all.
#include "tests/Support/TemporaryFolder.hpp"
#include "tools/ModelConverter/CheckpointConfig.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace velmora::tools {
namespace {

// One row of the table below. `name` becomes part of the test's name, where GoogleTest takes only
// letters, digits and underscores, hence base_en.
struct PublishedSize {
    const char* name;
    // The layer counts are separate because large_v3_turbo pairs 32 encoder layers with 4 decoder
    // layers.
    int d, encoderLayers, decoderLayers, heads, mels, vocabulary;
    VocabularyLayout layout;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the struct's
// raw bytes.
void PrintTo(const PublishedSize& s, std::ostream* out) { *out << s.name; }

class CheckpointConfigTest : public ::testing::TestWithParam<PublishedSize> {};

TEST_P(CheckpointConfigTest, PublishedSizeMapsToItsDimensions)
{
    const PublishedSize& s = GetParam();
    // The feed-forward width is not in the table: it is four times the model width throughout,
    // 1536 for the 384 of tiny.
    const nlohmann::json config = {{"model_type", "whisper"},
                                   {"d_model", s.d},
                                   {"encoder_layers", s.encoderLayers},
                                   {"decoder_layers", s.decoderLayers},
                                   {"encoder_attention_heads", s.heads},
                                   {"decoder_attention_heads", s.heads},
                                   {"encoder_ffn_dim", 4 * s.d},
                                   {"decoder_ffn_dim", 4 * s.d},
                                   {"num_mel_bins", s.mels},
                                   {"vocab_size", s.vocabulary},
                                   {"max_source_positions", 1500},
                                   {"max_target_positions", 448}};
    testsupport::TemporaryFolder folder;
    // The unnamed stream closes at the end of the statement, so the text is on disk before read
    // opens the file.
    std::ofstream(folder.path() / "config.json") << config.dump();

    const WhisperModelConfig model = CheckpointConfig::read(folder.path() / "config.json");
    EXPECT_EQ(model.modelDim, s.d);
    EXPECT_EQ(model.audioLayerCount, s.encoderLayers);
    EXPECT_EQ(model.textLayerCount, s.decoderLayers);
    EXPECT_EQ(model.headCount, s.heads);
    EXPECT_EQ(model.melCount, s.mels);
    EXPECT_EQ(model.vocabularySize, s.vocabulary);
    // The config written above has no field for the layout, so read has to derive it. In the table
    // 51864 goes with englishOnly, 51865 with multilingual and 51866 with largeV3.
    EXPECT_EQ(model.vocabulary, s.layout);
    EXPECT_EQ(model.textContext, 448);
    // Neither precision stands in the config; both are expected to be fp16 whatever the size.
    EXPECT_EQ(model.storage, StoragePrecision::float16);
    EXPECT_EQ(model.precision, ComputePrecision::float16);
}

// The large sizes share their width and heads, so mels, vocabulary and decoder layers are what
// tell them apart.
INSTANTIATE_TEST_SUITE_P(Sizes, CheckpointConfigTest,
                         ::testing::Values(PublishedSize{"tiny", 384, 4, 4, 6, 80, 51865, VocabularyLayout::multilingual},
                                           PublishedSize{"base_en", 512, 6, 6, 8, 80, 51864, VocabularyLayout::englishOnly},
                                           PublishedSize{"small", 768, 12, 12, 12, 80, 51865, VocabularyLayout::multilingual},
                                           PublishedSize{"medium_en", 1024, 24, 24, 16, 80, 51864, VocabularyLayout::englishOnly},
                                           PublishedSize{"large_v2", 1280, 32, 32, 20, 80, 51865, VocabularyLayout::multilingual},
                                           PublishedSize{"large_v3", 1280, 32, 32, 20, 128, 51866, VocabularyLayout::largeV3},
                                           PublishedSize{"large_v3_turbo", 1280, 32, 4, 20, 128, 51866, VocabularyLayout::largeV3}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace velmora::tools
