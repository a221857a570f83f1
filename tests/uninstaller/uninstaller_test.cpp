/*
 * Plants files in the sandbox's standard folders, runs the uninstaller and checks what it moved,
 * left alone and said. Three cases call RunUninstaller in this process and compare its result with
 * the disk; the usage case starts the built program, because it is about arguments and exit codes,
 * and the last case calls the restoring of file mappings directly. The cases use the same folders
 * and some expect no Trash at all, so they rely on each running in a fresh sandbox.
 */
#include "uninstaller/uninstaller.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <sys/wait.h>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/appleevents/transport.h"
#include "platform/files/standard_folders.h"
#include "platform/internetconfig/map_entries.h"
#include "platform/internetconfig/mapping_store.h"
#include "platform/internetconfig/plugin_mappings.h"
#include "platform/net/socket.h"
#include "platform/prefs/preferences.h"
#include "platform/resources/installed_pieces.h"
#include "platform/resources/plugin_types.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "uninstaller/login_items.h"

namespace zl {
namespace {

namespace fs = std::filesystem;

fs::path Folder(StandardFolderKind kind) {
    return StandardFolder(kind);
}

// Creates the missing parents too. A folder gets a file inside it, so that moving it is tested on
// one that is not empty.
void Make(const fs::path& item, bool folder = false) {
    fs::create_directories(folder ? item : item.parent_path());
    if (folder) {
        std::ofstream(item / "inside") << "x";
    } else {
        std::ofstream(item) << "x";
    }
}

// The original paths the Trash's info files name.
std::set<fs::path> TrashedOriginals() {
    std::set<fs::path> originals;
    const fs::path info = Folder(StandardFolderKind::Trash) / "info";
    // With the error code, a Trash that does not exist yet yields an empty set instead of an
    // exception.
    std::error_code error;
    for (const auto& file : fs::directory_iterator(info, error)) {
        const std::string text = test::ReadWholeFile(file.path());
        const std::size_t at = text.find("\nPath=");
        const std::size_t end = text.find('\n', at + 1);
        // The search text is six characters long with its newline, so the value starts at `at + 6`
        // and runs to the next newline. For "\nPath=/a%20b\n", `at` is 0 and `end` is 12, which
        // leaves the six characters "/a%20b".
        std::string path = text.substr(at + 6, end - at - 6);
        // Of the Trash's URL escaping, the test paths need only that of spaces.
        for (std::size_t p; (p = path.find("%20")) != std::string::npos;) {
            path.replace(p, 3, " ");
        }
        originals.insert(path);
    }
    return originals;
}

// A Unix socket that listens and keeps what one connection sends.
class Listener {
  public:
    explicit Listener(const fs::path& path) {
        fs::create_directories(path.parent_path());
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address starts zeroed, so copying one byte less than the array holds keeps the
        // terminator.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // Once the socket listens, the kernel completes connections by itself. The uninstaller can
        // therefore connect and send on this same thread before Received accepts anything.
        EXPECT_EQ(::listen(fd_.Get(), 4), 0);
    }
    // Blocks until someone has connected, so call it after the run that should do so. MSG_WAITALL
    // gathers pieces until 16 bytes have come or the sender closes; a shorter message is returned
    // only after the close.
    std::string Received() const {
        const net::UniqueFd peer(::accept(fd_.Get(), nullptr, nullptr));
        std::array<char, 16> bytes{};
        const ssize_t read = ::recv(peer.Get(), bytes.data(), bytes.size(), MSG_WAITALL);
        return std::string(bytes.data(), read > 0 ? static_cast<std::size_t>(read) : 0);
    }

