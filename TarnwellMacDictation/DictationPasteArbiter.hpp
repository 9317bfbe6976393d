#pragma once

#include <mutex>
#include <optional>

namespace tarnwell {

// Decides, once per dictation, whether the cloud text or the local text is pasted: the first of
// four events wins and every later event is ignored. Safe to call from any thread.
class DictationPasteArbiter {
public:
    enum class LocalReason {
        softDeadline, // the soft deadline passed before the cloud result
        escPressed,   // the user pressed Escape
        cloudFailed,  // the cloud step failed or gave nothing usable
    };

    // Either the cloud result or the local text for a reason.
    class Winner {
    public:
        static Winner cloud() { return Winner(std::nullopt); }
        static Winner local(LocalReason reason) { return Winner(reason); }

        bool isCloud() const { return !reason_; }
        // The reason of a local winner; none for the cloud.
        std::optional<LocalReason> localReason() const { return reason_; }

        friend bool operator==(const Winner&, const Winner&) = default;

    private:
        explicit Winner(std::optional<LocalReason> reason) : reason_(reason) {}
        std::optional<LocalReason> reason_;
    };

    // Each returns true only for the call that decided; only that caller acts on the decision.
    bool recordCloudArrived();
    bool recordDeadlineFired();
    bool recordEscPressed();
    bool recordCloudFailed();

    // None until the first event.
    std::optional<Winner> decidedWinner() const;

private:
    bool decide(Winner winner);

    mutable std::mutex mutex_;
    std::optional<Winner> winner_;
};

} // namespace tarnwell
