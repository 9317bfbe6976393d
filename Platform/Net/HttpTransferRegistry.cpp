/*
 * Keeps weak pointers, so the list holds no transfer alive, and each add() drops those that are
 * gone or ended. endAll() takes strong pointers under the lock, then stops and waits without it.
 */
#include "Platform/Net/HttpTransferRegistry.hpp"

#include "Platform/Net/HttpTransferLoop.hpp"

#include <algorithm>

namespace platform {

void HttpTransferRegistry::add(const std::shared_ptr<HttpTransfer>& transfer)
{
    const std::lock_guard lock(mutex_);
    std::erase_if(transfers_, [](const std::weak_ptr<HttpTransfer>& known) {
        const auto alive = known.lock();
        return !alive || alive->hasEnded();
    });
    transfers_.push_back(transfer);
}

void HttpTransferRegistry::endAll()
{
    std::vector<std::shared_ptr<HttpTransfer>> running;
    {
        const std::lock_guard lock(mutex_);
        for (const auto& known : transfers_) {
            if (auto alive = known.lock()) {
                running.push_back(std::move(alive));
            }
        }
        transfers_.clear();
    }
    HttpTransferLoop& loop = HttpTransferLoop::shared();
    for (const auto& transfer : running) {
        loop.stop(*transfer);
    }
    // Waiting here would block the very thread that has to end these transfers.
    if (loop.isLoopThread()) {
        return;
    }
    for (const auto& transfer : running) {
        transfer->waitUntilEnded();
    }
}

} // namespace platform
