#pragma once

// The facade suites' generated micro Whisper model, and a model repository on the loopback test
// server that serves it the way the hub does.

#include <cmath>
#include <filesystem>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Audio/WavFile.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"
#include "TestSupport/HttpTestServer.hpp"
#include "Quillon/tests/Decoding/DecodingTestSupport.hpp"
#include "TestSupport/TestFiles.hpp"

namespace quillon::testing {

// The facade suites' micro model, seed 5 (the concurrency suite shares it).
struct MicroModel {
    MicroWhisperModel generated{"facade-micro-whisper", 5};
    std::filesystem::path variantFolder = generated.variant;

    static const MicroModel& shared()
    {
        static const MicroModel model;
        return model;
    }

    std::string folderName() const { return generated.folderName(); }
};

using testsupport::readFile;

// Every file below `folder`, keyed by `prefix` + "/" + its path inside the folder.
inline std::map<std::string, std::string> filesBelow(const std::filesystem::path& folder, const std::string& prefix)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files[prefix + "/" + std::filesystem::relative(entry.path(), folder).generic_string()] =
                readFile(entry.path());
        }
    }
    return files;
}

// A published repository of ready-made model folders on the test server: the listing and each
// file. (The default repository is not asked of a hub: it is made from the public checkpoints.)
class FakeRepository {
public:
    static constexpr const char* name = "bracken/quillon-coreml-mirror";

    explicit FakeRepository(platform::HttpTestServer& server) : server_(server) {}

    void serve(const std::map<std::string, std::string>& files) const
    {
        nlohmann::json siblings = nlohmann::json::array();
        for (const auto& [path, contents] : files) {
            siblings.push_back({{"rfilename", path}, {"size", contents.size()}});
            server_.route("GET", std::string("/") + name + "/resolve/main/" + path,
                          [contents](const platform::HttpTestServer::RecordedRequest& request) {
                              return platform::HttpTestServer::rangeResponse(request, contents);
                          });
        }
        server_.route("GET", std::string("/api/models/") + name + "/revision/main",
                      platform::HttpTestServer::Response{.body = nlohmann::json{{"siblings", siblings}}.dump()});
    }

private:
    platform::HttpTestServer& server_;
};

// A 16-bit mono WAV file of a few tones at `sampleRate`.
inline void writeToneWav(const std::filesystem::path& file, double seconds, std::uint32_t sampleRate = 16000)
{
    std::vector<float> samples(static_cast<std::size_t>(seconds * sampleRate));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double time = static_cast<double>(i) / sampleRate;
        samples[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 220 * time)
                                        + 0.2 * std::sin(2 * std::numbers::pi * 660 * time));
    }
    const auto bytes = platform::WavFile::encodePcm16Mono(samples, sampleRate);
    platform::WavFile::writeAtomically(file, bytes);
}

} // namespace quillon::testing
