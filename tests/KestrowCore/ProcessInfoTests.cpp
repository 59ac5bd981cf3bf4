/*
 * Tests the parsing of cpuinfo text on fixed samples, and the values ProcessInfo reports about the
 * machine running the tests. The live values differ between machines, so most are checked against
 * a system call, a range or forbidden characters instead of fixed text.
 */
#include "KestrowCore/ProcessInfo.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace kestrow {
namespace {

TEST(ProcessInfoTest, ReadsCpuinfoFields)
{
    // Four processors give the package and core pairs 0/0, 0/0, 0/1 and 1/1. Three are distinct;
    // counting core ids alone would give 2.
    const std::string cpuinfo = "processor\t: 0\n"
                                "vendor_id\t: GenuineIntel\n"
                                "cpu family\t: 6\n"
                                "model name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\n"
                                "physical id\t: 0\n"
                                "core id\t\t: 0\n"
                                "\n"
                                "processor\t: 1\n"
                                "vendor_id\t: GenuineIntel\n"
                                "physical id\t: 0\n"
                                "core id\t\t: 0\n"
                                "\n"
                                "processor\t: 2\n"
                                "physical id\t: 0\n"
                                "core id\t\t: 1\n"
                                "\n"
                                "processor\t: 3\n"
                                "physical id\t: 1\n"
                                "core id\t\t: 1\n";
    EXPECT_EQ(detail::cpuinfoValue(cpuinfo, "model name"), "Intel(R) Xeon(R) CPU @ 2.20GHz");
    EXPECT_EQ(detail::cpuinfoValue(cpuinfo, "vendor_id"), "GenuineIntel");
    EXPECT_EQ(detail::cpuinfoValue(cpuinfo, "cpu family"), "6");
    // The whole field name has to match: "family" is only the end of "cpu family".
    EXPECT_EQ(detail::cpuinfoValue(cpuinfo, "family"), "");
    EXPECT_EQ(detail::cpuinfoValue(cpuinfo, "Hardware"), "");
    // Two threads share core 0 of package 0; package 1 has its own core 1.
    EXPECT_EQ(detail::physicalCoreCount(cpuinfo), 3);
    // Without package and core ids there is nothing to count, so the result is 0 and not the
    // number of processors.
    EXPECT_EQ(detail::physicalCoreCount("processor\t: 0\nBogoMIPS\t: 50.00\n\nprocessor\t: 1\n"), 0);
    EXPECT_EQ(detail::physicalCoreCount(""), 0);
}

TEST(ProcessInfoTest, MachineInformation)
{
    // This value is fixed on Linux, so it can be compared exactly.
    EXPECT_EQ(ProcessInfo::stringFromSysctl("kernel.ostype"), "Linux");
    // Unknown names and names with empty parts or slashes all give an empty string, so a name
    // cannot be used to reach another path.
    for (const char* name :
         {"no.such.value", "", "kernel..ostype", "../etc/passwd", "kernel/ostype", ".kernel.ostype", "machdep.cpu.leaf7_features"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ProcessInfo::stringFromSysctl(name), "");
    }

    const std::string threads = ProcessInfo::threads();
    // Compared with the configured processors, which can outnumber those online.
    EXPECT_EQ(threads, std::to_string(::sysconf(_SC_NPROCESSORS_CONF)));
    // Stops the test here if the text is empty, because std::stoi would throw on it.
    ASSERT_FALSE(ProcessInfo::cores().empty());
    EXPECT_LE(std::stoi(ProcessInfo::cores()), std::stoi(threads));
    EXPECT_GE(std::stoi(ProcessInfo::cores()), 1);
    // Computed once: the same object every time.
    EXPECT_EQ(&ProcessInfo::hwModel(), &ProcessInfo::hwModel());
    for (const std::string* value : {&ProcessInfo::processor(), &ProcessInfo::vendor(), &ProcessInfo::family(), &ProcessInfo::hwModel()}) {
        SCOPED_TRACE(*value);
        // Text read from system files can end in a newline or a NUL, and neither may remain in the
        // values.
        EXPECT_EQ(value->find('\n'), std::string::npos);
        EXPECT_EQ(value->find('\0'), std::string::npos);
    }
}

} // namespace
} // namespace kestrow
