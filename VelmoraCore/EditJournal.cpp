/*
 * Adds nodes to a tree and records each one once its insertion has returned, so that rollback
 * detaches only what really went in.
 */
#include "VelmoraCore/EditJournal.hpp"

namespace velmora {

void EditJournal::append(platform::XMLElement& parent, const platform::XMLNode& child)
{
    parent.appendChild(child);
    added_.push_back(child);
}

void EditJournal::insert(platform::XMLElement& parent, const platform::XMLNode& child, std::size_t index)
{
    parent.insertChild(child, index);
    added_.push_back(child);
}

void EditJournal::rollback() noexcept
{
    // A node added inside an earlier one leaves its parent before that parent leaves the tree.
    for (auto node = added_.rbegin(); node != added_.rend(); ++node) {
        try {
            node->detach();
        } catch (...) {
            // A node that cannot be detached was never inserted.
        }
    }
    added_.clear();
}

} // namespace velmora
