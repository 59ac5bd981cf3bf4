#pragma once

#include <string>
#include <string_view>

namespace kestrow {

// Machine details. The named values of the macOS kernel are read from their
// Linux counterparts; a value without one is the empty text.
namespace ProcessInfo {

// "machdep.cpu.brand_string", "machdep.cpu.core_count",
// "machdep.cpu.thread_count", "machdep.cpu.vendor", "machdep.cpu.family" and
// "hw.model" come from /proc/cpuinfo, sysconf and
// /sys/devices/virtual/dmi/id; any other dotted name is looked up under
// /proc/sys ("kernel.ostype" -> /proc/sys/kernel/ostype). Unknown: "".
[[nodiscard]] std::string stringFromSysctl(std::string_view name);

// Each computed once, on first use.
[[nodiscard]] const std::string& processor();
[[nodiscard]] const std::string& cores();
[[nodiscard]] const std::string& threads();
[[nodiscard]] const std::string& vendor();
[[nodiscard]] const std::string& family();
[[nodiscard]] const std::string& hwModel();

} // namespace ProcessInfo

namespace detail {

// The value of the first "key : value" line of a /proc/cpuinfo text with
// exactly that key, trimmed; "" when there is none.
[[nodiscard]] std::string cpuinfoValue(std::string_view cpuinfo, std::string_view key);

// Physical cores of a /proc/cpuinfo text: distinct (physical id, core id)
// pairs; 0 when the text carries no topology.
[[nodiscard]] int physicalCoreCount(std::string_view cpuinfo);

} // namespace detail

} // namespace kestrow
