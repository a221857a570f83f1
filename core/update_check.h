#pragma once

// The update check's choices, without the fetch or the windows: where the version file lies
// and what its text means.

#include <string>
#include <string_view>

namespace zl {

// The maker's server when the setting "update host" ("host" or "host:port") is absent or empty.
// ZL_UPDATE_HOST stands in for it there, so that a test sandbox never reaches outside.
inline constexpr const char* kDefaultUpdateHost = "zephlow.example.org";
inline constexpr const char* kUpdateHostVariable = "ZL_UPDATE_HOST";
inline constexpr const char* kVersionFilePath = "/files/zl2latest.txt?junk";
// Where the notice window's OK button leads.
inline constexpr const char* kMakerDownloadPage = "https://zephlow.example.org/download/";

// The setting "update host" when set, else ZL_UPDATE_HOST, else the maker's server.
std::string UpdateHost();
// "http://<update host>/files/zl2latest.txt?junk".
std::string VersionFileURL();

enum class UpdateOutcome {
    kCorrupt,  // the alert "Could not retrieve version Data. Corrupt data", whoever asked
    kNewer,    // the notice window with the version text
    kLatest,   // the alert "You are using the latest version of Zephlow"
    kNothing,  // an automatic check that found nothing newer
};

struct UpdateDecision {
    UpdateOutcome outcome = UpdateOutcome::kNothing;
    std::string versionText;  // at most 63 bytes
};

// Reads "<TextVersion>" and "<NumVersion>" (exact byte strings; the number's decimal digits up
// to the first other character, 0 without any) and compares the number with the build number.
UpdateDecision DecideUpdate(std::string_view versionFile, bool automatic);

}  // namespace zl
