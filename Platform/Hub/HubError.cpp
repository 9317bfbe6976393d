/*
 * Builds the exception that carries a hub failure. The case and the detail are joined into one
 * sentence for what(), while both also stay readable on their own, so callers can branch on the
 * case without parsing text. Two constructors add either a byte count or a transfer failure, and
 * the accessors hand these back as optionals.
 */
#include "Platform/Hub/HubError.hpp"

#include "Platform/Foundation/Paths.hpp"

namespace platform {
namespace {

std::string message(HubError::Case errorCase, const std::string& detail)
{
    using Case = HubError::Case;
    // Stays empty for a case without a branch below, so a new Case needs its own text here.
    const char* text = "";
    switch (errorCase) {
    case Case::invalidRepoId:
        text = "Invalid repository name";
        break;
    case Case::fileNotFound:
        text = "File not found";
        break;
    case Case::unreadableFile:
        text = "File could not be read";
        break;
    case Case::invalidJson:
        text = "File is not valid JSON";
        break;
    case Case::offline:
        text = "Repository not available locally";
        break;
    case Case::repositoryNotFound:
        text = "Repository not found";
        break;
    case Case::unauthorized:
        text = "Access to the repository was refused";
        break;
    case Case::requestFailed:
        text = "Hub request failed";
        break;
    case Case::invalidPath:
        text = "Unsafe file path in repository";
        break;
    case Case::downloadMismatch:
        text = "Downloaded file does not match the listing";
        break;
    case Case::fileNotWritable:
        text = "File could not be written";
        break;
    case Case::notEnoughSpace:
        text = "Not enough free disk space";
        break;
    case Case::noRoomForFiles:
        text = "No room for more files on the disk";
        break;
    case Case::malformedFile:
        text = "File from the hub is malformed";
        break;
    }
    // fileNotFound with detail "a.json" gives "File not found: a.json"; an empty detail leaves out
    // the colon too.
    return detail.empty() ? std::string(text) : std::string(text) + ": " + detail;
}

} // namespace

HubError::HubError(Case errorCase, const std::string& detail, std::optional<std::uint64_t> bytesToFree)
    : std::runtime_error(message(errorCase, detail)),
      case_(errorCase),
      detail_(detail),
      bytesToFree_(bytesToFree)
{
}

// Leaves bytesToFree_ empty, so megabytesToFree() returns nothing for these errors.
HubError::HubError(Case errorCase, const std::string& detail, HttpError::Code transferFailure)
    : std::runtime_error(message(errorCase, detail)),
      case_(errorCase),
      detail_(detail),
      transferFailure_(transferFailure)
{
}

std::optional<HubError> HubError::ofFilesRefused(const std::filesystem::path& where, const std::system_error& error)
{
    // Returned rather than thrown, so the caller can still report its own error when the cause is
    // another one.
    if (!Paths::isOutOfFiles(where, error.code())) {
        return std::nullopt;
    }
    return HubError(Case::noRoomForFiles, where.string() + ": " + error.what());
}

std::optional<std::uint64_t> HubError::megabytesToFree() const noexcept
{
    if (!bytesToFree_) {
        return std::nullopt;
    }
    // 1,500,000 bytes give 1 + 1 = 2, and 2,000,000 give exactly 2. Testing the remainder avoids
    // the overflow that adding megabyte - 1 before dividing could cause near the top of the range.
    return *bytesToFree_ / megabyte + (*bytesToFree_ % megabyte != 0 ? 1 : 0);
}

} // namespace platform
