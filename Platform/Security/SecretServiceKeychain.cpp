#include "Platform/Security/SecretServiceKeychain.hpp"

#include <libsecret/secret.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "Platform/Foundation/GLibHandles.hpp"
#include "Platform/Foundation/Logger.hpp"
#include "Platform/Runtime/InlineExecutor.hpp"
#include "Platform/Runtime/SerialExecutor.hpp"

namespace platform {
namespace {

namespace G = GLibHandles;

constexpr auto classKey = "class";
constexpr auto serviceKey = "service";
constexpr auto accountKey = "account";
constexpr auto groupKey = "access-group";
constexpr auto accessibleKey = "accessible";
constexpr auto synchronizableKey = "synchronizable";

const Logger& log()
{
    static const Logger logger("com.tarnwell.core", "keychain");
    return logger;
}

const SecretSchema& schema()
{
    static const SecretSchema value = {
        "com.tarnwell.Keychain",
        SECRET_SCHEMA_NONE,
        {{classKey, SECRET_SCHEMA_ATTRIBUTE_STRING},
         {serviceKey, SECRET_SCHEMA_ATTRIBUTE_STRING},
         {accountKey, SECRET_SCHEMA_ATTRIBUTE_STRING},
         {groupKey, SECRET_SCHEMA_ATTRIBUTE_STRING},
         {accessibleKey, SECRET_SCHEMA_ATTRIBUTE_STRING},
         {synchronizableKey, SECRET_SCHEMA_ATTRIBUTE_STRING},
         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    };
    return value;
}

// --- Attributes ---

G::HashTable newAttributes()
{
    return G::HashTable(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
}

void put(GHashTable* table, const char* key, std::string_view value)
{
    g_hash_table_insert(table, g_strdup(key), g_strndup(value.data(), value.size()));
}

std::string_view flagText(bool flag)
{
    return flag ? "true" : "false";
}

// Every attribute of a stored item.
G::HashTable attributesOf(const KeychainAttributes& item)
{
    auto table = newAttributes();
    put(table.get(), classKey, to_string(item.itemClass));
    put(table.get(), serviceKey, item.service);
    put(table.get(), accountKey, item.account);
    put(table.get(), groupKey, item.accessGroup);
    put(table.get(), accessibleKey, to_string(item.accessible));
    put(table.get(), synchronizableKey, flagText(item.synchronizable));
    return table;
}

// What the service can filter on; KeychainQuery::matches decides the rest.
G::HashTable searchAttributes(const KeychainQuery& query)
{
    auto table = newAttributes();
    put(table.get(), classKey, to_string(query.itemClass));
    if (query.service) {
        put(table.get(), serviceKey, *query.service);
    }
    if (query.account) {
        put(table.get(), accountKey, *query.account);
    }
    if (query.accessGroup) {
        put(table.get(), groupKey, *query.accessGroup);
    }
    if (query.accessible) {
        put(table.get(), accessibleKey, to_string(*query.accessible));
    }
    if (query.synchronizable != KeychainSynchronizable::any) {
        put(table.get(), synchronizableKey, flagText(query.synchronizable == KeychainSynchronizable::yes));
    }
    return table;
}

std::optional<std::string> lookup(GHashTable* table, const char* key)
{
    const auto* value = static_cast<const char*>(g_hash_table_lookup(table, key));
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// Nothing for an item of the schema that this keychain did not write.
std::optional<KeychainAttributes> parseAttributes(GHashTable* table)
{
    const auto classText = lookup(table, classKey);
    const auto accessibleText = lookup(table, accessibleKey);
    const auto itemClass = classText ? keychainItemClassFromString(*classText) : std::nullopt;
    const auto accessible = accessibleText ? keychainAccessibleFromString(*accessibleText) : std::nullopt;
    const auto service = lookup(table, serviceKey);
    const auto account = lookup(table, accountKey);
    const auto group = lookup(table, groupKey);
    const auto synchronizable = lookup(table, synchronizableKey);
    if (!itemClass || !accessible || !service || !account || !group || !synchronizable ||
        (*synchronizable != "true" && *synchronizable != "false")) {
        return std::nullopt;
    }
    return KeychainAttributes{.itemClass = *itemClass,
                              .service = *service,
                              .account = *account,
                              .accessGroup = *group,
                              .accessible = *accessible,
                              .synchronizable = *synchronizable == "true"};
}

// --- Statuses ---

// One call on the keychain's thread: its cancellation, and whether the service answered that the
// session it was made under does not exist (the daemon that opened it is gone).
struct Call {
    GCancellable* cancellable;
    bool sessionLost = false;
};

// The service's "no such session" answer, as an error of its own (the Secret Service library
// passes it on as an unnamed D-Bus error).
GQuark sessionErrorDomain()
{
    static gsize domain = 0;
    static const GDBusErrorEntry entries[] = {{0, "org.freedesktop.Secret.Error.NoSession"}};
    g_dbus_error_register_error_domain("tarnwell-secret-session-error", &domain, entries, G_N_ELEMENTS(entries));
    return static_cast<GQuark>(domain);
}

KeychainStatus statusOf(const G::Error& error, Call& call)
{
    if (!error) {
        return KeychainStatus::notAvailable;
    }
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        return KeychainStatus::notAvailable; // the time-out, logged where it fired
    }
    if (g_error_matches(error.get(), SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) {
        return KeychainStatus::interactionNotAllowed;
    }
    if (error->domain == sessionErrorDomain()) {
        call.sessionLost = true; // the caller opens a new session and asks again
        return KeychainStatus::notAvailable;
    }
    log().error("[Keychain] Secret Service call failed: %{public}s", error->message);
    return KeychainStatus::notAvailable;
}

// --- Items ---

struct FoundItem {
    G::Object<SecretItem> item;
    KeychainAttributes attributes;
};

// Creation time first; the service's object paths break ties (gnome-keyring numbers them in order).
bool olderThan(const FoundItem& a, const FoundItem& b)
{
    const auto createdA = secret_item_get_created(a.item.get());
    const auto createdB = secret_item_get_created(b.item.get());
    if (createdA != createdB) {
        return createdA < createdB;
    }
    const std::string_view pathA = g_dbus_proxy_get_object_path(G_DBUS_PROXY(a.item.get()));
    const std::string_view pathB = g_dbus_proxy_get_object_path(G_DBUS_PROXY(b.item.get()));
    return pathA.size() != pathB.size() ? pathA.size() < pathB.size() : pathA < pathB;
}

struct Search {
    KeychainStatus status = KeychainStatus::success;
    std::vector<FoundItem> items; // matching, oldest first

    bool anyLocked() const
    {
        return std::any_of(items.begin(), items.end(),
                           [](const FoundItem& found) { return secret_item_get_locked(found.item.get()); });
    }
};

// Every matching item, locked ones included (never unlocks).
Search search(SecretService* service, const KeychainQuery& query, Call& call)
{
    G::Error error;
    const auto attributes = searchAttributes(query);
    GList* list = secret_service_search_sync(service, &schema(), attributes.get(), SECRET_SEARCH_ALL, call.cancellable,
                                             G::ErrorSlot(error));
    Search result;
    if (error) {
        result.status = statusOf(error, call);
        return result;
    }
    for (GList* node = list; node != nullptr; node = node->next) {
        G::Object<SecretItem> item(static_cast<SecretItem*>(node->data));
        const G::HashTable table(secret_item_get_attributes(item.get()));
        const auto parsed = parseAttributes(table.get());
        if (parsed && query.matches(*parsed)) {
            result.items.push_back(FoundItem{std::move(item), *parsed});
        }
    }
    g_list_free(list);
    std::stable_sort(result.items.begin(), result.items.end(), olderThan);
    return result;
}

// The collection new items go to; a service without one answers success and no collection.
struct DefaultCollection {
    KeychainStatus status = KeychainStatus::success;
    G::Object<SecretCollection> collection;
};

DefaultCollection defaultCollection(SecretService* service, Call& call)
{
    G::Error error;
    DefaultCollection result;
    result.collection.reset(secret_collection_for_alias_sync(service, "default", SECRET_COLLECTION_NONE,
                                                             call.cancellable, G::ErrorSlot(error)));
    if (error) {
        result.status = statusOf(error, call);
    }
    return result;
}

// The answer when nothing matched: a locked default collection may be hiding the item.
KeychainStatus notFoundUnlessLocked(SecretService* service, Call& call)
{
    const auto found = defaultCollection(service, call);
    if (found.status != KeychainStatus::success) {
        return found.status;
    }
    return found.collection && secret_collection_get_locked(found.collection.get())
               ? KeychainStatus::interactionNotAllowed
               : KeychainStatus::itemNotFound;
}

struct SecretValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using Value = std::unique_ptr<SecretValue, SecretValueUnref>;

Value valueOf(const std::string& data)
{
    return Value(secret_value_new(data.data(), static_cast<gssize>(data.size()), "application/octet-stream"));
}

KeychainStatus loadData(SecretItem* item, Call& call, std::optional<std::string>& data)
{
    G::Error error;
    if (!secret_item_load_secret_sync(item, call.cancellable, G::ErrorSlot(error))) {
        return statusOf(error, call);
    }
    const Value value(secret_item_get_secret(item));
    if (!value) {
        return KeychainStatus::interactionNotAllowed; // not loaded: the item was locked meanwhile
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    data = std::string(bytes, length);
    return KeychainStatus::success;
}

// --- The four calls, run on the keychain's thread ---

KeychainStatus addItem(SecretService* service, KeychainItem item, const std::string& defaultGroup, Call& call)
{
    auto& attributes = item.attributes;
    if (attributes.accessGroup.empty()) {
        attributes.accessGroup = defaultGroup;
    }
    const auto collection = defaultCollection(service, call);
    if (collection.status != KeychainStatus::success) {
        return collection.status;
    }
    if (!collection.collection) {
        log().error("[Keychain] The Secret Service has no default collection to add to");
        return KeychainStatus::notAvailable;
    }
    if (secret_collection_get_locked(collection.collection.get())) {
        return KeychainStatus::interactionNotAllowed;
    }
    const KeychainQuery sameItem{.itemClass = attributes.itemClass,
                                 .service = attributes.service,
                                 .account = attributes.account,
                                 .accessGroup = attributes.accessGroup,
                                 .synchronizable = attributes.synchronizable ? KeychainSynchronizable::yes
                                                                             : KeychainSynchronizable::no};
    const auto existing = search(service, sameItem, call);
    if (existing.status != KeychainStatus::success) {
        return existing.status;
    }
    if (!existing.items.empty()) {
        return KeychainStatus::duplicateItem;
    }
    const auto table = attributesOf(attributes);
    const auto value = valueOf(item.data);
    const auto label = attributes.service + " (" + attributes.account + ")";
    G::Error error;
    const G::Object<SecretItem> created(secret_item_create_sync(collection.collection.get(), &schema(), table.get(),
                                                                label.c_str(), value.get(), SECRET_ITEM_CREATE_NONE,
                                                                call.cancellable, G::ErrorSlot(error)));
    return created ? KeychainStatus::success : statusOf(error, call);
}

KeychainResult copyItems(SecretService* service, const KeychainQuery& query, Call& call)
{
    auto found = search(service, query, call);
    if (found.status != KeychainStatus::success) {
        return KeychainResult{.status = found.status};
    }
    if (found.items.empty()) {
        return KeychainResult{.status = notFoundUnlessLocked(service, call)};
    }
    if (found.anyLocked()) {
        return KeychainResult{.status = KeychainStatus::interactionNotAllowed};
    }
    if (query.matchLimit == KeychainMatchLimit::one) {
        found.items.resize(1);
    }
    KeychainResult result{.status = KeychainStatus::success};
    for (const auto& item : found.items) {
        KeychainMatch match;
        if (query.returnData) {
            if (const auto status = loadData(item.item.get(), call, match.data); status != KeychainStatus::success) {
                return KeychainResult{.status = status};
            }
        }
        if (query.returnAttributes) {
            match.attributes = item.attributes;
        }
        result.matches.push_back(std::move(match));
    }
    return result;
}

KeychainStatus changeItem(const FoundItem& found, const KeychainUpdate& changes, Call& call)
{
    G::Error error;
    if (changes.data) {
        const auto value = valueOf(*changes.data);
        if (!secret_item_set_secret_sync(found.item.get(), value.get(), call.cancellable, G::ErrorSlot(error))) {
            return statusOf(error, call);
        }
    }
    if (changes.accessible) {
        auto attributes = found.attributes;
        attributes.accessible = *changes.accessible;
        const auto table = attributesOf(attributes);
        if (!secret_item_set_attributes_sync(found.item.get(), &schema(), table.get(), call.cancellable,
                                             G::ErrorSlot(error))) {
            return statusOf(error, call);
        }
    }
    return KeychainStatus::success;
}

// Applies `each` to every match once none is locked; the first failure stops.
template <typename Each>
KeychainStatus forEachMatch(SecretService* service, const KeychainQuery& query, Call& call, Each each)
{
    const auto found = search(service, query, call);
    if (found.status != KeychainStatus::success) {
        return found.status;
    }
    if (found.items.empty()) {
        return notFoundUnlessLocked(service, call);
    }
    if (found.anyLocked()) {
        return KeychainStatus::interactionNotAllowed;
    }
    for (const auto& item : found.items) {
        if (const auto status = each(item); status != KeychainStatus::success) {
            return status;
        }
    }
    return KeychainStatus::success;
}

// One call's hand-over between the caller and the keychain's thread.
template <typename R>
class Job {
public:
    Job() : cancellable_(g_cancellable_new()) {}

    GCancellable* cancellable() const { return cancellable_.get(); }

    // A result after the time-out is dropped: the caller has its answer already.
    void finish(R result)
    {
        {
            const std::lock_guard guard(mutex_);
            if (expired_) {
                return;
            }
            result_ = std::move(result);
        }
        changed_.notify_all();
    }
    // The time-out: cancels the D-Bus call under way, or the call before it starts.
    void expire()
    {
        {
            const std::lock_guard guard(mutex_);
            expired_ = true;
        }
        g_cancellable_cancel(cancellable_.get());
        changed_.notify_all();
    }
    // The result, or nothing when the time-out came first.
    std::optional<R> wait()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return result_.has_value() || expired_; });
        return std::move(result_);
    }

private:
    G::Object<GCancellable> cancellable_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<R> result_;
    bool expired_ = false;
};

struct VariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

constexpr auto serviceName = "org.freedesktop.secrets";

// The unique name of the daemon that owns the service's name now; empty when none does, nothing
// when the call was cancelled (the bus did not tell).
std::optional<std::string> currentOwner(SecretService* service, GCancellable* cancellable)
{
    G::Error error;
    const Variant reply(g_dbus_connection_call_sync(
        g_dbus_proxy_get_connection(G_DBUS_PROXY(service)), "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", serviceName), G_VARIANT_TYPE("(s)"),
        G_DBUS_CALL_FLAGS_NONE, -1, cancellable, G::ErrorSlot(error)));
    if (!reply) {
        return g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED) ? std::nullopt
                                                                              : std::optional<std::string>("");
    }
    const gchar* owner = nullptr;
    g_variant_get(reply.get(), "(&s)", &owner);
    return owner;
}

// The unique name of the daemon a service connection was opened with.
std::string openingOwner(SecretService* service)
{
    const std::unique_ptr<gchar, decltype(&g_free)> owner(g_dbus_proxy_get_name_owner(G_DBUS_PROXY(service)), &g_free);
    return owner ? owner.get() : "";
}

struct ConnectOutcome {
    bool opened = false;
    std::string failure; // why not, for the log
    bool timedOut = false;
};

} // namespace

