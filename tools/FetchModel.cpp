// tarnwell-fetch-model [--endpoint <hub address>] [<model>]
// Fetches the public Whisper checkpoint of a model ("small" unless named) and converts it into
// the speech-model folder the application loads, so that its first start needs no network.
// The data folder is the application's: $TARNWELL_DATA_ROOT, else $XDG_DATA_HOME, else
// ~/.local/share (run it as the user, or with one of these set, to provision another account).
// A folder already there is read against the digests recorded at its conversion first, holding the
// model's lock: a damaged one is made again, never reported installed. While another run or the
// application installs or checks the same model, it says so and waits for it.
#include "Platform/CoreML/Whisper/WhisperConverter.hpp"
#include "Platform/Foundation/FileLock.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/Hub/HubError.hpp"
#include "Platform/Hub/HubFailureKind.hpp"
#include "Quillon/Core/Quillon.hpp"
#include "Quillon/Utilities/Constants.hpp"
#include "TarnwellInference/WhisperEngine.hpp"
#include "TarnwellInference/WhisperModelFolder.hpp"

#include <cstdint>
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

// The lock file `lockFile` taken, or nothing while another holds it. Throws platform::HubError
// noRoomForFiles when the disk has no file entry left for it or its folder, else std::system_error
// when they cannot be made.
std::optional<platform::FileLock> tryLock(const std::filesystem::path& lockFile)
{
    try {
        platform::Paths::createPrivateDirectories(lockFile.parent_path());
        return platform::FileLock::tryTake(lockFile);
    } catch (const std::system_error& error) {
        if (auto outOfFiles = platform::HubError::ofFilesRefused(lockFile, error)) throw std::move(*outOfFiles);
        throw;
    }
}

// The lock of the model folder `folder`, taken once no other process holds it (another process
// installing the model), saying so once while waiting. Throws as tryLock.
platform::FileLock lockWhenFree(const std::filesystem::path& folder)
{
    const auto lockFile = platform::WhisperConverter::lockFile(folder.parent_path(), folder.filename().string());
    for (bool told = false;; told = true) {
        if (auto lock = tryLock(lockFile)) return std::move(*lock);
        if (!told)
            std::fprintf(stderr, "Another process is installing or checking %s; waiting for it to finish\n",
                         folder.c_str());
        std::this_thread::sleep_for(platform::FileLock::retryInterval);
    }
}

// Whether the installed folder of `model` is whole: its lengths, then its digests, read holding the
// model's lock, since another process may be writing the files; those that differ are removed, so
// that it is made again. Throws as lockWhenFree, std::system_error for a file that cannot be removed.
bool installedWhole(const std::string& model, const std::filesystem::path& applicationSupport)
{
    const auto folder = tarnwell::WhisperModelFolder::variantFolder(model, applicationSupport);
    const auto lock = lockWhenFree(folder);
    if (!tarnwell::WhisperEngine::isModelCached(model, applicationSupport)) return false;
    if (!tarnwell::WhisperModelFolder::removeDamagedFiles(folder)) return true;
    std::fprintf(stderr, "%s is damaged: making it again\n", folder.c_str());
    return false;
}

// The bytes of the installed folder of `model`, read holding the model's lock; none when it is not
// whole. Throws as lockWhenFree.
std::optional<std::int64_t> installedBytes(const std::string& model, const std::filesystem::path& applicationSupport)
{
    const auto lock = lockWhenFree(tarnwell::WhisperModelFolder::variantFolder(model, applicationSupport));
    return tarnwell::WhisperEngine::cachedModelSizeBytes(model, applicationSupport);
}

// What the user is told of `error`: its kind in words (platform::hubFailureKind) before what it
// says, a full disk with the space to free before the next run goes through, or that it is not
// known; a disk out of file entries with no figure, since freeing bytes does not cure it; any other
// error as it is.
std::string describe(const std::exception& error)
{
    const std::string cause = std::string(" (") + error.what() + ")";
    switch (platform::hubFailureKind(error)) {
    case platform::HubFailureKind::diskFull:
        if (const auto megabytes = dynamic_cast<const platform::HubError&>(error).megabytesToFree()) {
            return "the disk is full: free up " + std::to_string(*megabytes) + " MB and run it again" + cause;
        }
        return "the disk is full, and the hub lists no size for a file still to fetch, so how much more space the "
               "download needs is not known; free space and run it again" +
               cause;
    case platform::HubFailureKind::noRoomForFiles:
        return "the disk has no room for more files, though it has space free: delete files you do not need and run "
               "it again" +
               cause;
    case platform::HubFailureKind::malformed:
        return "the model's checkpoint on the hub is malformed" + cause;
    case platform::HubFailureKind::certificateRefused:
        return "the hub's certificate is not trusted" + cause;
    case platform::HubFailureKind::hubSilent:
        return "the hub does not answer" + cause;
    case platform::HubFailureKind::notOnHub:
        return "the model is not on the hub" + cause;
    case platform::HubFailureKind::other:
        break;
    }
    return error.what();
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
        // The download takes the model's lock itself.
        if (!installedWhole(arguments->model, applicationSupport)) {
            const auto downloadBase = Folder::downloadBase(applicationSupport);
            Folder::prepareDownloadBase(downloadBase);
            quillon::Quillon::download(
                std::string(Folder::variantPrefix) + arguments->model, downloadBase, false, Folder::defaultModelRepo(),
                std::nullopt, arguments->endpoint,
                [](const platform::HubProgress& progress) { drawBar(progress.fractionCompleted()); });
            std::fprintf(stderr, "\n");
        }
        const auto size = installedBytes(arguments->model, applicationSupport);
        if (!size) throw std::runtime_error("the model folder is incomplete after the download");
        std::printf("%s (%lld MB)\n", folder.c_str(),
                    static_cast<long long>(static_cast<std::uint64_t>(*size) / platform::HubError::megabyte));
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "\ntarnwell-fetch-model: %s\n", describe(error).c_str());
        return 1;
    }
}
