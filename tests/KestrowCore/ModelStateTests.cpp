/*
 * Checks the text, busy flag and stream output of the model states in one table. Streaming a state
 * must give the same text as description(), and the states ending in -ing are the busy ones.
 */
#include "KestrowCore/ModelState.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace kestrow {
namespace {

TEST(ModelStateTest, DescriptionsAndBusyStates)
{
    struct Case {
        ModelState state;
        std::string description;
        bool busy;
    };
    // The prewarm states are worded differently from their names: prewarming reads "Specializing"
    // and prewarmed "Specialized". Messages built from description() carry these words.
    const std::vector<Case> cases = {
        {ModelState::unloading, "Unloading", true},      {ModelState::unloaded, "Unloaded", false},
        {ModelState::loading, "Loading", true},          {ModelState::loaded, "Loaded", false},
        {ModelState::prewarming, "Specializing", true},  {ModelState::prewarmed, "Specialized", false},
        {ModelState::downloading, "Downloading", true},  {ModelState::downloaded, "Downloaded", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(description(c.state), c.description);
        EXPECT_EQ(isBusy(c.state), c.busy);
        std::ostringstream printed;
        printed << c.state;
        EXPECT_EQ(printed.str(), c.description);
    }
}

} // namespace
} // namespace kestrow