struct SecretServiceKeychain::Impl {
    Impl(Clock& clock, std::chrono::milliseconds timeout, std::string defaultGroup)
        : clock(clock), timeout(timeout), defaultGroup(std::move(defaultGroup))
    {
    }

    // Runs `work(service, call)` on the keychain's thread and waits for it at most the call
    // time-out; `unavailable` when it did not finish by then or, for a keychain opened later, when
    // the service still cannot be reached.
    template <typename R, typename Work>
    R bounded(Work work, R unavailable, bool connectFirst = true)
    {
        auto job = std::make_shared<Job<R>>();
        worker.post([this, job, work, unavailable, connectFirst]() mutable {
            if (g_cancellable_is_cancelled(job->cancellable())) {
                return;
            }
            if (connectFirst && !sessionReady(job->cancellable())) {
                job->finish(std::move(unavailable));
                return;
            }
            job->finish(underSession(work, job->cancellable()));
        });
        const auto timer = clock.scheduleAfter(timeout, InlineExecutor::shared(), [job] { job->expire(); });
        if (auto result = job->wait()) {
            return std::move(*result);
        }
        log().error("[Keychain] The Secret Service did not answer within %ld ms; the call was abandoned",
                    static_cast<long>(timeout.count()));
        return unavailable;
    }

