/*
 * Decides whether edit capture must leave an application alone by testing its identifier against
 * the two tables in the header; an unknown application counts as denied.
 */
#include "TarnwellCore/Models/EditCaptureDenylist.hpp"

#include "Platform/Foundation/Text.hpp"

#include <algorithm>

namespace tarnwell::EditCaptureDenylist {

bool isDenylisted(const std::optional<std::string>& bundleID)
{
    if (!bundleID || bundleID->empty()) return true;
    const auto sameClass = [&](std::string_view known) { return platform::Text::equalsIgnoringCase(known, *bundleID); };
    return std::ranges::find(builtInBundleIDs, *bundleID) != builtInBundleIDs.end() ||
           std::ranges::any_of(linuxWindowClasses, sameClass);
}

} // namespace tarnwell::EditCaptureDenylist
