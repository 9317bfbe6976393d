/*
 * Turns the controller's local model status into all that the speech-model screen shows. The
 * mapping in display keeps no state; its one outside call is the size measurement for a ready
 * model. The constructor maps the current status, and the subscription maps each later one into
 * `shown`. In the other direction, press reads the action from `shown` and calls the controller,
 * whose next status brings the next display.
 */
#include "TarnwellMac/UI/Settings/SpeechModelViewModel.hpp"

#include "TarnwellInference/WhisperEngine.hpp"
#include "TarnwellMac/App/DictationManager.hpp"
#include "TarnwellMac/App/DictationPanelText.hpp"
#include "TarnwellMac/App/SpeechModelSize.hpp"
#include "TarnwellMac/App/WhisperModelLoader.hpp"
#include "TarnwellMac/App/ByteCountFormat.hpp"

#include <algorithm>
#include <cmath>

namespace tarnwell {

namespace {

using Display = SpeechModelViewModel::Display;
using Progress = SpeechModelViewModel::Progress;
using Action = SpeechModelViewModel::Action;

// The bar takes a finite value from 0 to 1: 1.2 fills it and a NaN leaves it at 0. With no
// fraction yet it also stands at 0, still determinate, and the subtitle tells of the file list
// instead.
Display downloading(std::optional<double> fraction)
{
    const double value = fraction && std::isfinite(*fraction) ? std::clamp(*fraction, 0.0, 1.0) : 0.0;
    return {StateColour::blue,
            "Downloading",
            fraction ? "Downloading… " + DictationPanelText::downloadPercentage(*fraction)
                     : "Downloading… resolving file list",
            Progress::determinate,
            value,
            Action::none,
            "Dictation keeps working online while this downloads."};
}

// An empty function counts as an unknown size, since calling it would throw. Without a size the
// subtitle is just "Ready".
std::string readySubtitle(const SpeechModelViewModel::SizeOnDisk& sizeOnDisk)
{
    const std::optional<std::int64_t> bytes = sizeOnDisk ? sizeOnDisk() : std::nullopt;
    return bytes ? "Ready, " + ByteCountFormat::file(*bytes) + " on disk" : "Ready";
}

} // namespace

Display SpeechModelViewModel::display(const LocalModelStatus& status, const SizeOnDisk& sizeOnDisk)
{
    using Case = LocalModelStatus::Case;
    switch (status.kind) {
    case Case::notInstalled:
        // Leaves the switch for the return at the end, which also answers for a kind that no case
        // names.
        break;
    case Case::downloading:
        return downloading(status.fraction);
    case Case::preparing:
        return {StateColour::blue,
                "Preparing",
                "Preparing… finishing setup on this computer",
                Progress::indeterminate,
                0,
                Action::none,
                "Dictation keeps working online while this finishes."};
    case Case::ready:
        // The only case that calls sizeOnDisk; the others never touch the disk through it.
        return {StateColour::green,
                "Ready",
                readySubtitle(sizeOnDisk),
                Progress::none,
                0,
                Action::none,
                "Dictation works both online and offline."};
    case Case::failed:
        return {StateColour::orange,
                "Failed",
                status.message,
                Progress::none,
                0,
                Action::retry,
                "Dictation still works online. Retry to enable offline dictation again."};
    }
    return {StateColour::secondary,
            "Not installed",
            "Not downloaded. Offline dictation unavailable.",
            Progress::none,
            0,
            Action::download,
            std::string(SpeechModelSize::download) + " download, " + std::string(SpeechModelSize::onDisk) +
                " on disk, one time. Dictation already works online without it."};
}

std::string_view SpeechModelViewModel::actionTitle(Action action)
{
    switch (action) {
    case Action::download:
        return "Download";
    case Action::retry:
        return "Retry";
    case Action::none:
        break;
    }
    return "";
}

SpeechModelViewModel::SizeOnDisk SpeechModelViewModel::cachedModelSize()
{
    return [] { return WhisperEngine::cachedModelSizeBytes(WhisperModelLoader::modelName); };
}

// `shown` is declared before sizeOnDisk_, so it uses the parameter before the move; the later
// callback must use the member.
SpeechModelViewModel::SpeechModelViewModel(DictationManager& dictation, SizeOnDisk sizeOnDisk)
    : shown(display(dictation.localModelStatus.get(), sizeOnDisk)),
      dictation_(dictation),
      sizeOnDisk_(std::move(sizeOnDisk))
{
    subscription_ = dictation_.localModelStatus.subscribe(
        [this](const LocalModelStatus& status) { shown = display(status, sizeOnDisk_); });
}

void SpeechModelViewModel::press()
{
    // Goes by the state last published: after a failure it retries, while downloading it does
    // nothing.
    switch (shown.get().action) {
    case Action::download:
        dictation_.startModelDownload();
        break;
    case Action::retry:
        dictation_.retryModelLoadTapped();
        break;
    case Action::none:
        break;
    }
}

} // namespace tarnwell
