// What the application's model download writes is its owner's only whatever the umask: the files
// fetched whole and the part a cut transfer keeps to resume.
#include "TarnwellInference/WhisperEngine.hpp"

#include <gtest/gtest.h>

#include "Platform/Foundation/Env.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "Quillon/tests/Support/CheckpointHub.hpp"
#include "TarnwellInference/WhisperModelFolder.hpp"
#include "TarnwellInference/tests/AwaitWithPool.hpp"
#include "TestSupport/HttpTestServer.hpp"
#include "TestSupport/PrivateEntries.hpp"
#include "TestSupport/ScopedUmask.hpp"

namespace tarnwell {
namespace {

namespace fs = std::filesystem;

// The load is made to fail half-way through the weights, then the permissions of everything it
// left behind are checked.
TEST(WhisperEngineDownloadModes, ACutDownloadLeavesOnlyItsOwnersFilesUnderAnOpenUmask)
{
    // A umask of 000 removes no permission bits, so a file created without an explicit private
    // mode would be open to others and show up below.
    const testsupport::ScopedUmask open(000);
    const platform::TemporaryDirectory dataRoot("download-modes");
    const platform::Env::Override environment{{"TARNWELL_DATA_ROOT", dataRoot.path().string()}};
    platform::HttpTestServer hub;
    quillon::testing::CheckpointHub checkpoint(hub, "small");
    const auto weights = checkpoint.files().at("model.safetensors");
    // Only the weights are cut, at half their size; the configuration still arrives whole, so both
    // kinds of file are left.
    checkpoint.serveFile("model.safetensors", weights, weights.size() / 2);
    platform::ManualExecutor pool;
    UsageTracker usage;
    WhisperEngine downloading(usage, pool, hub.baseURL());

    // Any error will do. The helper drains the pool before rethrowing, so its queued work is
    // finished when the folder is inspected.
    EXPECT_ANY_THROW(inferencetest::awaitWithPool(pool, downloading.loadModel("small", [](std::optional<double>) {})));

    const auto fetched = WhisperModelFolder::downloadBase(dataRoot.path()) / "models/openai/whisper-small";
    // Both files must exist first, since an empty folder would pass the permission check.
    ASSERT_TRUE(fs::is_regular_file(fetched / "config.json")) << "a file fetched whole";
    ASSERT_TRUE(fs::is_regular_file(fetched / "model.safetensors.incomplete")) << "the part kept to resume";
    EXPECT_EQ(testsupport::entriesNotPrivate(fetched), std::vector<std::string>{});
}

} // namespace
} // namespace tarnwell
