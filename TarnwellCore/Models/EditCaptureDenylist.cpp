#include "TarnwellCore/Models/EditCaptureDenylist.hpp"

#include <algorithm>

namespace tarnwell::EditCaptureDenylist {

bool isDenylisted(const std::optional<std::string>& bundleID) {
    if (!bundleID || bundleID->empty()) return true;
    return std::find(builtInBundleIDs.begin(), builtInBundleIDs.end(), *bundleID) != builtInBundleIDs.end();
}

} // namespace tarnwell::EditCaptureDenylist
