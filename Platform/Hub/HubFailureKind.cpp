/*
 * Sorts an exception into the few kinds a user is told apart. The HubError case decides first;
 * only cases without a kind of their own fall through to the transfer failure, if the error
 * carries one.
 */
#include "Platform/Hub/HubFailureKind.hpp"

#include "Platform/Hub/HubError.hpp"

namespace platform {
namespace {

HubFailureKind kindOfTransfer(HttpError::Code code)
{
    switch (code) {
    case HttpError::Code::serverCertificateUntrusted:
        return HubFailureKind::certificateRefused;
    case HttpError::Code::cannotFindHost:
    case HttpError::Code::cannotConnectToHost:
    case HttpError::Code::notConnectedToInternet:
    case HttpError::Code::timedOut:
        return HubFailureKind::hubSilent;
    default:
        return HubFailureKind::other;
    }
}

} // namespace

HubFailureKind hubFailureKind(const std::exception& error)
{
    // The pointer form of the cast yields null for a foreign exception instead of throwing.
    const auto* hub = dynamic_cast<const HubError*>(&error);
    if (hub == nullptr) {
        return HubFailureKind::other;
    }
    switch (hub->errorCase()) {
    case HubError::Case::notEnoughSpace:
        return HubFailureKind::diskFull;
    case HubError::Case::noRoomForFiles:
        return HubFailureKind::noRoomForFiles;
    case HubError::Case::malformedFile:
        return HubFailureKind::malformed;
    case HubError::Case::repositoryNotFound:
    case HubError::Case::fileNotFound:
    case HubError::Case::unauthorized:
        return HubFailureKind::notOnHub;
    default:
        // An offline error carrying timedOut becomes hubSilent here; the same case without a
        // transfer failure is other.
        return hub->transferFailure() ? kindOfTransfer(*hub->transferFailure()) : HubFailureKind::other;
    }
}

} // namespace platform
