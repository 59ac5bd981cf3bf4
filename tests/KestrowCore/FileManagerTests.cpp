/*
 * Checks how a path is made absolute: a leading tilde becomes the home folder, and a relative path
 * is placed under the current folder.
 */
#include "KestrowCore/FileManager.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/Support/ScopedEnvironment.hpp"

namespace kestrow {
namespace {

TEST(FileManagerTest, ResolvesAbsolutePaths)
{
    // Fixes the home folder, so the tilde cases do not depend on who runs the tests.
    const testsupport::ScopedEnvironment home("HOME", "/home/tester");
    const std::string cwd = std::filesystem::current_path().string();
    struct Case {
        std::string path;
        std::string expected;
    };
    // An absolute path passes unchanged, a trailing slash is dropped, and a tilde counts only at
    // the start of the path.
    const std::vector<Case> cases = {
        {"~/models/file.bin", "/home/tester/models/file.bin"},
        {"~", "/home/tester"},
        {"/abs/file.txt", "/abs/file.txt"},
        {"file.txt", cwd + "/file.txt"},
        {"dir/sub/", cwd + "/dir/sub"},
        {"", cwd},
        // An unknown user's tilde stays as it is and the path is relative.
        {"~no_such_user_kestrow/x", cwd + "/~no_such_user_kestrow/x"},
        {"a~/b", cwd + "/a~/b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FileManager::resolveAbsolutePath(c.path), c.expected);
    }
}

} // namespace
} // namespace kestrow
