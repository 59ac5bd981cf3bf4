#include "VelmoraCore/EditJournal.hpp"

#include <gtest/gtest.h>

#include <string>

#include "Platform/XML/XMLDocument.hpp"

namespace velmora {
namespace {

using platform::XMLElement;

TEST(EditJournalTest, RollbackLeavesTheTreeAsItWas)
{
    platform::XMLDocument document = platform::XMLDocument::parse("<clip><!-- note --><marker/></clip>");
    XMLElement clip = *document.rootElement();
    const std::string before = clip.xmlString();

    EditJournal journal;
    XMLElement title = document.createElement("title");
    journal.insert(clip, title, 1);                        // between the comment and the marker
    journal.append(title, document.createElement("text")); // inside a node the journal added
    journal.append(clip, document.createElement("video"));
    ASSERT_EQ(clip.xmlString(), "<clip><!-- note --><title><text/></title><marker/><video/></clip>");
    journal.rollback();
    EXPECT_EQ(clip.xmlString(), before);

    // What was taken out is forgotten: put back by hand, it stays.
    clip.appendChild(title);
    journal.rollback();
    EXPECT_EQ(clip.childElements().back(), title);
}

} // namespace
} // namespace velmora
