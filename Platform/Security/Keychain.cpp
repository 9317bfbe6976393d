#include "Platform/Security/Keychain.hpp"

#include <mutex>
#include <utility>

#include "Platform/Security/SystemKeychain.hpp"

namespace platform {
namespace {

struct SharedKeychain {
    std::mutex lock;
    std::shared_ptr<Keychain> installed; // by an Override
    std::shared_ptr<Keychain> system;    // opened on first use without an Override
};

// Never destroyed: the system keychain may own a thread and a bus connection that must outlive
// every other static's teardown.
SharedKeychain& state()
{
    static auto* shared = new SharedKeychain;
    return *shared;
}

} // namespace

std::shared_ptr<Keychain> Keychain::shared()
{
    auto& shared = state();
    const std::lock_guard guard(shared.lock);
    if (shared.installed) {
        return shared.installed;
    }
    if (!shared.system) {
        shared.system = openSystemKeychain(SystemKeychainOptions{});
    }
    return shared.system;
}

Keychain::Override::Override(std::shared_ptr<Keychain> keychain)
{
    auto& shared = state();
    const std::lock_guard guard(shared.lock);
    previous_ = std::exchange(shared.installed, std::move(keychain));
}

Keychain::Override::~Override()
{
    auto& shared = state();
    const std::lock_guard guard(shared.lock);
    shared.installed = std::move(previous_);
}

} // namespace platform
