#pragma once

#include <memory>
#include <string_view>

#include "Platform/Security/KeychainItem.hpp"
#include "Platform/Security/KeychainQuery.hpp"
#include "Platform/Security/KeychainResult.hpp"
#include "Platform/Security/KeychainStatus.hpp"
#include "Platform/Security/KeychainUpdate.hpp"

namespace platform {

// A store of secret items (generic passwords) with the keychain's attributes and statuses.
// Every call is synchronous, safe from any thread and bounded in time; none throws. Item data is
// secret: no implementation logs it or puts it into an error text.
class Keychain {
public:
    // The group an item joins when it is added without one: the application's own.
    static constexpr std::string_view applicationAccessGroup = "Q7MXR3PL8W.com.kestrane.desktop";

    virtual ~Keychain() = default;

    // Stores a new item. `duplicateItem` when an item with the same class, service, account,
    // access group and synchronised flag exists (it is left unchanged).
    virtual KeychainStatus add(const KeychainItem& item) = 0;
    // The matching items, oldest first, with what the query asks to return; `itemNotFound` when
    // none matches.
    virtual KeychainResult copyMatching(const KeychainQuery& query) = 0;
    // Changes every matching item; `itemNotFound` when none matches.
    virtual KeychainStatus update(const KeychainQuery& query, const KeychainUpdate& changes) = 0;
    // Removes every matching item; `itemNotFound` when none matches.
    virtual KeychainStatus deleteItems(const KeychainQuery& query) = 0;

    // The process keychain: the one an `Override` installed, else the system keychain, opened on
    // first use (see openSystemKeychain).
    static std::shared_ptr<Keychain> shared();

    // Installs a keychain as `shared()` while alive, for tests. Overrides nest; the innermost wins.
    class Override {
    public:
        explicit Override(std::shared_ptr<Keychain> keychain);
        ~Override();
        Override(const Override&) = delete;
        Override& operator=(const Override&) = delete;

    private:
        std::shared_ptr<Keychain> previous_;
    };
};

} // namespace platform
