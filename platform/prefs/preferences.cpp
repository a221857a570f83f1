/*
 * Keeps preferences as property-list files with buffered changes. Set and SetMultiple only touch
 * pending_; Copy and CopyAll lay pending_ over stored_, the cached file content; Synchronize
 * merges pending_ into a fresh read of the file and writes the result. mutex_ guards both maps
 * within the process, and a lock file orders Synchronize calls between processes. Preferences
 * hands out one shared object for each scope and domain.
 */
#include "platform/prefs/preferences.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <list>

#include "platform/files/atomic_file.h"
#include "platform/files/standard_folders.h"
#include "platform/values/property_list.h"

namespace zl {
namespace fs = std::filesystem;

namespace {

fs::path SystemPreferencesFolder() {
    const char* folder = std::getenv(kSystemPreferencesFolderVariable);
    // Only an absolute path is taken from the environment; a relative one would depend on the
    // current directory.
    return (folder && folder[0] == '/') ? fs::path(folder)
                                        : fs::path(kDefaultSystemPreferencesFolder);
}

std::string HostName() {
    char name[256] = {};
    // The buffer is zeroed and its last byte is withheld from gethostname, so even a truncated
    // name stays terminated.
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return "localhost";
    }
    return name;
}

bool FolderWritable(const fs::path& folder) {
    // The folder is created if need be before the test, so merely asking for a path can create it.
    return EnsureFolder(folder) == noErr && ::access(folder.c_str(), W_OK) == 0;
}

// An exclusive advisory lock on "<file>.lock": the file itself is replaced by rename, so it
// cannot carry the lock.
class DomainLock {
  public:
    explicit DomainLock(const fs::path& file) {
        const fs::path lock = file.string() + ".lock";
        fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            status_ = OSStatusFromErrno(errno);
            return;
        }
        // flock blocks until the other holder lets go; a signal can interrupt the wait, which is
        // then resumed.
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                status_ = OSStatusFromErrno(errno);
                return;
            }
        }
    }
    // Closing the descriptor releases the lock. The lock file itself stays, so that later
    // processes lock the same file.
    ~DomainLock() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // A copy would close the same descriptor a second time.
    DomainLock(const DomainLock&) = delete;
    DomainLock& operator=(const DomainLock&) = delete;
    OSStatus Status() const { return status_; }

  private:
    int fd_ = -1;
    OSStatus status_ = noErr;
};

}  // namespace

PreferenceDomain::PreferenceDomain(std::string domain, PreferenceScope scope)
    : domain_(std::move(domain)), scope_(scope) {}

fs::path PreferenceDomain::File() const {
    if (scope_ == PreferenceScope::CurrentUserAnyHost) {
        return StandardFolder(StandardFolderKind::Preferences) / (domain_ + ".plist");
    }
    const fs::path system = SystemPreferencesFolder();
    // The choice is made anew on each call, so it follows a change in the folder's permissions.
    // For domain "d" on host "h" the fallback is "ByHost/d.h.plist".
    if (FolderWritable(system)) {
        return system / (domain_ + ".plist");
    }
    return StandardFolder(StandardFolderKind::Preferences) / "ByHost" /
           (domain_ + "." + HostName() + ".plist");
}

Dictionary PreferenceDomain::ReadStored(const fs::path& file) const {
    Value root;
    fs::path source = file;
    std::error_code ec;
    if (scope_ == PreferenceScope::AnyUserCurrentHost && !fs::exists(file, ec)) {
        // Until this user stores a value of their own, the machine-wide file answers.
        source = SystemPreferencesFolder() / (domain_ + ".plist");
    }
    const OSStatus status = ReadPropertyListFile(source, root);
    if (status == kCFPropertyListReadCorruptError) {
        // Keep the damaged file for inspection; the domain starts again empty.
        fs::rename(source, source.string() + ".damaged", ec);
    }
    // A root of any other type than a dictionary counts as an empty domain.
    const Dictionary* dict = root.AsDictionary();
    return dict ? *dict : Dictionary{};
}

