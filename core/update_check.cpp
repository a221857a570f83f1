/*
 * Works out where the version file lies and what a fetched copy of it means for this build. The
 * host feeds the URL, while the decision works on text handed in by the caller, so the two halves
 * share no state. The decision pulls two tagged fields out of the text and compares the numeric
 * one with the build number.
 */
#include "core/update_check.h"

#include <cstdint>
#include <cstdlib>
#include <optional>

#include "core/version.h"
#include "platform/prefs/preferences.h"

namespace zl {

namespace {

constexpr std::size_t kVersionTextBytes = 63;
constexpr std::size_t kVersionNumberBytes = 31;

// The bytes between the tag pair, cut to `longest`; none when either tag is missing.
std::optional<std::string> Between(std::string_view data, std::string_view open,
                                   std::string_view close, std::size_t longest) {
    const std::size_t start = data.find(open);
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t from = start + open.size();
    // The search starts after the opening tag, so a stray closing tag before it is passed over.
    const std::size_t end = data.find(close, from);
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(data.substr(from, std::min(end - from, longest)));
}

// Capping after every digit keeps the next multiplication far below the 64-bit limit, however long
// the text. "3012b4" gives 3012, and "v3012" gives 0.
std::uint64_t LeadingDecimal(std::string_view text) {
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        value =
            std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(c - '0'), UINT32_MAX);
    }
    return value;
}

}  // namespace

std::string UpdateHost() {
    const Value stored = Preferences().Copy("update host");
    // A stored value of another type than string counts as absent.
    if (const std::string* host = stored.AsString(); host && !host->empty()) {
        return *host;
    }
    if (const char* host = std::getenv(kUpdateHostVariable); host && *host) {
        return host;
    }
    return kDefaultUpdateHost;
}

std::string VersionFileURL() {
    return "http://" + UpdateHost() + kVersionFilePath;
}

UpdateDecision DecideUpdate(std::string_view versionFile, bool automatic) {
    const auto text = Between(versionFile, "<TextVersion>", "</TextVersion>", kVersionTextBytes);
    const auto number = Between(versionFile, "<NumVersion>", "</NumVersion>", kVersionNumberBytes);
    // One missing field spoils the whole file, for automatic checks too.
    if (!text || !number) {
        return {UpdateOutcome::kCorrupt, {}};
    }
    // Strictly greater: with build 3011, 3012 is newer but 3011 is not.
    if (LeadingDecimal(*number) > static_cast<std::uint64_t>(kBuildNumber)) {
        return {UpdateOutcome::kNewer, *text};
    }
    return {automatic ? UpdateOutcome::kNothing : UpdateOutcome::kLatest, *text};
}

}  // namespace zl