    // A session of the daemon that owns the service's name now: a session belongs to the daemon
    // that opened it, so one opened under a daemon since gone is replaced. False when none can be
    // opened. On the worker.
    bool sessionReady(GCancellable* cancellable)
    {
        const auto owner = service ? currentOwner(service.get(), cancellable) : std::nullopt;
        if (owner && *owner != sessionOwner) {
            log().notice("[Keychain] The Secret Service was started again; a new session is opened");
            service.reset();
        }
        return service || connectLater(cancellable);
    }

    // `work`'s result; asked once more under a new session when the service answered that the
    // session does not exist. On the worker.
    template <typename Work>
    auto underSession(Work& work, GCancellable* cancellable)
    {
        Call call{cancellable};
        auto result = work(service.get(), call);
        if (!call.sessionLost) {
            return result;
        }
        log().notice("[Keychain] The Secret Service no longer knows this session; a new one is opened");
        service.reset();
        if (!connectLater(cancellable)) {
            return result;
        }
        Call again{cancellable};
        return work(service.get(), again);
    }

    // Connects and finds the default collection; on the worker. Sets `service` on success.
    ConnectOutcome connect(GCancellable* cancellable)
    {
        sessionErrorDomain(); // before any answer, so that the service's answers are told apart
        G::Error error;
        G::Object<SecretService> opened(secret_service_open_sync(
            SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, cancellable, G::ErrorSlot(error)));
        if (!opened) {
            return ConnectOutcome{false, error ? error->message : "no service"};
        }
        // A session bus that goes away must not end the application.
        g_dbus_connection_set_exit_on_close(g_dbus_proxy_get_connection(G_DBUS_PROXY(opened.get())), FALSE);
        const G::Object<SecretCollection> collection(secret_collection_for_alias_sync(
            opened.get(), "default", SECRET_COLLECTION_NONE, cancellable, G::ErrorSlot(error)));
        if (!collection) {
            return ConnectOutcome{false, error ? error->message : "it has no default collection"};
        }
        if (secret_collection_get_locked(collection.get())) {
            log().error("[Keychain] The default Secret Service collection is locked: secrets stay unreadable "
                        "until it is unlocked");
        }
        sessionOwner = openingOwner(opened.get());
        service = std::move(opened);
        return ConnectOutcome{true, {}};
    }

