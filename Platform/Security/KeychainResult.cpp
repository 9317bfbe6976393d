/*
 * Lets callers read the first match without checking the status, since a failed or empty result
 * yields an absent value.
 */
#include "Platform/Security/KeychainResult.hpp"

namespace platform {
namespace {

const KeychainMatch& noMatch()
{
    // Static, so the reference handed out stays valid after the call.
    static const KeychainMatch none;
    return none;
}

const KeychainMatch& firstMatch(const KeychainResult& result)
{
    return result.status == KeychainStatus::success && !result.matches.empty() ? result.matches.front() : noMatch();
}

} // namespace

const std::optional<std::string>& KeychainResult::data() const
{
    return firstMatch(*this).data;
}

const std::optional<KeychainAttributes>& KeychainResult::attributes() const
{
    return firstMatch(*this).attributes;
}

} // namespace platform
