/*
 * Lets one process of this user find another by its signature, through a small file that the
 * running process leaves behind. Registering writes the own pid and start time; a look-up reads
 * them back and accepts the pid only if /proc still shows that process under this user with the
 * same start time. A file left by a crash therefore reads as not running, and unregistering goes
 * through the same look-up before it removes the file.
 */
#include "core/process_lookup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/files/atomic_file.h"
#include "platform/files/standard_folders.h"

namespace zl {
namespace {

namespace fs = std::filesystem;

fs::path RuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) {
        return fs::path(runtime) / "zephlow";
    }
    return fs::temp_directory_path() / ("zephlow-" + std::to_string(getuid()));
}

// Field 22 of /proc/<pid>/stat: the start time in clock ticks since boot; 0 when unreadable.
unsigned long long ProcessStartTime(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');  // the name may hold spaces and parentheses
    if (close == std::string::npos) {
        return 0;
    }
    // Skipping the parenthesis and the space after it puts field 3 first; the loop drops fields 3
    // to 21, so the next read is field 22.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int index = 3; index < 22 && fields >> field; ++index) {
    }
    unsigned long long start = 0;
    fields >> start;
    return start;
}

bool OwnedByUs(pid_t pid) {
    struct stat info {};
    return stat(("/proc/" + std::to_string(pid)).c_str(), &info) == 0 && info.st_uid == getuid();
}

}  // namespace

// Bytes are taken from the highest down, and one that is no letter or digit becomes a percent sign
// and two hex digits, so that a slash cannot split the path: 'Ab/1' gives "Ab%2f1.pid".
fs::path ProcessSignatureFile(FourCharCode signature) {
    std::string name;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<unsigned char>(signature >> shift);
        if (std::isalnum(c)) {
            name += static_cast<char>(c);
        } else {
            static constexpr char kHex[] = "0123456789abcdef";
            name += {'%', kHex[c >> 4], kHex[c & 0xF]};
        }
    }
    return RuntimeFolder() / (name + ".pid");
}

OSStatus RegisterProcessSignature(FourCharCode signature) {
    if (const OSStatus status = EnsureFolder(RuntimeFolder()); status != noErr) {
        return status;
    }
    const pid_t self = getpid();
    return WriteFileAtomically(
        ProcessSignatureFile(signature),
        std::to_string(self) + " " + std::to_string(ProcessStartTime(self)) + "\n");
}

void UnregisterProcessSignature(FourCharCode signature) {
    pid_t pid = 0;
    // Another instance may have registered over this file since; it is removed only while it still
    // names this process.
    if (FindProcessBySignature(signature, &pid) == noErr && pid == getpid()) {
        std::error_code error;
        fs::remove(ProcessSignatureFile(signature), error);
    }
}

OSStatus FindProcessBySignature(FourCharCode signature, pid_t* pid) {
    std::ifstream in(ProcessSignatureFile(signature));
    long long recorded = 0;
    unsigned long long start = 0;
    if (!(in >> recorded >> start) || recorded <= 0) {
        return procNotFound;
    }
    const auto candidate = static_cast<pid_t>(recorded);
    if (!OwnedByUs(candidate) || ProcessStartTime(candidate) != start) {
        return procNotFound;
    }
    if (pid) {
        *pid = candidate;
    }
    return noErr;
}

}  // namespace zl
