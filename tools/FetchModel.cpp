// tarnwell-fetch-model [--endpoint <hub address>] [<model>]
// Fetches the public Whisper checkpoint of a model ("small" unless named) and converts it into
// the speech-model folder the application loads, so that its first start needs no network.
// The data folder is the application's: $TARNWELL_DATA_ROOT, else $XDG_DATA_HOME, else
// ~/.local/share (run it as the user, or with one of these set, to provision another account).
// A folder already there is read against the digests recorded at its conversion first, holding the
// model's lock: a damaged one is made again, never reported installed. While another run or the
// application installs the same model, it says so and waits for it.
#include "Platform/CoreML/Whisper/WhisperConverter.hpp"
#include "Platform/Foundation/FileLock.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Quillon/Core/Quillon.hpp"
#include "Quillon/Utilities/Constants.hpp"
#include "TarnwellInference/WhisperEngine.hpp"
#include "TarnwellInference/WhisperModelFolder.hpp"

#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace {

constexpr int barWidth = 40;

struct Arguments {
    std::string endpoint{quillon::Constants::defaultRemoteEndpoint};
    std::string model = "small";
};

// Nothing when the arguments are not understood.
std::optional<Arguments> parse(int argc, char** argv)
{
    Arguments arguments;
    bool modelGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--endpoint" && i + 1 < argc) {
            arguments.endpoint = argv[++i];
        } else if (!argument.starts_with("-") && !modelGiven) {
            arguments.model = argument;
            modelGiven = true;
        } else {
            return std::nullopt;
        }
    }
    return arguments;
}

void drawBar(double fraction)
{
    const int filled = static_cast<int>(fraction * barWidth);
    std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                 std::string(static_cast<std::size_t>(barWidth - filled), ' ').c_str(),
                 static_cast<int>(fraction * 100));
}

// The lock of the model folder `folder`, taken once no other process holds it (another process
// installing the model), saying so once while waiting. Throws std::system_error when the lock
// file or its folder cannot be made.
platform::FileLock lockWhenFree(const std::filesystem::path& folder)
{
    platform::Paths::createPrivateDirectories(folder.parent_path());
    const auto lockFile = platform::WhisperConverter::lockFile(folder.parent_path(), folder.filename().string());
    for (bool told = false;; told = true) {
        if (auto lock = platform::FileLock::tryTake(lockFile)) return std::move(*lock);
        if (!told) std::fprintf(stderr, "Another process is installing %s; waiting for it to finish\n", folder.c_str());
        std::this_thread::sleep_for(platform::FileLock::retryInterval);
    }
}

// Reads the installed folder of `model` against its digests and removes the files that differ, so
// that it is made again, holding the model's lock: another process may be writing them. Throws
// std::system_error (lockWhenFree, or a file that cannot be removed).
void removeDamagedFilesUnderLock(const std::string& model, const std::filesystem::path& applicationSupport)
{
    const auto folder = tarnwell::WhisperModelFolder::variantFolder(model, applicationSupport);
    const auto lock = lockWhenFree(folder);
    // The lengths are checked first; damage that keeps them only the digests show.
    if (tarnwell::WhisperEngine::isModelCached(model, applicationSupport) &&
        tarnwell::WhisperModelFolder::removeDamagedFiles(folder)) {
        std::fprintf(stderr, "%s is damaged: making it again\n", folder.c_str());
    }
}

} // namespace

int main(int argc, char** argv)
{
    const auto arguments = parse(argc, argv);
    if (!arguments) {
        std::fprintf(stderr, "usage: tarnwell-fetch-model [--endpoint <hub address>] [<model>]\n");
        return 2;
    }
    try {
        namespace Folder = tarnwell::WhisperModelFolder;
        const auto applicationSupport = platform::Paths::applicationSupport();
        const auto folder = Folder::variantFolder(arguments->model, applicationSupport);
        removeDamagedFilesUnderLock(arguments->model, applicationSupport);
        if (!tarnwell::WhisperEngine::isModelCached(arguments->model, applicationSupport)) {
            const auto downloadBase = Folder::downloadBase(applicationSupport);
            Folder::prepareDownloadBase(downloadBase);
            quillon::Quillon::download(
                std::string(Folder::variantPrefix) + arguments->model, downloadBase, false, Folder::defaultModelRepo(),
                std::nullopt, arguments->endpoint,
                [](const platform::HubProgress& progress) { drawBar(progress.fractionCompleted()); });
            std::fprintf(stderr, "\n");
        }
        const auto size = tarnwell::WhisperEngine::cachedModelSizeBytes(arguments->model, applicationSupport);
        if (!size) throw std::runtime_error("the model folder is incomplete after the download");
        std::printf("%s (%lld MB)\n", folder.c_str(), static_cast<long long>(*size >> 20));
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "\ntarnwell-fetch-model: %s\n", error.what());
        return 1;
    }
}
