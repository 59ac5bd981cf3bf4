#pragma once

#include <string>

// Computed numbers as FCPXML attribute and parameter values.
namespace velmora::FCPXMLNumber {

// "%.6f" (or as many decimals as asked) in the C locale without trailing
// zeros: 84, 0.5, 12.345679; "0" for negative zero and for values that are
// not finite.
std::string format(double value, int decimals = 6);

} // namespace velmora::FCPXMLNumber
