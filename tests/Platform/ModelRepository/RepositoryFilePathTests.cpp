/*
 * Checks that a listed name is joined to the repository's folder only when the result is a file
 * inside it, and is otherwise refused with an empty result.
 */
#include "Platform/ModelRepository/RepositoryFilePath.hpp"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

TEST(RepositoryFilePathTest, KeepsNamesInsideTheFolder)
{
    EXPECT_EQ(repositoryFilePath("/cache/models/o/n", "config.json"), "/cache/models/o/n/config.json");
    EXPECT_EQ(repositoryFilePath("/cache/models/o/n", "tiny/AudioEncoder.mlmodelc/weights/weight.bin"),
              "/cache/models/o/n/tiny/AudioEncoder.mlmodelc/weights/weight.bin");
    // A trailing slash on the folder and a "." component both vanish from the result.
    EXPECT_EQ(repositoryFilePath("/cache/models/o/n/", "a/./b"), "/cache/models/o/n/a/b");
    EXPECT_EQ(repositoryFilePath("/cache/models/o/n", ".gitattributes"), "/cache/models/o/n/.gitattributes");
}

TEST(RepositoryFilePathTest, RefusesNamesThatCouldEscapeOrAreNoFiles)
{
    // "a..b" is refused although it climbs nowhere. The last name is given its length, 3, because
    // a plain literal would end at the zero byte.
    const std::string names[] = {
        "",  "/etc/passwd", "../evil",   "a/../../evil",        "a/..", "..", "a..b", "a\\b", "..\\evil", "folder/",
        ".", "./",          "a/./../..", std::string("a\0b", 3)};
    for (const auto& name : names) EXPECT_FALSE(repositoryFilePath("/cache/models/o/n", name)) << name;
}

} // namespace
} // namespace platform
