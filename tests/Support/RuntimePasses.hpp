#pragma once

// Groups of the model runtime's optional load-time passes, for tests that compare a program
// built with them against the separate operations. Suites that include it link the CoreML
// library.

#include "Platform/CoreML/Runtime/Passes/Passes.hpp"

#include <set>

namespace testsupport {

// The load-time passes that let a product or convolution take in the operations after it.
inline const std::set<platform::coreml::runtime::Pass> kProductPasses = {
    platform::coreml::runtime::Pass::absorbScales, platform::coreml::runtime::Pass::absorbMasksAndResiduals,
    platform::coreml::runtime::Pass::absorbSoftmaxAndGelu, platform::coreml::runtime::Pass::groupProjections};
// The load-time passes that run trees of elementwise arithmetic as single operations (and
// cache merges, which are such trees, as terms).
inline const std::set<platform::coreml::runtime::Pass> kElementwisePasses = {platform::coreml::runtime::Pass::fuseElementwise,
                                                                             platform::coreml::runtime::Pass::mergeCaches};

// `a` and `b` together.
inline std::set<platform::coreml::runtime::Pass> passesOf(std::set<platform::coreml::runtime::Pass> a,
                                                          const std::set<platform::coreml::runtime::Pass>& b)
{
    a.insert(b.begin(), b.end());
    return a;
}

} // namespace testsupport
