/*
 * Builds a result's ordered steps, so that an fp16 result is rounded first and again after each
 * appended step.
 */
#include "Platform/CoreML/Runtime/Epilogue.hpp"

#include <algorithm>

namespace platform::coreml::runtime {

Epilogue Epilogue::forResult(DataType type)
{
    Epilogue epilogue;
    if (type == DataType::fp16) epilogue.steps.push_back({Kind::roundToHalf});
    return epilogue;
}

void Epilogue::append(Step step, DataType type)
{
    steps.push_back(step);
    if (type == DataType::fp16) steps.push_back({Kind::roundToHalf});
}

bool Epilogue::has(Kind kind) const noexcept
{
    return std::any_of(steps.begin(), steps.end(), [kind](const Step& step) { return step.kind == kind; });
}

// An fp16 list from forResult starts with its rounding, so a scale of 0.5 appended to it still
// gives 1 here.
float Epilogue::alpha() const noexcept { return !steps.empty() && steps[0].kind == Kind::scale ? steps[0].factor : 1.0f; }

} // namespace platform::coreml::runtime
