/*
 * Applies the four keychain calls to a vector by linear scans. Adding compares primary keys, while
 * the other calls let KeychainQuery::matches select the items. New items go to the back and
 * erasing keeps the rest in order, so a scan from the front meets the oldest first.
 */
#include "Platform/Security/KeychainItemList.hpp"

#include <algorithm>
#include <utility>

#include "Platform/Security/KeychainMatchLimit.hpp"

namespace platform {

KeychainItemList::KeychainItemList(std::string defaultAccessGroup, std::vector<KeychainItem> items)
    : defaultAccessGroup_(std::move(defaultAccessGroup)), items_(std::move(items))
{
}

KeychainStatus KeychainItemList::add(const KeychainItem& item)
{
    KeychainItem stored = item;
    // Filled in before the duplicate check, because the group is part of the key: with default
    // "g", an item without a group collides with its twin in "g".
    if (stored.attributes.accessGroup.empty()) {
        stored.attributes.accessGroup = defaultAccessGroup_;
    }
    const bool exists = std::any_of(items_.begin(), items_.end(), [&](const KeychainItem& existing) {
        return samePrimaryKey(existing.attributes, stored.attributes);
    });
    if (exists) {
        return KeychainStatus::duplicateItem;
    }
    items_.push_back(std::move(stored));
    return KeychainStatus::success;
}

KeychainResult KeychainItemList::copyMatching(const KeychainQuery& query) const
{
    KeychainResult result;
    for (const auto& item : items_) {
        if (!query.matches(item.attributes)) {
            continue;
        }
        // Pushed even when the query asks for neither field, so such a query still tells whether
        // an item exists.
        KeychainMatch match;
        if (query.returnData) {
            match.data = item.data;
        }
        if (query.returnAttributes) {
            match.attributes = item.attributes;
        }
        result.matches.push_back(std::move(match));
        if (query.matchLimit == KeychainMatchLimit::one) {
            break;
        }
    }
    result.status = result.matches.empty() ? KeychainStatus::itemNotFound : KeychainStatus::success;
    return result;
}

KeychainStatus KeychainItemList::update(const KeychainQuery& query, const KeychainUpdate& changes)
{
    bool found = false;
    for (auto& item : items_) {
        if (!query.matches(item.attributes)) {
            continue;
        }
        // Set even when `changes` is empty: the status reports a match, not a change.
        found = true;
        if (changes.data) {
            item.data = *changes.data;
        }
        // Neither changeable field is part of the primary key, so an update cannot create
        // duplicates.
        if (changes.accessible) {
            item.attributes.accessible = *changes.accessible;
        }
    }
    return found ? KeychainStatus::success : KeychainStatus::itemNotFound;
}

KeychainStatus KeychainItemList::deleteItems(const KeychainQuery& query)
{
    // The query's matchLimit plays no part here: every match goes, even under limit one.
    const auto removed =
        std::erase_if(items_, [&](const KeychainItem& item) { return query.matches(item.attributes); });
    return removed > 0 ? KeychainStatus::success : KeychainStatus::itemNotFound;
}

} // namespace platform
