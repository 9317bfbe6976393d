// What tarnwell-fetch-model downloads is its owner's only whatever the umask it runs in: the
// checkpoint files fetched whole and the part a cut transfer keeps to resume.
#include <gtest/gtest.h>

#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "Quillon/tests/Support/CheckpointHub.hpp"
#include "TarnwellInference/WhisperModelFolder.hpp"
#include "TestSupport/HttpTestServer.hpp"
#include "TestSupport/PrivateEntries.hpp"
#include "TestSupport/ScopedUmask.hpp"
#include "tools/tests/FetchModelRun.hpp"

namespace {

namespace fs = std::filesystem;

TEST(FetchModelFileModes, ACutDownloadLeavesOnlyItsOwnersFilesUnderAnOpenUmask)
{
    const platform::TemporaryDirectory dataRoot("fetch-model-modes");
    platform::HttpTestServer hub;
    quillon::testing::CheckpointHub checkpoint(hub, "small");
    const auto weights = checkpoint.files().at("model.safetensors");
    checkpoint.serveFile("model.safetensors", weights, weights.size() / 2);

    const testsupport::ScopedUmask open(000); // the tool inherits it
    EXPECT_EQ(toolstest::fetchModel(dataRoot.path(), "--endpoint " + hub.baseURL() + " small").status, 1);

    const auto fetched = tarnwell::WhisperModelFolder::downloadBase(dataRoot.path()) / "models/openai/whisper-small";
    ASSERT_TRUE(fs::is_regular_file(fetched / "config.json")) << "a file fetched whole";
    ASSERT_TRUE(fs::is_regular_file(fetched / "model.safetensors.incomplete")) << "the part kept to resume";
    EXPECT_EQ(testsupport::entriesNotPrivate(fetched), std::vector<std::string>{});
}

} // namespace
