/*
 * Each keychain call takes the mutex, goes through begin(), which logs it and may hand back an
 * injected status, and reaches the item list only when begin() returns nothing. The one mutex
 * guards the list, the queued failures, the blanket failure and the call log, so a call is logged
 * and answered as one step.
 */
#include "Platform/Security/InMemoryKeychain.hpp"

#include <algorithm>

namespace platform {

InMemoryKeychain::InMemoryKeychain(std::string defaultAccessGroup) : list_(std::move(defaultAccessGroup)) {}

// Callers already hold mutex_, which is not recursive, so this must not lock it again.
std::optional<KeychainStatus> InMemoryKeychain::begin(KeychainOperation operation)
{
    calls_.push_back(operation);
    // Checked before the queue, so injections from failNext stay queued while the blanket failure
    // is set.
    if (failAll_) {
        return failAll_;
    }
    // Skips entries of other operations: with update, add, add queued, the next add takes the
    // second entry.
    const auto injected =
        std::find_if(injected_.begin(), injected_.end(), [&](const auto& entry) { return entry.first == operation; });
    if (injected == injected_.end()) {
        return std::nullopt;
    }
    // Copied first, because the erase invalidates the iterator.
    const auto status = injected->second;
    injected_.erase(injected);
    return status;
}

KeychainStatus InMemoryKeychain::add(const KeychainItem& item)
{
    const std::lock_guard guard(mutex_);
    // Tests for a status being present, not for failure: an injected `success` also returns here
    // and stores nothing.
    if (const auto status = begin(KeychainOperation::add)) {
        return *status;
    }
    return list_.add(item);
}

KeychainResult InMemoryKeychain::copyMatching(const KeychainQuery& query)
{
    const std::lock_guard guard(mutex_);
    if (const auto status = begin(KeychainOperation::copyMatching)) {
        return KeychainResult{.status = *status};
    }
    return list_.copyMatching(query);
}

KeychainStatus InMemoryKeychain::update(const KeychainQuery& query, const KeychainUpdate& changes)
{
    const std::lock_guard guard(mutex_);
    if (const auto status = begin(KeychainOperation::update)) {
        return *status;
    }
    return list_.update(query, changes);
}

KeychainStatus InMemoryKeychain::deleteItems(const KeychainQuery& query)
{
    const std::lock_guard guard(mutex_);
    if (const auto status = begin(KeychainOperation::deleteItems)) {
        return *status;
    }
    return list_.deleteItems(query);
}

void InMemoryKeychain::failNext(KeychainOperation operation, KeychainStatus status)
{
    const std::lock_guard guard(mutex_);
    injected_.emplace_back(operation, status);
}

void InMemoryKeychain::failAll(std::optional<KeychainStatus> status)
{
    const std::lock_guard guard(mutex_);
    failAll_ = status;
}

std::vector<KeychainItem> InMemoryKeychain::items() const
{
    const std::lock_guard guard(mutex_);
    return list_.items();
}

std::vector<KeychainOperation> InMemoryKeychain::calls() const
{
    const std::lock_guard guard(mutex_);
    return calls_;
}

} // namespace platform
