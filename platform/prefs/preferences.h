#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/result_codes.h"
#include "platform/values/value.h"

namespace zl {

// The application's preference domain (its bundle identifier).
inline constexpr const char* kApplicationDomain = "com.quarnel.Zephlow";

// The folder of the "any user, this host" scope; overridable for tests and packagers.
inline constexpr const char* kSystemPreferencesFolderVariable = "ZL_SYSTEM_PREFERENCES_DIR";
inline constexpr const char* kDefaultSystemPreferencesFolder = "/var/lib/zephlow";

enum class PreferenceScope {
    CurrentUserAnyHost,  // <Preferences folder>/<domain>.plist
    AnyUserCurrentHost,  // <system folder>/<domain>.plist, or the per-user ByHost file when
                         // the system folder cannot be written
};

// One preference domain in one scope: an XML property list, read lazily and cached. Changes are
// buffered until `Synchronize`, which, under an advisory lock shared with every other process
// using the domain, re-reads the file, applies only the keys changed here, and replaces the file
// atomically. So another process's keys are never lost and its writes are seen after a sync.
// Safe to read from any thread.
class PreferenceDomain {
  public:
    PreferenceDomain(std::string domain, PreferenceScope scope);
    PreferenceDomain(const PreferenceDomain&) = delete;
    PreferenceDomain& operator=(const PreferenceDomain&) = delete;

    // The value, none when absent: a pending change first, else the stored value.
    Value Copy(std::string_view key) const;
    // Every stored key with pending changes applied.
    Dictionary CopyAll() const;
    // Buffers a change; a none value removes the key.
    void Set(std::string_view key, Value value);
    // Sets every entry of `values` and removes every key of `removals`, in one change.
    void SetMultiple(const Dictionary& values, const std::vector<std::string>& removals = {});
    // Writes the pending changes and picks up what other processes wrote.
    OSStatus Synchronize();
    bool HasPendingChanges() const;

    // The file this domain is read from and written to.
    std::filesystem::path File() const;
    const std::string& Name() const { return domain_; }
    PreferenceScope Scope() const { return scope_; }

  private:
    void LoadIfNeeded() const;
    Dictionary ReadStored(const std::filesystem::path& file) const;

    const std::string domain_;
    const PreferenceScope scope_;
    mutable std::mutex mutex_;
    mutable bool loaded_ = false;
    mutable Dictionary stored_;
    std::map<std::string, Value, std::less<>> pending_;  // none = removal
};

// The process-wide domain object for (domain, scope), made on first use.
PreferenceDomain& Preferences(PreferenceScope scope = PreferenceScope::CurrentUserAnyHost,
                              std::string_view domain = kApplicationDomain);

}  // namespace zl
