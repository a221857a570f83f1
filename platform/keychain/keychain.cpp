#include "platform/keychain/keychain.h"

#include <libsecret/secret.h>
#include <atomic>
#include <memory>
#include <string>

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

OSStatus Store(const SecretSchema& schema, GHashTable* attributes, const std::string& label,
               std::string_view password) {
    // The password may hold any bytes but NUL ends it for the store; refuse rather than cut.
    if (password.find('\0') != std::string_view::npos) {
        return paramErr;
    }
    const std::string secret(password);
    GError* raw = nullptr;
    secret_password_storev_sync(&schema, attributes, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                secret.c_str(), nullptr, &raw);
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
    GError* raw = nullptr;
    GList* items = secret_password_searchv_sync(
        &schema, query,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        &raw);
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
        SecretValue* value = secret_retrievable_retrieve_secret_sync(item, nullptr, &retrieveRaw);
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
    GError* raw = nullptr;
    const gboolean removed = secret_password_clearv_sync(&schema, query, nullptr, &raw);
    ErrorPtr error(raw);
    if (error) {
        return StatusFromError(error.get());
    }
    return removed ? noErr : errSecItemNotFound;
}

}  // namespace

OSStatus AddInternetPassword(const InternetPasswordAttributes& item, std::string_view password) {
    if (item.server.empty()) {
        return paramErr;
    }
    Attributes attributes = InternetAttributes(item, false);
    const std::string label = item.account.empty() ? item.server : item.account + "@" + item.server;
    return Reconnecting(Store(kInternetSchema, attributes.get(), label, password));
}

OSStatus FindInternetPassword(const InternetPasswordAttributes& query,
                              InternetPasswordAttributes* found, std::string* password) {
    Attributes search = InternetAttributes(query, true);
    Attributes attributes;
    const OSStatus status =
        Reconnecting(Search(kInternetSchema, search.get(), &attributes, password));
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
    return Reconnecting(Clear(kInternetSchema, search.get()));
}

OSStatus AddGenericPassword(std::string_view service, std::string_view account,
                            std::string_view password) {
    Attributes attributes = GenericAttributes(service, account);
    return Reconnecting(Store(kGenericSchema, attributes.get(), std::string(service), password));
}

OSStatus FindGenericPassword(std::string_view service, std::string_view account,
                             std::string* password) {
    Attributes search = GenericAttributes(service, account);
    return Reconnecting(Search(kGenericSchema, search.get(), nullptr, password));
}

OSStatus DeleteGenericPassword(std::string_view service, std::string_view account) {
    Attributes search = GenericAttributes(service, account);
    return Reconnecting(Clear(kGenericSchema, search.get()));
}

}  // namespace zl
