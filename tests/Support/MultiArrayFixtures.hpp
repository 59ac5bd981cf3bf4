#pragma once

// Multi-arrays for tests and benchmarks: made from values, read back as numbers, taken from
// a prediction's outputs. Header-only so that any test suite or benchmark can use it.

#include "Platform/CoreML/MLFeatureProvider.hpp"
#include "Platform/CoreML/MLMultiArray.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

// An array of `type` holding `values` in order, each converted to the element type.
inline platform::coreml::MLMultiArray arrayOf(std::vector<std::int64_t> shape, platform::coreml::MLMultiArrayDataType type,
                                              const std::vector<double>& values)
{
    platform::coreml::MLMultiArray array(std::move(shape), type);
    if (values.size() != array.count()) throw std::invalid_argument("arrayOf: value count does not match the shape");
    for (std::size_t i = 0; i < values.size(); ++i) array.setValue(i, values[i]);
    return array;
}

inline platform::coreml::MLMultiArray intArray(std::vector<std::int64_t> shape, const std::vector<std::int32_t>& values)
{
    platform::coreml::MLMultiArray array(std::move(shape), platform::coreml::MLMultiArrayDataType::int32);
    if (values.size() != array.count()) throw std::invalid_argument("intArray: value count does not match the shape");
    std::copy(values.begin(), values.end(), array.data<std::int32_t>());
    return array;
}

// A float32 array counting up from `first` in steps of 1: every element tells where it came from.
inline platform::coreml::MLMultiArray ramp(std::vector<std::int64_t> shape, double first)
{
    platform::coreml::MLMultiArray array(std::move(shape), platform::coreml::MLMultiArrayDataType::float32);
    for (std::size_t i = 0; i < array.count(); ++i) array.setValue(i, first + static_cast<double>(i));
    return array;
}

// Every element as a double, in order.
inline std::vector<double> valuesOf(const platform::coreml::MLMultiArray& array)
{
    std::vector<double> values(array.count());
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = array.value(i);
    return values;
}

// The named multi-array output of a prediction; std::runtime_error when there is none.
inline platform::coreml::MLMultiArray output(const std::shared_ptr<platform::coreml::MLFeatureProvider>& provider, const std::string& name)
{
    const auto value = provider->featureValue(name);
    if (!value || !value->multiArrayValue()) throw std::runtime_error("prediction has no output " + name);
    return *value->multiArrayValue();
}

} // namespace testsupport