    // A keychain opened later connects on each call until it succeeds; the first failure of a
    // streak is logged. On the worker.
    bool connectLater(GCancellable* cancellable)
    {
        const auto outcome = connect(cancellable);
        if (outcome.opened) {
            log().notice("[Keychain] The Secret Service answers now; its items are readable");
            failureReported = false;
        } else if (!failureReported && !g_cancellable_is_cancelled(cancellable)) {
            log().error("[Keychain] The Secret Service is not reachable (%{public}s); its items read as "
                        "unavailable until it answers",
                        outcome.failure);
            failureReported = true;
        }
        return outcome.opened;
    }

    Clock& clock;
    const std::chrono::milliseconds timeout;
    const std::string defaultGroup;
    // Set by a connection on the worker, then read only there; dropped when its daemon is gone.
    G::Object<SecretService> service;
    std::string sessionOwner;     // the daemon that opened `service`'s session; worker only
    bool failureReported = false; // worker only
    // Last, so that it finishes its queued calls before the service goes.
    SerialExecutor worker;
};

SecretServiceKeychain::SecretServiceKeychain(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

SecretServiceKeychain::~SecretServiceKeychain() = default;

SecretServiceKeychain::Opened SecretServiceKeychain::open(const Options& options)
{
    auto impl = std::make_shared<Impl>(options.clock, options.callTimeout, options.defaultAccessGroup);
    auto connect = [impl = impl.get()](SecretService*, Call& call) { return impl->connect(call.cancellable); };
    const auto outcome = impl->bounded(connect, ConnectOutcome{false, "it did not answer in time", true}, false);
    if (!outcome.opened) {
        return Opened{nullptr, outcome.failure, outcome.timedOut};
    }
    return Opened{std::shared_ptr<SecretServiceKeychain>(new SecretServiceKeychain(std::move(impl))), {}, false};
}

std::shared_ptr<SecretServiceKeychain> SecretServiceKeychain::openLater(const Options& options)
{
    return std::shared_ptr<SecretServiceKeychain>(new SecretServiceKeychain(
        std::make_shared<Impl>(options.clock, options.callTimeout, options.defaultAccessGroup)));
}

KeychainStatus SecretServiceKeychain::add(const KeychainItem& item)
{
    auto work = [item, group = impl_->defaultGroup](SecretService* service, Call& call) {
        return addItem(service, item, group, call);
    };
    return impl_->bounded(work, KeychainStatus::notAvailable);
}

KeychainResult SecretServiceKeychain::copyMatching(const KeychainQuery& query)
{
    auto work = [query](SecretService* service, Call& call) { return copyItems(service, query, call); };
    return impl_->bounded(work, KeychainResult{.status = KeychainStatus::notAvailable});
}

KeychainStatus SecretServiceKeychain::update(const KeychainQuery& query, const KeychainUpdate& changes)
{
    auto work = [query, changes](SecretService* service, Call& call) {
        return forEachMatch(service, query, call,
                            [&](const FoundItem& found) { return changeItem(found, changes, call); });
    };
    return impl_->bounded(work, KeychainStatus::notAvailable);
}

KeychainStatus SecretServiceKeychain::deleteItems(const KeychainQuery& query)
{
    auto work = [query](SecretService* service, Call& call) {
        return forEachMatch(service, query, call, [&](const FoundItem& found) {
            G::Error error;
            return secret_item_delete_sync(found.item.get(), call.cancellable, G::ErrorSlot(error))
                       ? KeychainStatus::success
                       : statusOf(error, call);
        });
    };
    return impl_->bounded(work, KeychainStatus::notAvailable);
}

} // namespace platform
