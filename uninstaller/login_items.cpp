/*
 * Finds the desktop entries in the login items folder, deletes the one that starts the menu helper
 * and asks a running helper to quit over a local socket. For each entry, the Exec text is read and
 * unescaped first and then cut down to its program, and the removal matches on that program.
 * Removal and quitting share no state, and neither reports failure to its caller.
 */
#include "uninstaller/login_items.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/appleevents/transport.h"
#include "platform/desktop/desktop_entry.h"
#include "platform/files/standard_folders.h"
#include "platform/net/socket.h"

namespace zl {

namespace fs = std::filesystem;

namespace {

// The first word of an Exec value: quoted ("...", with \" \` \$ \\ inside) or plain.
std::string ExecProgram(const std::string& exec) {
    // Undoes the quoting level only, so it needs a value that ExecOf has already unescaped. For
    // example, "\\$x" in the file reaches here as "\$x" and gives $x.
    std::string program;
    // The empty test comes first because front() on an empty string is undefined. With no space,
    // find gives npos and the whole value is the program.
    if (exec.empty() || exec.front() != '"') {
        return exec.substr(0, exec.find(' '));
    }
    for (std::size_t i = 1; i < exec.size() && exec[i] != '"'; ++i) {
        // Stepping over the backslash keeps an escaped quote from ending the loop. A backslash in
        // last place is kept as it is.
        if (exec[i] == '\\' && i + 1 < exec.size()) {
            ++i;
        }
        program += exec[i];
    }
    return program;
}

// The Exec key of the [Desktop Entry] group, the value's own backslash escapes undone.
std::string ExecOf(const fs::path& entry) {
    const auto keys = ReadDesktopEntry(entry);
    const auto exec = keys.find("Exec");
    if (exec == keys.end()) {
        return {};
    }
    const std::string& line = exec->second;
    std::string value;
    for (std::size_t i = 0; i < line.size(); ++i) {
        // Only a doubled backslash shrinks to one; a backslash before another character stays for
        // ExecProgram to handle.
        if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '\\') {
            ++i;
        }
        value += line[i];
    }
    return value;
}

}  // namespace

std::vector<LoginItem> CopyLoginItemsArray() {
    std::vector<LoginItem> items;
    std::error_code error;
    // If the folder cannot be opened, the iterator equals the end and the list stays empty.
    for (const auto& file :
         fs::directory_iterator(StandardFolder(StandardFolderKind::LoginItems), error)) {
        if (file.path().extension() == ".desktop" && file.is_regular_file(error)) {
            items.push_back({file.path(), ExecProgram(ExecOf(file.path()))});
        }
    }
    // Directory order is unspecified, so sorting is what gives "last" a fixed meaning in
    // RemoveMenuAppFromLogin.
    std::sort(items.begin(), items.end(),
              [](const LoginItem& a, const LoginItem& b) { return a.entry < b.entry; });
    return items;
}

void RemoveMenuAppFromLogin() {
    const std::vector<LoginItem> items = CopyLoginItemsArray();
    // Searching from the back finds the last match; earlier matches stay, so one call deletes at
    // most one entry.
    const auto last = std::find_if(items.rbegin(), items.rend(), [](const LoginItem& item) {
        return item.path.ends_with(kMenuHelperSuffix);
    });
    if (last != items.rend()) {
        std::error_code error;
        fs::remove(last->entry, error);
    }
}

fs::path MenuHelperPort() {
    return AppleEventSocketPath().parent_path() / kMenuHelperPortName;
}

void KillMenuApp() {
    const std::string port = MenuHelperPort().string();
    sockaddr_un address{};
    // The path must leave room for its terminating zero, which the copy below includes: a 108-byte
    // sun_path takes at most 107 characters.
    if (port.size() >= sizeof address.sun_path) {
        return;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, port.c_str(), port.size() + 1);
    const net::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) {
        return;
    }
    // Set before connect, because on Linux the send timeout also limits a connect that waits on a
    // full queue.
    const timeval halfSecond{0, 500000};
    ::setsockopt(socket.Get(), SOL_SOCKET, SO_SNDTIMEO, &halfSecond, sizeof halfSecond);
    if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        // The message ID and the length of its data, big-endian; no data follows.
        const std::array<unsigned char, 8> message{0, 0, 0, kMenuHelperQuitMessage, 0, 0, 0, 0};
        // MSG_NOSIGNAL turns a helper that has already hung up into a failed send; otherwise
        // SIGPIPE could end the uninstaller.
        [[maybe_unused]] const ssize_t sent =
            ::send(socket.Get(), message.data(), message.size(), MSG_NOSIGNAL);
    }
}

}  // namespace zl
