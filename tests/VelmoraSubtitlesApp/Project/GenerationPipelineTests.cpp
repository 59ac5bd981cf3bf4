#include "VelmoraSubtitlesApp/Project/GenerationPipeline.hpp"

#include "VelmoraSubtitlesApp/PipelineError.hpp"
#include "tests/VelmoraSubtitlesApp/Project/PipelineTestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>

namespace velmora::app {
namespace {

using namespace projecttest;
using testing::ElementsAre;

TEST(GenerationPipelineProbe, Prints)
{
    PipelineFixture fixture;
    auto model = fixture.makePipelineModel();
    const auto& media = pipelineMedia();
    fixture.recognition.script({saying({timing("Привет", 0.5F, 0.9F), timing("мир", 1.0F, 1.3F)})});
    model->load(fixture.writeProject({{"A", media / "speech.wav", "10s", "2s", "4s"}}));
    auto observed = observe(*model);
    ASSERT_TRUE(generate(*model));
    std::cout << joinedLines(logTexts(*model));
    for (auto p : observed->progress) std::cout << p << " ";
    std::cout << "\n" << joinedLines(observed->statuses);
    for (const auto& d : model->subtitleDrafts()) std::cout << d.text << " " << d.start << " " << d.end << "\n";
    EXPECT_TRUE(fixture.leftovers().empty());
}

} // namespace
} // namespace velmora::app
