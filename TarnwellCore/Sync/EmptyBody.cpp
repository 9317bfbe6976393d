/*
 * Serialises the empty type as an object, since a default json value would dump as null.
 */
#include "TarnwellCore/Sync/EmptyBody.hpp"

namespace tarnwell {

void to_json(nlohmann::ordered_json& json, const EmptyBody&)
{
    json = nlohmann::ordered_json::object();
}

} // namespace tarnwell
