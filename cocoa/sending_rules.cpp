/*
 * Turns a host typed by the user into the address of an upload or of a sharing session, and reads
 * and extends the lists that the input offers. The two address makers do not check the port;
 * TypedPortInRange is the separate, stricter test, so a caller that wants a bad port refused has
 * to ask it as well.
 */
#include "cocoa/sending_rules.h"

#include <cstdint>

#include "cocoa/recent_lists.h"
#include "cocoa/whitespace.h"
#include "core/host_tables.h"
#include "core/string_url_helpers.h"
#include "platform/gui/key_value.h"
#include "platform/prefs/user_defaults.h"

namespace zl {

std::string UploadTargetOfTypedHost(std::string_view host) {
    if (host.find(':') == std::string_view::npos) {
        return std::string(host) + ":2551";
    }
    std::string target;
    std::size_t index = 0;
    for (const std::string_view part : SplitCString(host, ':')) {
        if (index > 0) {
            target += ':';
        }
        // Only the second field is counted up and the rest is copied, so "mac:2550" becomes
        // "mac:2551" and "mac:2550:x" becomes "mac:2551:x".
        if (index == 1) {
            // In 64 bits, so the largest port number a field may hold cannot overflow.
            const std::int64_t port = gui::IntegerValueOf(Value::String(std::string(part)));
            target += std::to_string(port + 1);
        } else {
            target += part;
        }
        ++index;
    }
    return target;
}

std::string SharingAddressOfTypedHost(std::string_view host) {
    if (host.find(':') != std::string_view::npos) {
        return std::string(host);
    }
    return std::string(host) + ":2550";
}

bool TypedPortInRange(std::string_view host, std::int64_t highest) {
    const std::size_t colon = host.find(':');
    if (colon == std::string_view::npos) {
        return true;
    }
    // Without a second colon the inner find gives npos and the length is huge; substr then stops
    // at the end of the text.
    const std::string_view port = host.substr(colon + 1, host.find(':', colon + 1) - colon - 1);
    // "mac:" fails here as an empty port. The limit of five digits also keeps stoll from throwing
    // on an overlong number.
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string_view::npos) {
        return false;
    }
    const std::int64_t number = std::stoll(std::string(port));
    return number >= 1 && number <= highest;
}

bool HoldsNonBlank(std::string_view text) {
    return !TrimWhitespace(text).empty();
}

void RememberConnectEntry(std::string_view key, const std::string& entry) {
    UserDefaults& defaults = UserDefaults::Standard();
    defaults.Set(key, RememberRecent(defaults.Object(key), entry, kRecentEntriesUnlimited));
}

std::vector<FavouriteEntry> FavouriteEntries(bool rendezvous) {
    return gFavourites.With([rendezvous](const FavouriteTable& favourites) {
        // The entries are copies, so they stay usable after the access to the table has ended.
        std::vector<FavouriteEntry> entries;
        for (const auto& [name, favourite] : favourites) {
            if (favourite.rendezvous == rendezvous) {
                entries.push_back({favourite.address, favourite.user, favourite.password, name});
            }
        }
        return entries;
    });
}

}  // namespace zl
