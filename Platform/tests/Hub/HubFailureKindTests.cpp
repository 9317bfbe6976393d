// The kind a failed fetch is told as: the user's words on the screen and from the tool follow it.
#include "Platform/Hub/HubFailureKind.hpp"

#include "Platform/Hub/HubError.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using platform::HttpError;
using platform::HubError;
using platform::HubFailureKind;

// The case alone does not settle the kind: offline and requestFailed also depend on the transport
// code they carry. A refused certificate gives certificateRefused under either case, while
// requestFailed gives hubSilent for timedOut but other for networkConnectionLost or when it has no
// code.
TEST(HubFailureKind, NamesTheKindOfEachFailure)
{
    using Code = HttpError::Code;
    struct Case {
        HubError error;
        HubFailureKind kind;
        const char* why;
    };
    // The third constructor argument is optional and differs by row: a number for notEnoughSpace,
    // a transport code for offline and requestFailed. Rows that repeat a case with and without it,
    // such as notEnoughSpace with 5 and with nothing, show whether it changes the kind. Here it
    // does not: both are diskFull.
    const Case cases[] = {
        {HubError(HubError::Case::notEnoughSpace, "", 5), HubFailureKind::diskFull, "the disk filled, space known"},
        {HubError(HubError::Case::notEnoughSpace, ""), HubFailureKind::diskFull, "the disk filled, space not known"},
        {HubError(HubError::Case::noRoomForFiles, ""), HubFailureKind::noRoomForFiles,
         "bytes free but no file entry: no megabytes to free"},
        {HubError(HubError::Case::malformedFile, ""), HubFailureKind::malformed,
         "a checkpoint that stays malformed when fetched again"},
        {HubError(HubError::Case::offline, "", Code::serverCertificateUntrusted), HubFailureKind::certificateRefused,
         "the listing's certificate refused, the local copy short"},
        {HubError(HubError::Case::requestFailed, "", Code::serverCertificateUntrusted),
         HubFailureKind::certificateRefused, "a file's request met a refused certificate"},
        {HubError(HubError::Case::offline, "", Code::cannotConnectToHost), HubFailureKind::hubSilent,
         "nothing listens where the hub should"},
        {HubError(HubError::Case::offline, "", Code::cannotFindHost), HubFailureKind::hubSilent,
         "the hub's name does not resolve"},
        {HubError(HubError::Case::requestFailed, "", Code::timedOut), HubFailureKind::hubSilent,
         "the hub stopped answering"},
        {HubError(HubError::Case::offline, "", Code::notConnectedToInternet), HubFailureKind::hubSilent,
         "no route to the hub"},
        {HubError(HubError::Case::repositoryNotFound, "openai/whisper-small@main"), HubFailureKind::notOnHub,
         "the hub lists no such repository"},
        {HubError(HubError::Case::fileNotFound, "openai/whisper-small/model.safetensors"), HubFailureKind::notOnHub,
         "the hub does not serve a file the model needs"},
        {HubError(HubError::Case::unauthorized, "openai/whisper-small"), HubFailureKind::notOnHub,
         "the public hub answers a repository it does not have as refused"},
        {HubError(HubError::Case::requestFailed, "", Code::networkConnectionLost), HubFailureKind::other,
         "a connection cut mid-transfer: the network, not the hub"},
        {HubError(HubError::Case::requestFailed, "status 503"), HubFailureKind::other,
         "an answer that is an error status"},
        {HubError(HubError::Case::downloadMismatch, "model.safetensors"), HubFailureKind::other,
         "a file that is not what the listing says"},
    };
    for (const auto& c : cases) {
        // The rows share one expectation below, so the trace is what tells which of them failed.
        // The loop goes on after a mismatch, so one run reports every wrong row.
        SCOPED_TRACE(c.why);
        EXPECT_EQ(platform::hubFailureKind(c.error), c.kind);
    }
    // The function also takes an exception that is not a HubError and answers other, so a caller
    // can pass on what it caught without sorting it first.
    EXPECT_EQ(platform::hubFailureKind(std::runtime_error("anything")), HubFailureKind::other);
}

} // namespace
