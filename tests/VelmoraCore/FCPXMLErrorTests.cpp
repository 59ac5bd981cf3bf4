/*
 * Builds errors through the static factories of FCPXMLError and compares what comes back with
 * fixed expectations. The first test runs a table through kind(), what() and description(), so the
 * Russian wording is pinned character by character. The second reads back the stored path, element
 * and attribute, and checks equality between errors.
 */
#include "VelmoraCore/FCPXMLError.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

TEST(FCPXMLErrorTest, DescriptionsAreTheUserFacingTexts)
{
    struct Case {
        FCPXMLError error;
        FCPXMLError::Case kind;
        // Expected text for both what() and description(), which have to agree.
        std::string description;
    };
    const std::vector<Case> cases = {
        {FCPXMLError::inputNotFound("/tmp/Мой проект/Cut 1.fcpxml"), FCPXMLError::Case::inputNotFound,
         "Файл не найден: /tmp/Мой проект/Cut 1.fcpxml"},
        {FCPXMLError::xmlInsideBundleNotFound("/tmp/Cut.fcpxmld"), FCPXMLError::Case::xmlInsideBundleNotFound,
         "В пакете нет FCPXML: /tmp/Cut.fcpxmld"},
        {FCPXMLError::missingElement("//sequence/spine"), FCPXMLError::Case::missingElement,
         "В FCPXML отсутствует обязательный элемент <//sequence/spine>"},
        {FCPXMLError::missingElement("title"), FCPXMLError::Case::missingElement,
         "В FCPXML отсутствует обязательный элемент <title>"},
        {FCPXMLError::invalidAttribute("sequence", "duration"), FCPXMLError::Case::invalidAttribute,
         "Некорректный атрибут duration в <sequence>"},
    };
    for (const auto& c : cases) {
        // The text names the failing row, since the two missingElement rows share a kind.
        SCOPED_TRACE(c.description);
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(std::string(c.error.what()), c.description);
        EXPECT_EQ(c.error.description(), c.description);
    }
}

TEST(FCPXMLErrorTest, CarriesItsPayload)
{
    auto notFound = FCPXMLError::inputNotFound("/a b/c.fcpxml");
    EXPECT_EQ(notFound.url(), std::filesystem::path("/a b/c.fcpxml"));

    auto attribute = FCPXMLError::invalidAttribute("sequence", "duration");
    EXPECT_EQ(attribute.element(), "sequence");
    EXPECT_EQ(attribute.attribute(), "duration");
    EXPECT_EQ(attribute, FCPXMLError::invalidAttribute("sequence", "duration"));
    // The same two strings in swapped roles must compare unequal, so equality cannot rest on an
    // unordered match.
    EXPECT_FALSE(attribute == FCPXMLError::invalidAttribute("duration", "sequence"));
}

} // namespace
} // namespace velmora
