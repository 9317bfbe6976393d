#pragma once

#include "Platform/UI/Published.hpp"
#include "TarnwellMac/App/LocalModelStatus.hpp"
#include "TarnwellMac/UI/Settings/StateColour.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwell {

class DictationManager;

// The speech-model screen: the on-device model's state as the dictation controller publishes it,
// its progress while it downloads or is prepared, its size once ready, and the one action the
// state offers. Starts no work of its own: both actions go to the controller. Lives on the main
// executor.
class SpeechModelViewModel {
public:
    // The bytes of the cached model on disk; none when it is not there.
    using SizeOnDisk = std::function<std::optional<std::int64_t>()>;

    static constexpr std::string_view title = "Speech Model";
    static constexpr std::string_view subtitle =
        "The local model enables offline dictation and a fallback when the cloud is slow or unreachable. It's optional; "
        "dictation works online without it.";
    static constexpr std::string_view modelName = "Whisper Small";

    enum class Progress {
        none,
        determinate, // `progressValue` of 1
        indeterminate,
    };
    enum class Action {
        none,
        download, // "Download", prominent
        retry,    // "Retry"
    };

    // Everything on the screen that follows the model's state.
    struct Display {
        StateColour colour = StateColour::secondary;
        std::string label;
        std::string subtitle;
        Progress progress = Progress::none;
        double progressValue = 0;
        Action action = Action::none;
        std::string footer;

        friend bool operator==(const Display&, const Display&) = default;
    };

    // The display of `status`; the ready subtitle measures the size on disk each time.
    static Display display(const LocalModelStatus& status, const SizeOnDisk& sizeOnDisk);
    static std::string_view actionTitle(Action action);
    // The size of the "small" model under the application's data folder.
    static SizeOnDisk cachedModelSize();

    explicit SpeechModelViewModel(DictationManager& dictation, SizeOnDisk sizeOnDisk = cachedModelSize());

    // Republished whenever the controller assigns its model state.
    platform::Published<Display> shown;

    // The button: "Download" asks the controller to download, "Retry" to load again; nothing in a
    // state without a button.
    void press();

private:
    DictationManager& dictation_;
    SizeOnDisk sizeOnDisk_;
    platform::Published<LocalModelStatus>::Subscription subscription_;
};

} // namespace tarnwell
