#include "platform/keychain/keychain.h"

#include <libsecret/secret.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/runtime/main_thread.h"
#include "platform/runtime/task.h"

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
// On the keyring thread: whether the call it runs may ask the user.
thread_local bool tCallMayAsk = false;

// Steady-clock time (in its own ticks) before which the calls that may not ask fail at once.
std::atomic<std::chrono::steady_clock::rep> gSilentUntil{0};

bool Interactive() {
    return tCallMayAsk;
}

bool KeyringKeptSilent() {
    return !Interactive() &&
           std::chrono::steady_clock::now().time_since_epoch().count() < gSilentUntil.load();
}

// The manner of one call: its cancellable, cancelled when the call waits for the keyring longer
// than kAnswerTimeout before it may wait for the user, and a main context of its own, as the
// library's own calls have: a bus connection made inside it never signals the thread's loop
// (whose "closed" would end the process when the bus goes).
class Call {
  public:
    Call() : context_(g_main_context_new()), cancellable_(g_cancellable_new()) {
        g_main_context_push_thread_default(context_.get());
        watchdog_ = std::jthread([this](std::stop_token stop) { Watch(stop); });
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
    // From here on the keyring may ask the user, who takes the time they need.
    void AwaitUser() { watchdog_ = {}; }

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
OSStatus DefaultCollectionOpen(Call& call, OSStatus absent) {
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
    call.AwaitUser();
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
    Call call;
    // Only where the user may be asked does the store make the first keyring, with its prompt.
    const OSStatus open = DefaultCollectionOpen(call, errSecNoDefaultKeychain);
    const bool makesKeyring = open == errSecNoDefaultKeychain && Interactive();
    if (open != noErr && !makesKeyring) {
        return open;
    }
    if (makesKeyring) {
        call.AwaitUser();
    }
    const std::string secret(password);
    GError* raw = nullptr;
    const gboolean stored =
        secret_password_storev_sync(&schema, attributes, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                    secret.c_str(), call.Cancellable(), &raw);
    ErrorPtr error(raw);
    if (stored && !error) {
        return noErr;
    }
    if (makesKeyring) {
        // A keyring the user declined to make fails the store with some error of the library's
        // (an unknown object, say), which is no sign of a keyring gone.
        const DefaultCollection after = FindDefaultCollection(call);
        if (after.status != noErr) {
            return after.status;
        }
        if (!after.collection) {
            return errSecAuthFailed;
        }
    }
    return error ? StatusFromError(error.get()) : errSecAuthFailed;
}

std::string AttributeOf(GHashTable* table, const char* name) {
    const auto* value = static_cast<const char*>(g_hash_table_lookup(table, name));
    return value ? value : "";
}

// The first item matching, with its attributes and password.
OSStatus Search(const SecretSchema& schema, GHashTable* query, Attributes* attributes,
                std::string* password) {
    Call call;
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
    Call call;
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

// What a call is to the keyring thread: a look-up that nobody waits for any more is dropped,
// a change is always made, in order.
// A store keeps a password the user gave and a removal takes one away: what the interaction
// reports is about these two.
enum class CallKind { kLookUp, kRemoval, kStore };

KeychainChange ChangeOf(CallKind kind) {
    return kind == CallKind::kRemoval ? KeychainChange::kRemoval : KeychainChange::kStore;
}

// What the user is told of: a password not kept, or one left in a locked keyring.
bool IsRefusal(KeychainChange change, OSStatus status) {
    return change == KeychainChange::kRemoval ? IsKeychainLocked(status)
                                              : IsKeychainUnusable(status);
}

// How long a caller that may be asked waits before the answer is left to come later, and how
// long any other caller waits for its turn and its call (which gives up by itself after
// kAnswerTimeout).
constexpr std::chrono::milliseconds kAskingWait{1500};
constexpr std::chrono::milliseconds kCallWait = kAnswerTimeout + std::chrono::seconds(1);

struct Job {
    std::function<OSStatus()> body;
    CallKind kind = CallKind::kLookUp;
    bool mayAsk = false;
    KeychainInteraction::LateAnswer lateAnswer{};
    std::shared_ptr<std::atomic<bool>> askedInVain{};
    // Under the worker's mutex.
    bool done = false;
    bool abandoned = false;  // its caller stopped waiting
    OSStatus status = noErr;
};

// The one thread that talks to the keyring. It is never stopped: a prompt it waits on ends with
// the process.
class KeyringWorker {
  public:
    static KeyringWorker& Shared() {
        static KeyringWorker* const worker = new KeyringWorker;  // lives as long as its thread
        return *worker;
    }

    OSStatus Perform(CallKind kind, std::function<OSStatus()> body) {
        auto job = std::make_shared<Job>();
        job->body = std::move(body);
        job->kind = kind;
        job->mayAsk = tInteraction != nullptr;
        if (job->mayAsk) {
            if (kind != CallKind::kLookUp) {
                job->lateAnswer = tInteraction->Late();
            }
            job->askedInVain = tInteraction->AskedInVain();
        }
        std::unique_lock lock(mutex_);
        if (!started_) {
            started_ = Task::StartDetached("keyring", 0, [this] { Loop(); }) == noErr;
            if (!started_) {
                return errSecNotAvailable;
            }
        }
        const bool userAsked = UserIsAskedLocked();
        if (userAsked && kind == CallKind::kLookUp) {
            return errSecInteractionRequired;
        }
        jobs_.push_back(job);
        wake_.notify_all();
        if (!userAsked) {
            // A call behind one that starts waiting for the user stops waiting too.
            finished_.wait_for(lock, job->mayAsk ? kAskingWait : kCallWait,
                               [&] { return job->done || UserIsAskedLocked(job.get()); });
            if (job->done) {
                return job->status;
            }
        }
        const bool behindTheUser = job->mayAsk || UserIsAskedLocked(job.get());
        job->abandoned = true;
        if (job->mayAsk) {
            finished_.notify_all();
        }
        return behindTheUser ? errSecInteractionRequired : errSecNotAvailable;
    }

  private:
    KeyringWorker() = default;

    // Whether a call ahead of `job` (of every queued one without it) waits for the user's
    // answer to the keyring's question.
    bool UserIsAskedLocked(const Job* job = nullptr) const {
        const auto end = std::find_if(jobs_.begin(), jobs_.end(),
                                      [&](const auto& queued) { return queued.get() == job; });
        return std::any_of(jobs_.begin(), end,
                           [](const auto& queued) { return queued->mayAsk && queued->abandoned; });
    }

    void Loop() {
        for (;;) {
            std::shared_ptr<Job> job;
            bool dropped = false;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return !jobs_.empty(); });
                job = jobs_.front();
                dropped = job->abandoned && job->kind == CallKind::kLookUp;
            }
            // Once the keyring failed although it could ask (the user said no, say), the other
            // calls of the same window do not ask again.
            tCallMayAsk = job->mayAsk && !job->askedInVain->load();
            const OSStatus status = dropped ? errSecNotAvailable : job->body();
            if (tCallMayAsk && IsKeychainUnusable(status)) {
                job->askedInVain->store(true);
            }
            tCallMayAsk = false;
            job->body = {};  // the password it holds goes now
            bool late = false;
            {
                const std::lock_guard lock(mutex_);
                job->done = true;
                job->status = status;
                late = job->abandoned && !dropped;
                jobs_.pop_front();
            }
            finished_.notify_all();
            if (late && job->lateAnswer && IsRefusal(ChangeOf(job->kind), status)) {
                PostToMainThread([answer = job->lateAnswer, change = ChangeOf(job->kind), status] {
                    answer(change, status);
                });
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    std::deque<std::shared_ptr<Job>> jobs_;  // the front one runs
    bool started_ = false;
};

// Runs the call on the keyring thread and tells this thread's interaction how a store went.
OSStatus Perform(CallKind kind, std::function<OSStatus()> body) {
    const OSStatus status = KeyringWorker::Shared().Perform(kind, std::move(body));
    if (tInteraction && kind != CallKind::kLookUp) {
        tInteraction->Note(ChangeOf(kind), status);
    }
    return status;
}

}  // namespace

bool IsKeychainLocked(OSStatus status) {
    return status == errSecInteractionNotAllowed || status == errSecAuthFailed;
}

bool IsKeychainUnusable(OSStatus status) {
    return status == errSecNotAvailable || status == errSecInteractionNotAllowed ||
           status == errSecNoDefaultKeychain || status == errSecAuthFailed;
}

KeychainInteraction::KeychainInteraction(LateAnswer lateAnswer)
    : outer_(tInteraction),
      lateAnswer_(std::move(lateAnswer)),
      askedInVain_(std::make_shared<std::atomic<bool>>(false)) {
    tInteraction = this;
}

KeychainInteraction::~KeychainInteraction() {
    tInteraction = outer_;
}

void KeychainInteraction::Note(KeychainChange change, OSStatus status) {
    OSStatus& first = change == KeychainChange::kRemoval ? removalFailure_ : failure_;
    if (first == noErr && IsRefusal(change, status)) {
        first = status;
    }
    if (outer_) {
        outer_->Note(change, status);
    }
}

OSStatus AddInternetPassword(const InternetPasswordAttributes& item, std::string_view password) {
    if (item.server.empty()) {
        return paramErr;
    }
    return Perform(CallKind::kStore, [item, secret = std::string(password)] {
        Attributes attributes = InternetAttributes(item, false);
        const std::string label =
            item.account.empty() ? item.server : item.account + "@" + item.server;
        return Run([&] { return Store(kInternetSchema, attributes.get(), label, secret); });
    });
}

OSStatus FindInternetPassword(const InternetPasswordAttributes& query,
                              InternetPasswordAttributes* found, std::string* password) {
    struct Answer {
        Attributes attributes;
        std::string password;
    };
    auto answer = std::make_shared<Answer>();
    const bool wantsPassword = password != nullptr;
    const OSStatus status = Perform(CallKind::kLookUp, [query, answer, wantsPassword] {
        Attributes search = InternetAttributes(query, true);
        return Run([&] {
            return Search(kInternetSchema, search.get(), &answer->attributes,
                          wantsPassword ? &answer->password : nullptr);
        });
    });
    if (status != noErr) {
        return status;
    }
    if (password) {
        *password = std::move(answer->password);
    }
    if (found && answer->attributes) {
        GHashTable* attributes = answer->attributes.get();
        found->server = AttributeOf(attributes, "server");
        FourCharCode protocol = 0;
        found->protocol = ParseFourCC(AttributeOf(attributes, "protocol"), protocol) ? protocol : 0;
        found->account = AttributeOf(attributes, "account");
        found->port = static_cast<std::uint16_t>(
            std::strtoul(AttributeOf(attributes, "port").c_str(), nullptr, 10));
        found->path = AttributeOf(attributes, "path");
        found->scheme = AttributeOf(attributes, "scheme");
    }
    return status;
}

OSStatus DeleteInternetPassword(const InternetPasswordAttributes& query) {
    return Perform(CallKind::kRemoval, [query] {
        Attributes search = InternetAttributes(query, true);
        return Run([&] { return Clear(kInternetSchema, search.get()); });
    });
}

OSStatus AddGenericPassword(std::string_view service, std::string_view account,
                            std::string_view password) {
    return Perform(
        CallKind::kStore, [service = std::string(service), account = std::string(account),
                           secret = std::string(password)] {
            Attributes attributes = GenericAttributes(service, account);
            return Run([&] { return Store(kGenericSchema, attributes.get(), service, secret); });
        });
}

OSStatus FindGenericPassword(std::string_view service, std::string_view account,
                             std::string* password) {
    auto answer = std::make_shared<std::string>();
    const bool wantsPassword = password != nullptr;
    const OSStatus status = Perform(
        CallKind::kLookUp,
        [service = std::string(service), account = std::string(account), answer, wantsPassword] {
            Attributes search = GenericAttributes(service, account);
            return Run([&] {
                return Search(kGenericSchema, search.get(), nullptr,
                              wantsPassword ? answer.get() : nullptr);
            });
        });
    if (status == noErr && password) {
        *password = std::move(*answer);
    }
    return status;
}

OSStatus DeleteGenericPassword(std::string_view service, std::string_view account) {
    return Perform(CallKind::kRemoval,
                   [service = std::string(service), account = std::string(account)] {
                       Attributes search = GenericAttributes(service, account);
                       return Run([&] { return Clear(kGenericSchema, search.get()); });
                   });
}

}  // namespace zl
