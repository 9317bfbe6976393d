/*
 * Parses the reply and takes its one required field, leaving type and presence checks to WireJson.
 */
#include "TarnwellCore/Sync/GroqResponse.hpp"

#include "TarnwellCore/Sync/WireJson.hpp"

namespace tarnwell {

GroqResponse GroqResponse::decode(std::string_view body)
{
    return GroqResponse{.text = WireJson::requiredString(WireJson::parseObject(body), "text")};
}

} // namespace tarnwell
