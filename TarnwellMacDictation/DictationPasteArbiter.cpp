/*
 * Four event recorders each name a winner and pass it to decide(), which keeps the first.
 */
#include "TarnwellMacDictation/DictationPasteArbiter.hpp"

namespace tarnwell {

bool DictationPasteArbiter::recordCloudArrived()
{
    return decide(Winner::cloud());
}

bool DictationPasteArbiter::recordDeadlineFired()
{
    return decide(Winner::local(LocalReason::softDeadline));
}

bool DictationPasteArbiter::recordEscPressed()
{
    return decide(Winner::local(LocalReason::escPressed));
}

bool DictationPasteArbiter::recordCloudFailed()
{
    return decide(Winner::local(LocalReason::cloudFailed));
}

std::optional<DictationPasteArbiter::Winner> DictationPasteArbiter::decidedWinner() const
{
    const std::lock_guard lock(mutex_);
    return winner_;
}

bool DictationPasteArbiter::decide(Winner winner)
{
    const std::lock_guard lock(mutex_);
    // The check and the store share one lock, so if Escape and the deadline come together, one
    // call gets true and the other false.
    if (winner_) {
        return false;
    }
    winner_ = winner;
    return true;
}

} // namespace tarnwell
