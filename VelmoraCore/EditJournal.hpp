#pragma once

#include <cstddef>
#include <vector>

#include "Platform/XML/XMLElement.hpp"
#include "Platform/XML/XMLNode.hpp"

namespace velmora {

// Records the nodes an edit adds to a tree, so that a failure can take them
// out again and leave the tree as it was.
class EditJournal {
public:
    EditJournal() = default;
    EditJournal(const EditJournal&) = delete;
    EditJournal& operator=(const EditJournal&) = delete;

    void append(platform::XMLElement& parent, const platform::XMLNode& child);
    void insert(platform::XMLElement& parent, const platform::XMLNode& child, std::size_t index);

    // Takes every recorded node out of the tree again, newest first, and
    // forgets them. The nodes were inserted whole and nothing else touched
    // their neighbours, so the tree is as it was before.
    void rollback() noexcept;

private:
    std::vector<platform::XMLNode> added_;
};

} // namespace velmora
