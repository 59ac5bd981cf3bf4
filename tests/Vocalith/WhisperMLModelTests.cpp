/*
 * Checks the loading, prewarming and unloading that model stages inherit from a common base. The
 * fixture writes a tiny model to a temporary directory, and the tests load it into small stage
 * classes and watch the held model and the reported state. A normal load keeps the model, a
 * prewarm ends with none, and a failed load changes nothing.
 */
#include "Vocalith/WhisperMLModel.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "Platform/CoreML/MLModelError.hpp"
#include "Vocalith/Models.hpp"

namespace vocalith {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModelError;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// A stage with nothing of its own, as the feature extractor and the encoder are.
class PlainStage : public WhisperMLModel {};

// A stage that releases more on unload, as the text decoder does.
class StageWithExtras : public WhisperMLModel {
public:
    bool extrasHeld = true;
    void unloadModel() override
    {
        // The base releases the model first; without this call the override would drop only its
        // own extras.
        WhisperMLModel::unloadModel();
        extrasHeld = false;
    }
};

class WhisperMLModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and test name keep tests that run at the same time out of each other's
        // directories.
        root_ = fs::temp_directory_path() / ("vocalith-model-" + std::to_string(::getpid()) + "-"
                                             + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears leftovers of an interrupted run that had the same name; a missing directory is no
        // error.
        fs::remove_all(root_);
        // A one-op program, "melspectrogram_features" = audio * audio.
        model_ = root_ / "MelSpectrogram.mlmodelc";
        fs::create_directories(model_);
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // a test loads it.
        std::ofstream(model_ / "model.mil") << "program(1.0)\n"
                                               "{\n"
                                               "    func main<ios16>(tensor<fp32, [4]> audio) {\n"
                                               "            tensor<fp32, [4]> melspectrogram_features = mul(x = audio, y = audio)"
                                               "[name = tensor<string, []>(\"square\")];\n"
                                               "        } -> (melspectrogram_features);\n"
                                               "}\n";
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_;
    fs::path model_;
};

TEST_F(WhisperMLModelTest, LoadKeepsTheModelWithItsComputeUnitsAndPredicts)
{
    PlainStage stage;
    EXPECT_EQ(stage.modelState(), kestrow::ModelState::unloaded);
    // The last argument selects prewarming; false means the loaded model is kept.
    stage.loadModel(model_, MLComputeUnits::cpuAndGPU, false);
    ASSERT_TRUE(stage.model);
    EXPECT_EQ(stage.modelState(), kestrow::ModelState::loaded);
    EXPECT_EQ(stage.model->computeUnits(), MLComputeUnits::cpuAndGPU);

    MLMultiArray audio({4}, MLMultiArrayDataType::float32);
    // The program squares each element, so 3 at index 2 must come out as 9.
    audio.setValue(2, 3.0);
    const auto output = stage.model->prediction(MelSpectrogramInput(audio));
    const auto features = output->featureValue("melspectrogram_features");
    ASSERT_TRUE(features && features->multiArrayValue());
    EXPECT_EQ(features->multiArrayValue()->value(2), 9.0);

    stage.unloadModel();
    EXPECT_EQ(stage.modelState(), kestrow::ModelState::unloaded);
    // Unloading an already empty stage is allowed and leaves the state at unloaded.
    stage.unloadModel();
    EXPECT_EQ(stage.modelState(), kestrow::ModelState::unloaded);
}

TEST_F(WhisperMLModelTest, PrewarmLoadsAndKeepsNothing)
{
    PlainStage stage;
    stage.loadModel(model_, MLComputeUnits::all, false);
    ASSERT_TRUE(stage.model);
    // Prewarming a stage that already holds a model drops that one too, so the stage ends up
    // empty.
    stage.loadModel(model_, MLComputeUnits::all, true);
    EXPECT_FALSE(stage.model);
    EXPECT_EQ(stage.modelState(), kestrow::ModelState::unloaded);
}

TEST_F(WhisperMLModelTest, FailingLoadLeavesTheModelAsItWas)
{
    PlainStage stage;
    stage.loadModel(model_, MLComputeUnits::cpuOnly, false);
    const auto loaded = stage.model;
    EXPECT_THROW(stage.loadModel(root_ / "Missing.mlmodelc", MLComputeUnits::cpuOnly, false), MLModelError);
    EXPECT_EQ(stage.model, loaded);
    // A successful prewarm would empty the stage, but a failing one must leave the earlier model
    // in place, so it may be released only once the new load has succeeded.
    EXPECT_THROW(stage.loadModel(root_ / "Missing.mlmodelc", MLComputeUnits::cpuOnly, true), MLModelError);
    EXPECT_EQ(stage.model, loaded);

    PlainStage empty;
    EXPECT_THROW(empty.loadModel(root_ / "Missing.mlmodelc", MLComputeUnits::cpuOnly, true), MLModelError);
    EXPECT_EQ(empty.modelState(), kestrow::ModelState::unloaded);
}

TEST_F(WhisperMLModelTest, StageMayReleaseMoreOnUnload)
{
    StageWithExtras stage;
    stage.loadModel(model_, MLComputeUnits::cpuOnly, false);
    // The call goes through the base type, so the extras are released only if unloadModel is
    // dispatched virtually.
    WhisperMLModel& asInterface = stage;
    asInterface.unloadModel();
    EXPECT_FALSE(stage.model);
    EXPECT_FALSE(stage.extrasHeld);
}

} // namespace
} // namespace vocalith
