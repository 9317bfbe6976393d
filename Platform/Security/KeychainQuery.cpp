/*
 * Tests one stored item against a query: each attribute is checked on its own, and all the checks
 * must pass.
 */
#include "Platform/Security/KeychainQuery.hpp"

namespace platform {
namespace {

// A wanted empty string is a real condition that fits only an empty value; only an absent one fits
// everything.
template <typename T>
bool fits(const std::optional<T>& wanted, const T& value)
{
    return !wanted || *wanted == value;
}

bool fitsSynchronizable(KeychainSynchronizable wanted, bool synchronizable)
{
    switch (wanted) {
    case KeychainSynchronizable::no:
        return !synchronizable;
    case KeychainSynchronizable::yes:
        return synchronizable;
    case KeychainSynchronizable::any:
        return true;
    }
    // Reached only by a value outside the enumerators, which matches nothing.
    return false;
}

} // namespace

bool KeychainQuery::matches(const KeychainAttributes& item) const
{
    return itemClass == item.itemClass && fits(service, item.service) && fits(account, item.account) &&
           fits(accessGroup, item.accessGroup) && fits(accessible, item.accessible) &&
           fitsSynchronizable(synchronizable, item.synchronizable);
}

} // namespace platform
