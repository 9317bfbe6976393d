#pragma once

// A public Whisper checkpoint "openai/whisper-<variant>" on the loopback test server, served the
// way the public hub serves one: a listing with sizes (and the weights' SHA-256, as for every
// large file) and every file with range requests.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/CoreML/Whisper/WhisperCheckpointGenerator.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "TestSupport/HttpTestServer.hpp"
#include "TestSupport/FixtureTokenizer.hpp"
#include "TestSupport/Sha256Of.hpp"
#include "TestSupport/TestFiles.hpp"

namespace quillon::testing {

using testsupport::readFile;

class CheckpointHub {
public:
    // The public layout of a checkpoint from a folder holding config.json, model.safetensors and
    // the tokenizer files (generation_config.json and preprocessor_config.json when present).
    static std::map<std::string, std::string> filesOf(const std::filesystem::path& folder)
    {
        std::map<std::string, std::string> files;
        for (const char* name : {"config.json", "generation_config.json", "preprocessor_config.json",
                                 "model.safetensors", "tokenizer.json", "tokenizer_config.json"}) {
            if (std::filesystem::is_regular_file(folder / name)) files[name] = readFile(folder / name);
        }
        return files;
    }

    // A random-weight micro Whisper (width 64, two layers each side, the real vocabulary) with the
    // real tokenizer, generated once per test process.
    static const std::map<std::string, std::string>& microCheckpoint()
    {
        static const auto files = [] {
            const platform::TemporaryDirectory scratch("micro-checkpoint");
            platform::WhisperCheckpointGenerator{
                .dimensions = platform::WhisperDimensions::micro(), .alignmentHeads = {{1, 0}, {1, 2}}, .seed = 11}
                .write(scratch.path());
            const std::filesystem::path tokenizer = testsupport::fixtureTokenizerFolder();
            for (const char* name : {"tokenizer.json", "tokenizer_config.json"}) {
                std::filesystem::copy_file(tokenizer / name, scratch / name);
            }
            auto files = filesOf(scratch.path());
            files["preprocessor_config.json"] = R"({"feature_size": 80, "sampling_rate": 16000})";
            return files;
        }();
        return files;
    }

    CheckpointHub(platform::HttpTestServer& server, std::string variant,
                  std::map<std::string, std::string> files = microCheckpoint())
        : server_(server), repo_("openai/whisper-" + std::move(variant)), files_(std::move(files))
    {
        nlohmann::json siblings = nlohmann::json::array();
        for (const auto& [name, contents] : files_) {
            nlohmann::json sibling{{"rfilename", name}, {"size", contents.size()}};
            if (name == "model.safetensors") {
                sibling["lfs"] = {{"sha256", testsupport::sha256Of(contents)}, {"size", contents.size()}};
            }
            siblings.push_back(std::move(sibling));
            serveFile(name, contents);
        }
        server_.route("GET", "/api/models/" + repo_ + "/revision/main",
                      platform::HttpTestServer::Response{.body = nlohmann::json{{"siblings", siblings}}.dump()});
    }

    const std::string& repo() const { return repo_; }
    const std::map<std::string, std::string>& files() const { return files_; }

    // Serves `contents` as the file `name` from now on, cut after `dropAfter` bytes when given;
    // the listing keeps announcing the original.
    void serveFile(const std::string& name, std::string contents, std::optional<std::size_t> dropAfter = {})
    {
        server_.route("GET", "/" + repo_ + "/resolve/main/" + name,
                      [contents = std::move(contents), dropAfter](const platform::HttpTestServer::RecordedRequest& request) {
                          auto response = platform::HttpTestServer::rangeResponse(request, contents);
                          response.dropAfterBytes = dropAfter;
                          return response;
                      });
    }

    // The requests for the file `name` so far.
    std::vector<platform::HttpTestServer::RecordedRequest> requestsFor(const std::string& name) const
    {
        std::vector<platform::HttpTestServer::RecordedRequest> found;
        for (auto& request : server_.requests()) {
            if (request.path == "/" + repo_ + "/resolve/main/" + name) found.push_back(std::move(request));
        }
        return found;
    }

private:
    platform::HttpTestServer& server_;
    std::string repo_;
    std::map<std::string, std::string> files_;
};

} // namespace quillon::testing
