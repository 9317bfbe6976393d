#pragma once

#include "Platform/Foundation/UserDefaults.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "TarnwellMac/App/DictationManager.hpp"
#include "TarnwellMac/App/SpeechModelLoader.hpp"

#include <exception>
#include <memory>
#include <string>
#include <string_view>

// Whether the on-device speech model is loaded at start, and its loading with the stages published
// on the dictation controller. The model is never downloaded without the user's consent.
namespace tarnwell::SpeechModelStartup {

inline constexpr std::string_view consentKey = "tarnwell.mac.modelDownloadConsent";
inline constexpr std::string_view consentGranted = "granted";
inline constexpr std::string_view consentDeclined = "declined";

inline constexpr std::string_view downloadFailureMessage =
    "Couldn't download the speech model. Offline dictation and the local fallback won't be available until this "
    "succeeds. Online dictation still works. Check the network connection, then click Retry.";
// What the panel and the settings screen say of a download that failed with `failure`, by its kind
// (platform::hubFailureKind): a full disk at any stage (fetch or conversion) with the space to free
// before Retry goes through where it is known, else saying that it is not; a disk out of file
// entries, with no space to free; a checkpoint the hub served malformed; the hub's certificate not
// trusted; the hub not answering; the model not on the hub; anything else downloadFailureMessage.
std::string downloadFailedMessage(const std::exception& failure);
// The model's files are on disk but did not load.
const std::string& dictationLoadFailureCachedMessage();
// Some of the model's files are damaged; Retry fetches it again.
inline constexpr std::string_view damagedModelMessage =
    "The speech model on disk is damaged. Offline dictation and the local fallback won't be available until it is "
    "downloaded again. Online dictation still works. Click Retry to download it again.";

// What the start-up decision did.
enum class Decision {
    load,          // cached, or consent granted
    declinedSkip,  // consent declined: only a log line
    offerDownload, // never asked (or an unknown answer): the model panel offers the download
    reportDamaged, // not granted, and the model on disk is damaged: the panel says so, with Retry
};

// Everything a load needs; all of it outlives the application. Copies share `loadRunning`: make
// one context and hand it to both installCallbacks() and decideAtStartup().
struct Context {
    platform::Executor& mainExecutor;
    platform::Clock& clock;
    platform::UserDefaults& defaults;
    SpeechModelLoader& loader;
    // Set while a load started here runs; read and written on the main executor only.
    std::shared_ptr<bool> loadRunning = std::make_shared<bool>(false);
};

// Runs on the main executor: loads the model, publishing downloading and preparing (each hop from
// the loader's threads posted to the main executor, in arrival order), then attaches the engine
// or publishes the failure message (downloadFailedMessage when the download or the conversion found the
// disk full or out of file entries, or the checkpoint malformed, else the damaged one when the files on disk are
// damaged after the failure, the cached one when they are there whole, else downloadFailedMessage). An attached
// engine's files are then read against their digests while dictation uses it; when they differ, the engine unloads and
// the damaged message is published, as after a failed load. Ends when that reading has. Never throws but a
// cancellation; the error itself only goes to standard output.
platform::Task<void> loadDictationEngine(Context context, std::shared_ptr<DictationManager> dictation);

// Installs retry, download-now and not-now on the controller (held weakly). Retry and download-now
// do nothing while a load runs: two loads would race on one download and one conversion folder.
void installCallbacks(Context context, const std::shared_ptr<DictationManager>& dictation);

// Removes what interrupted conversions left beside the model, then loads (spawned on the main
// executor), reports a damaged model, logs the skip, or shows the download offer.
Decision decideAtStartup(Context context, const std::shared_ptr<DictationManager>& dictation);

} // namespace tarnwell::SpeechModelStartup
