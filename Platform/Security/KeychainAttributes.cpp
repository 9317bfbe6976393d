/*
 * Compares the five identifying attributes and leaves out `accessible`, so items differing only in
 * that count as the same.
 */
#include "Platform/Security/KeychainAttributes.hpp"

namespace platform {

bool samePrimaryKey(const KeychainAttributes& a, const KeychainAttributes& b)
{
    return a.itemClass == b.itemClass && a.service == b.service && a.account == b.account &&
           a.accessGroup == b.accessGroup && a.synchronizable == b.synchronizable;
}

} // namespace platform
