#include "platform/keychain/keychain.h"

#include <libsecret/secret.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace zl {

namespace {

const SecretSchema kInternetSchema = {"com.quarnel.Zephlow.InternetPassword",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"protocol", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"port", SECRET_SCHEMA_ATTRIBUTE_INTEGER},
                                          {"path", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"scheme", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};

const SecretSchema kGenericSchema = {"com.quarnel.Zephlow.GenericPassword",
                                     SECRET_SCHEMA_NONE,
                                     {
                                         {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     },
                                     0,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr};

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

Attributes NewAttributes() {
    return Attributes(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
}

void Put(GHashTable* table, const char* name, std::string_view value) {
    g_hash_table_insert(table, g_strdup(name), g_strndup(value.data(), value.size()));
}

// Every attribute for storing; only the given ones for searching.
Attributes InternetAttributes(const InternetPasswordAttributes& item, bool forSearch) {
    Attributes table = NewAttributes();
    auto put = [&](const char* name, const std::string& value) {
        if (!forSearch || !value.empty()) {
            Put(table.get(), name, value);
        }
    };
    put("server", item.server);
    put("protocol", item.protocol ? FourCCToString(item.protocol) : std::string());
    put("account", item.account);
    put("port", item.port || !forSearch ? std::to_string(item.port) : std::string());
    put("path", item.path);
    put("scheme", item.scheme);
    return table;
}

Attributes GenericAttributes(std::string_view service, std::string_view account) {
    Attributes table = NewAttributes();
    Put(table.get(), "service", service);
    Put(table.get(), "account", account);
    return table;
}

template <typename T>
struct ObjectUnref {
    void operator()(T* object) const { g_object_unref(object); }
};
template <typename T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref<T>>;

// How long a call that may not ask the user waits for the keyring, and how long the calls fail
// at once after a keyring kept silent that long.
constexpr std::chrono::seconds kAnswerTimeout{4};
constexpr std::chrono::seconds kSilenceBackOff{30};

thread_local KeychainInteraction* tInteraction = nullptr;

// Steady-clock time (in its own ticks) before which the calls that may not ask fail at once.
std::atomic<std::chrono::steady_clock::rep> gSilentUntil{0};

bool Interactive() {
    return tInteraction != nullptr;
}

bool KeyringKeptSilent() {
    return !Interactive() &&
           std::chrono::steady_clock::now().time_since_epoch().count() < gSilentUntil.load();
}

// The manner of one call: its cancellable, cancelled when a call that may not ask the user
// waits for the keyring longer than kAnswerTimeout, and a main context of its own, as the
// library's own calls have: a bus connection made inside it never signals the thread's loop
// (whose "closed" would end the process when the bus goes).
class Call {
  public:
    Call() : context_(g_main_context_new()), cancellable_(g_cancellable_new()) {
        g_main_context_push_thread_default(context_.get());
        if (!Interactive()) {
            watchdog_ = std::jthread([this](std::stop_token stop) { Watch(stop); });
        }
    }
    ~Call() {
        watchdog_ = {};
        g_main_context_pop_thread_default(context_.get());
        if (timedOut_) {
            gSilentUntil =
                (std::chrono::steady_clock::now() + kSilenceBackOff).time_since_epoch().count();
        }
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    GCancellable* Cancellable() const { return cancellable_.get(); }

  private:
    void Watch(std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        wake.wait_for(lock, stop, kAnswerTimeout, [] { return false; });
        if (!stop.stop_requested()) {
            timedOut_ = true;
            g_cancellable_cancel(cancellable_.get());
        }
    }

    struct ContextUnref {
        void operator()(GMainContext* context) const { g_main_context_unref(context); }
    };
    std::unique_ptr<GMainContext, ContextUnref> context_;
    ObjectPtr<GCancellable> cancellable_;
    std::atomic<bool> timedOut_{false};
    std::jthread watchdog_;
};

OSStatus StatusFromError(const GError* error) {
    if (!error) {
        return noErr;
    }
    if (error->domain == SECRET_ERROR) {
        switch (error->code) {
            case SECRET_ERROR_IS_LOCKED:
                return errSecInteractionNotAllowed;
            case SECRET_ERROR_NO_SUCH_OBJECT:
                return errSecItemNotFound;
            case SECRET_ERROR_ALREADY_EXISTS:
                return errSecDuplicateItem;
            default:
                break;
        }
    }
    // No bus, no service, a refused call: the store cannot be reached.
    return errSecNotAvailable;
}

// True once the provider answered; its connection is then kept by the library.
std::atomic<bool> gProviderAnswered{false};

// A provider that answered before and now cannot be reached has gone (restarted, say): the
// connection the library keeps belongs to it, so the next call makes a new one.
OSStatus Reconnecting(OSStatus status) {
    if (status == errSecNotAvailable) {
        if (gProviderAnswered.exchange(false)) {
            secret_service_disconnect();
        }
    } else if (status != paramErr) {
        gProviderAnswered = true;
    }
    if (tInteraction) {
        tInteraction->Note(status);
    }
    return status;
}

// Runs one call, unless a silent keyring makes it fail at once. A provider that went and came
// back (restarted, say) is reached again at once.
template <typename Body>
OSStatus Run(Body body) {
    if (KeyringKeptSilent()) {
        return Reconnecting(errSecNotAvailable);
    }
    const bool answeredBefore = gProviderAnswered;
    const OSStatus status = Reconnecting(body());
    if (status == errSecNotAvailable && answeredBefore && !KeyringKeptSilent()) {
        return Reconnecting(body());
    }
    return status;
}

// The keyring's default collection, where our items live: none when there is none, or when the
// status says why it could not be had.
struct DefaultCollection {
    OSStatus status = noErr;
    ObjectPtr<SecretService> service;
    ObjectPtr<SecretCollection> collection;
};

DefaultCollection FindDefaultCollection(const Call& call) {
    DefaultCollection found;
    GError* raw = nullptr;
    found.service.reset(secret_service_get_sync(SECRET_SERVICE_NONE, call.Cancellable(), &raw));
    ErrorPtr error(raw);
    if (!found.service) {
        found.status = error ? StatusFromError(error.get()) : errSecNotAvailable;
        return found;
    }
    found.collection.reset(secret_collection_for_alias_sync(
        found.service.get(), "default", SECRET_COLLECTION_NONE, call.Cancellable(), &raw));
    error.reset(raw);
    found.status = error ? StatusFromError(error.get()) : noErr;
    return found;
}

// Whether the default collection is open to a call: noErr when it is unlocked, or when there
// is none and `absent` says so too. A locked one is unlocked only where the user may be asked
// (the keyring's own prompt); a locked keyring hides even which items it holds.
OSStatus DefaultCollectionOpen(const Call& call, OSStatus absent) {
    const DefaultCollection found = FindDefaultCollection(call);
    if (found.status != noErr) {
        return found.status;
    }
    if (!found.collection) {
        return absent;
    }
    if (!secret_collection_get_locked(found.collection.get())) {
        return noErr;
    }
    if (!Interactive()) {
        return errSecInteractionNotAllowed;
    }
    GList one{found.collection.get(), nullptr, nullptr};
    GError* raw = nullptr;
    const gint unlocked =
        secret_service_unlock_sync(found.service.get(), &one, call.Cancellable(), nullptr, &raw);
    ErrorPtr error(raw);
    if (error) {
        return StatusFromError(error.get());
    }
    return unlocked > 0 ? noErr : errSecAuthFailed;  // the user said no
}

OSStatus Store(const SecretSchema& schema, GHashTable* attributes, const std::string& label,
               std::string_view password) {
    // The password may hold any bytes but NUL ends it for the store; refuse rather than cut.
    if (password.find('\0') != std::string_view::npos) {
        return paramErr;
    }
    const Call call;
    // Only where the user may be asked does the store make the first keyring, with its prompt.
    const OSStatus open =
        DefaultCollectionOpen(call, Interactive() ? noErr : errSecNoDefaultKeychain);
    if (open != noErr) {
        return open;
    }
    const std::string secret(password);
    GError* raw = nullptr;
    secret_password_storev_sync(&schema, attributes, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                secret.c_str(), call.Cancellable(), &raw);
    ErrorPtr error(raw);
    return StatusFromError(error.get());
}

std::string AttributeOf(GHashTable* table, const char* name) {
    const auto* value = static_cast<const char*>(g_hash_table_lookup(table, name));
    return value ? value : "";
}

// The first item matching, with its attributes and password.
OSStatus Search(const SecretSchema& schema, GHashTable* query, Attributes* attributes,
                std::string* password) {
    const Call call;
    if (const OSStatus open = DefaultCollectionOpen(call, noErr); open != noErr) {
        return open;
    }
    GError* raw = nullptr;
    GList* items = secret_password_searchv_sync(&schema, query, SECRET_SEARCH_LOAD_SECRETS,
                                                call.Cancellable(), &raw);
    ErrorPtr error(raw);
    if (error) {
        g_list_free_full(items, g_object_unref);
        return StatusFromError(error.get());
    }
    if (!items) {
        return errSecItemNotFound;
    }
    auto* item = static_cast<SecretRetrievable*>(items->data);
    OSStatus status = noErr;
    if (attributes) {
        attributes->reset(secret_retrievable_get_attributes(item));
    }
    if (password) {
        GError* retrieveRaw = nullptr;
        SecretValue* value =
            secret_retrievable_retrieve_secret_sync(item, call.Cancellable(), &retrieveRaw);
        ErrorPtr retrieveError(retrieveRaw);
        const char* text = value ? secret_value_get_text(value) : nullptr;
        if (text) {
            password->assign(text);
        } else {
            status = retrieveError ? StatusFromError(retrieveError.get()) : errSecAuthFailed;
        }
        if (value) {
            secret_value_unref(value);
        }
    }
    g_list_free_full(items, g_object_unref);
    return status;
}

OSStatus Clear(const SecretSchema& schema, GHashTable* query) {
    const Call call;
    if (const OSStatus open = DefaultCollectionOpen(call, noErr); open != noErr) {
        return open;
    }
    GError* raw = nullptr;
    const gboolean removed = secret_password_clearv_sync(&schema, query, call.Cancellable(), &raw);
    ErrorPtr error(raw);
    if (error) {
        return StatusFromError(error.get());
    }
    return removed ? noErr : errSecItemNotFound;
}

}  // namespace

bool IsKeychainUnusable(OSStatus status) {
    return status == errSecNotAvailable || status == errSecInteractionNotAllowed ||
           status == errSecNoDefaultKeychain || status == errSecAuthFailed;
}

KeychainInteraction::KeychainInteraction() : outer_(tInteraction) {
    tInteraction = this;
}

KeychainInteraction::~KeychainInteraction() {
    tInteraction = outer_;
}

void KeychainInteraction::Note(OSStatus status) {
    if (failure_ == noErr && IsKeychainUnusable(status)) {
        failure_ = status;
    }
    if (outer_) {
        outer_->Note(status);
    }
}

OSStatus AddInternetPassword(const InternetPasswordAttributes& item, std::string_view password) {
    if (item.server.empty()) {
        return paramErr;
    }
    Attributes attributes = InternetAttributes(item, false);
    const std::string label = item.account.empty() ? item.server : item.account + "@" + item.server;
    return Run([&] { return Store(kInternetSchema, attributes.get(), label, password); });
}

OSStatus FindInternetPassword(const InternetPasswordAttributes& query,
                              InternetPasswordAttributes* found, std::string* password) {
    Attributes search = InternetAttributes(query, true);
    Attributes attributes;
    const OSStatus status =
        Run([&] { return Search(kInternetSchema, search.get(), &attributes, password); });
    if (status == noErr && found && attributes) {
        found->server = AttributeOf(attributes.get(), "server");
        FourCharCode protocol = 0;
        found->protocol =
            ParseFourCC(AttributeOf(attributes.get(), "protocol"), protocol) ? protocol : 0;
        found->account = AttributeOf(attributes.get(), "account");
        found->port = static_cast<std::uint16_t>(
            std::strtoul(AttributeOf(attributes.get(), "port").c_str(), nullptr, 10));
        found->path = AttributeOf(attributes.get(), "path");
        found->scheme = AttributeOf(attributes.get(), "scheme");
    }
    return status;
}

OSStatus DeleteInternetPassword(const InternetPasswordAttributes& query) {
    Attributes search = InternetAttributes(query, true);
    return Run([&] { return Clear(kInternetSchema, search.get()); });
}

OSStatus AddGenericPassword(std::string_view service, std::string_view account,
                            std::string_view password) {
    Attributes attributes = GenericAttributes(service, account);
    return Run(
        [&] { return Store(kGenericSchema, attributes.get(), std::string(service), password); });
}

OSStatus FindGenericPassword(std::string_view service, std::string_view account,
                             std::string* password) {
    Attributes search = GenericAttributes(service, account);
    return Run([&] { return Search(kGenericSchema, search.get(), nullptr, password); });
}

OSStatus DeleteGenericPassword(std::string_view service, std::string_view account) {
    Attributes search = GenericAttributes(service, account);
    return Run([&] { return Clear(kGenericSchema, search.get()); });
}

}  // namespace zl