// The caller must hold mutex_, since this changes the cache even though it is const. After the
// first load only Synchronize refreshes stored_.
void PreferenceDomain::LoadIfNeeded() const {
    if (!loaded_) {
        stored_ = ReadStored(File());
        loaded_ = true;
    }
}

Value PreferenceDomain::Copy(std::string_view key) const {
    std::lock_guard lock(mutex_);
    // A pending removal is found here as a none value and returned as such, which hides the value
    // still in the file.
    if (auto it = pending_.find(key); it != pending_.end()) {
        return it->second;
    }
    LoadIfNeeded();
    auto it = stored_.find(key);
    return it == stored_.end() ? Value() : it->second;
}

Dictionary PreferenceDomain::CopyAll() const {
    std::lock_guard lock(mutex_);
    LoadIfNeeded();
    Dictionary all = stored_;
    for (const auto& [key, value] : pending_) {
        if (value.IsNone()) {
            all.erase(key);
        } else {
            all.insert_or_assign(key, value);
        }
    }
    return all;
}

void PreferenceDomain::Set(std::string_view key, Value value) {
    std::lock_guard lock(mutex_);
    pending_.insert_or_assign(std::string(key), std::move(value));
}

void PreferenceDomain::SetMultiple(const Dictionary& values,
                                   const std::vector<std::string>& removals) {
    // One lock spans both loops, so no reader sees half of the change. Removals come last: a key
    // in both arguments ends up removed.
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : values) {
        pending_.insert_or_assign(key, value);
    }
    for (const std::string& key : removals) {
        pending_.insert_or_assign(key, Value());
    }
}

bool PreferenceDomain::HasPendingChanges() const {
    std::lock_guard lock(mutex_);
    return !pending_.empty();
}

OSStatus PreferenceDomain::Synchronize() {
    std::lock_guard lock(mutex_);
    const fs::path file = File();
    // The lock file lies beside the preference file, so the folder must exist before the lock can
    // be opened.
    OSStatus status = EnsureFolder(file.parent_path());
    if (status != noErr) {
        return status;
    }
    // Taken before the read and held until return, so no other process using this lock can write
    // between the read and the replacement. mutex_ is held as well, so readers of this domain wait
    // meanwhile.
    DomainLock fileLock(file);
    if (fileLock.Status() != noErr) {
        return fileLock.Status();
    }
    // With {a:1, b:2, c:5} in the file and the pending changes a=3 and b=none, the result is {a:3,
    // c:5}; c survives even if another process has just added it.
    Dictionary merged = ReadStored(file);
    for (const auto& [key, value] : pending_) {
        if (value.IsNone()) {
            merged.erase(key);
        } else {
            merged.insert_or_assign(key, value);
        }
    }
    // Without changes nothing is written, and the call only refreshes the cache.
    if (!pending_.empty()) {
        std::string bytes;
        status =
            SerializePropertyList(Value::MakeDictionary(merged), PropertyListFormat::Xml, bytes);
        if (status == noErr) {
            // The machine-wide file is read by every user; a user's own stays private.
            const bool shared = scope_ == PreferenceScope::AnyUserCurrentHost &&
                                file.parent_path() == SystemPreferencesFolder();
            status = WriteFileAtomically(file, bytes, shared ? 0644 : 0600);
        }
        if (status != noErr) {
            // Keep the changes for the next try; readers still see them.
            stored_ = ReadStored(file);
            loaded_ = true;
            return status;
        }
        // Cleared only after a successful write, so a failure cannot drop a change.
        pending_.clear();
    }
    stored_ = std::move(merged);
    loaded_ = true;
    return noErr;
}

PreferenceDomain& Preferences(PreferenceScope scope, std::string_view domain) {
    static std::mutex registryMutex;
    // Callers keep references for the life of the process, and a domain can be neither copied nor
    // moved because of its mutex; a list never relocates its elements.
    static std::list<PreferenceDomain> domains;  // stable addresses
    std::lock_guard lock(registryMutex);
    for (PreferenceDomain& d : domains) {
        if (d.Scope() == scope && d.Name() == domain) {
            return d;
        }
    }
    return domains.emplace_back(std::string(domain), scope);
}

}  // namespace zl
