/*
 * Parses a model's answer once and reads both fields from the resulting object, passing any
 * failure on as an exception.
 */
#include "TarnwellCore/Sync/TwoFieldResponse.hpp"

#include "TarnwellCore/Sync/WireJson.hpp"

namespace tarnwell {

TwoFieldResponse TwoFieldResponse::decode(std::string_view json)
{
    const auto object = WireJson::parseObject(json);
    return TwoFieldResponse{.normalized = WireJson::requiredString(object, "normalized"),
                            .formatted = WireJson::optionalString(object, "formatted")};
}

} // namespace tarnwell