  private:
    net::UniqueFd fd_{::socket(AF_UNIX, SOCK_STREAM, 0)};
};

TEST(Uninstaller, MovesExactlyTheInstalledItemsToTheTrash) {
    const fs::path plugins = Folder(StandardFolderKind::UserInternetPlugIns);
    const fs::path preferences = Folder(StandardFolderKind::Preferences);
    // The flag says whether the item is planted as a folder.
    const std::vector<std::pair<fs::path, bool>> installed = {
        {plugins / kBrowserPluginName, true},
        {plugins / kOlderBrowserPluginName, false},
        {plugins / kBrowserPluginObjectName, false},
        {Folder(StandardFolderKind::UserContextualMenuItems) / kContextualMenuPluginName, false},
        {Folder(StandardFolderKind::InputManagers) / kInputManagerName, true},
        {Folder(StandardFolderKind::ApplicationSupport) / kBrowserExtensionFolderName, true},
        {Folder(StandardFolderKind::ChromiumNativeHosts) / kBrowserHostManifestName, false},
        {Folder(StandardFolderKind::ChromeNativeHosts) / kBrowserHostManifestName, false},
        {Folder(StandardFolderKind::FirefoxNativeHosts) / kBrowserHostManifestName, false},
        {preferences / "com.quarnel.Zephlow.plist", false},
        {preferences / "Zephlow 3 Queue.plist", false},
        {preferences / "Zephlow 3 Uploads", false},
        {preferences / "Zephlow 2 Watch List.plist", false},
        {PreferenceDomain(kApplicationDomain, PreferenceScope::AnyUserCurrentHost).File(), false},
        {Folder(StandardFolderKind::DesktopEntries) / kDesktopEntryName, false},
        {Folder(StandardFolderKind::ApplicationIcons) / kApplicationIconName, false},
    };
    std::set<fs::path> expected;
    for (const auto& [item, folder] : installed) {
        Make(item, folder);
        expected.insert(item);
    }
    // Neighbours in the same folders, one of them with a name much like the application's own
    // files. They catch an uninstaller that clears whole folders or goes by a name's beginning.
    const std::vector<fs::path> others = {
        plugins / "libflashplayer.so", preferences / "Zephlow Log.txt",
        Folder(StandardFolderKind::DesktopEntries) / "other.desktop",
        Folder(StandardFolderKind::ChromiumNativeHosts) / "org.other.host.json"};
    for (const fs::path& other : others) {
        Make(other);
    }

    const UninstallResult result = RunUninstaller();
    EXPECT_TRUE(result.removed);
    // Compared as sets, since the order in which items are moved does not matter.
    EXPECT_EQ(std::set<fs::path>(result.trashed.begin(), result.trashed.end()), expected);
    EXPECT_TRUE(result.notTrashed.empty());
    // The Trash's own records must agree with the reported result, so an item that was merely
    // deleted would be noticed.
    EXPECT_EQ(TrashedOriginals(), expected);
    for (const fs::path& item : expected) {
        EXPECT_FALSE(fs::exists(item)) << item;
    }
    for (const fs::path& other : others) {
        EXPECT_TRUE(fs::exists(other)) << other;
    }
    // Both messages are expected in one alert, joined by a newline, and not as two alerts.
    EXPECT_EQ(result.alerts, std::vector<std::string>{std::string(kRemovedAlert) + "\n" +
                                                      kDeleteApplicationAlert});
}

// Asked for help or given what it does not know, it says how to use it and touches nothing.
TEST(Uninstaller, ArgumentsOtherThanNoneOnlyPrintTheUsage) {
    const fs::path preferences =
        PreferenceDomain(kApplicationDomain, PreferenceScope::AnyUserCurrentHost).File();
    // A file that a real run would move to the Trash; its survival shows that nothing was
    // uninstalled.
    Make(preferences);
    // A known option followed by another argument is refused, and an empty argument still counts
    // as one.
    const struct {
        std::vector<std::string> arguments;
        int exitCode;
    } cases[] = {
        {{"--help"}, 0}, {{"-h"}, 0}, {{"--yes"}, 64}, {{"--help", "now"}, 64}, {{""}, 64}};
    for (const auto& c : cases) {
        std::vector<std::string> argv{UNINSTALLER_BINARY};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const fs::path output = test::SandboxRoot() / "uninstaller.out";
        test::ChildProcess uninstaller;
        ASSERT_TRUE(uninstaller.Start(argv, output));
        int status = 0;
        ASSERT_TRUE(uninstaller.WaitForExit(std::chrono::seconds(30), &status));
        // The exit code means something only after a normal exit, so a program ended by a signal
        // fails here as well.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exitCode) << argv[1];
        EXPECT_NE(test::ReadWholeFile(output).find("usage: zephlow-uninstaller"), std::string::npos)
            << argv[1];
        EXPECT_TRUE(fs::exists(preferences)) << argv[1];
        EXPECT_FALSE(fs::exists(Folder(StandardFolderKind::Trash) / "info")) << argv[1];
    }
}

TEST(Uninstaller, WithNothingInstalledItStillSucceeds) {
    const UninstallResult result = RunUninstaller();
    EXPECT_TRUE(result.removed);
    EXPECT_TRUE(result.trashed.empty());
    // Success is still announced, even though there was nothing to move.
    EXPECT_EQ(result.alerts.size(), 1u);
    EXPECT_FALSE(fs::exists(Folder(StandardFolderKind::Trash) / "info"));
}

TEST(Uninstaller, RefusesWhileTheApplicationRunsButStillEndsTheHelper) {
    const fs::path queue = Folder(StandardFolderKind::Preferences) / "Zephlow 3 Queue.plist";
    Make(queue);
    // Holds the server that stands in for the running application; it must live until the
    // uninstaller has run.
    std::unique_ptr<AppleEventServer> application;
    std::string error;
    ASSERT_EQ(AppleEventServer::Start(AppleEventSocketPath(), application, error), noErr) << error;
    // Must listen before the run, or the request to quit would find nobody at the helper's socket.
    Listener helper(MenuHelperPort());
    const fs::path autostart = Folder(StandardFolderKind::LoginItems);
    fs::create_directories(autostart);
    // Three of the four entries start a program of the same name from different folders, this one
    // with an argument after the quoted path; the fourth starts something else. Each temporary
    // stream closes with its statement, so the run finds complete files.
    std::ofstream(autostart / "a-helper.desktop")
        << "[Desktop Entry]\nExec=\"/opt/Zephlow/ZU Vidi Varodu.app\" --hidden\n";
    std::ofstream(autostart / "b-helper.desktop")
        << "[Desktop Entry]\nName=b\nExec=\"/opt/Zephlow2/ZU Vidi Varodu.app\"\n";
    std::ofstream(autostart / "c-helper.desktop")
        << "[Desktop Entry]\nExec=\"/home/u/ZU Vidi Varodu.app\"\n";
    std::ofstream(autostart / "d-other.desktop") << "[Desktop Entry]\nExec=/usr/bin/other\n";

    const UninstallResult result = RunUninstaller();
    EXPECT_FALSE(result.removed);
    EXPECT_EQ(result.alerts, std::vector<std::string>{kRunningAlert});
    EXPECT_TRUE(fs::exists(queue));
    // The later of the helper's two login items goes, and the helper is asked to quit.
    EXPECT_TRUE(fs::exists(autostart / "a-helper.desktop"));
    EXPECT_TRUE(fs::exists(autostart / "b-helper.desktop"));
    EXPECT_FALSE(fs::exists(autostart / "c-helper.desktop"));
    EXPECT_TRUE(fs::exists(autostart / "d-other.desktop"));
    // The length is given because the text contains zero bytes; without it the string would end at
    // the first and be empty. Received takes up to 16 bytes, so extra ones would show as a
    // difference.
    EXPECT_EQ(helper.Received(), std::string("\0\0\0\4\0\0\0\0", 8));
}

TEST(Uninstaller, GivesBackTheMappingsAndSaysWhenItCannot) {
    ic::NewMapEntry entry;
    entry.extension = ".zip";
    entry.mimeType = entry.entryName = "application/zip";
    Bytes mapping = *ic::MakeMapEntry(entry);
    ic::AddPluginFileMapping(mapping, "zip", "application/zip");
    // Access is opened before the mapping is written, and both must succeed for the restoring to
    // have something to work on.
    ASSERT_EQ(ic::BeginReadWriteAccess(), noErr);
    ASSERT_EQ(ic::WriteMapping(mapping), noErr);
    std::vector<std::string> alerts;
    // Works on the stored mapping, not on the local copy, so the result is read back below.
    RestoreAllTypeData(alerts);
    EXPECT_TRUE(alerts.empty());
    Bytes restored;
    ASSERT_EQ(ic::ReadMapping(restored), noErr);
    // If the list is empty, at() throws and the test fails here instead of reading past its end.
    const auto view = ic::ListMapEntries(restored).at(0);
    // The first offset leads to the entry within the whole mapping, the second to the extended
    // part within that entry; the handler's 16-bit field lies 10 bytes into it.
    EXPECT_EQ(ic::ReadU16(restored, view.offset + view.extendedOffset + 10), ic::kPlainHandler);

    // Without write permission on its folder, the mapping file cannot be replaced.
    fs::permissions(ic::MappingFile().parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    RestoreAllTypeData(alerts);
    // Given back before the check, so the sandbox can be removed at exit whatever the outcome.
    fs::permissions(ic::MappingFile().parent_path(), fs::perms::owner_all);
    // Root is not bound by permission bits, so the alert is expected only of other users.
    if (::geteuid() != 0) {
        EXPECT_EQ(alerts, std::vector<std::string>{kMappingsAlert});
    }
}

}  // namespace
}  // namespace zl
