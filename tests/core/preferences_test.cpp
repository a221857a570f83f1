/*
 * Tests how preferences travel between the stored file, gSettings and the keychain. Most tests
 * write a file with Store, load it with LoadFresh, and compare the globals, or save and read the
 * file back with StoredFile. LoadPreferences(false) acts as a start of the application, while
 * LoadPreferences(true) acts as a reload that leaves some running values alone. The proxy tests
 * add a test keychain and check that log-ins reach it and not the files or the log.
 * SavePreferences is followed by Synchronize before the file is inspected.
 */
#include "core/preferences.h"

#include <gtest/gtest.h>
#include <climits>

#include "core/cocoa_bridge.h"
#include "core/file_helpers.h"
#include "core/host_tables.h"
#include "core/log.h"
#include "core/proxy_credentials.h"
#include "core/proxy_watcher.h"
#include "core/services.h"
#include "platform/files/standard_folders.h"
#include "platform/keychain/keychain.h"
#include "platform/prefs/preferences.h"
#include "platform/values/property_list.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "tests/support/secret_service.h"

namespace zl {
namespace {
namespace fs = std::filesystem;

// The stored file, read back from disk.
Dictionary StoredFile() {
    Value root;
    EXPECT_EQ(ReadPropertyListFile(Preferences().File(), root), noErr);
    // A root that is not a dictionary gives an empty one, so callers can look up keys without a
    // null check. The read above uses EXPECT because gtest's ASSERT macros need a function that
    // returns void.
    return root.AsDictionary() ? *root.AsDictionary() : Dictionary{};
}

// Writes through a separate domain object, as another program would, so the values have to reach
// the loader by way of the store. A failed ASSERT here leaves only this helper; the calling test
// goes on.
void Store(const Dictionary& values) {
    PreferenceDomain domain(kApplicationDomain, PreferenceScope::CurrentUserAnyHost);
    domain.SetMultiple(values);
    ASSERT_EQ(domain.Synchronize(), noErr);
}

// Imitates a new launch by resetting gSettings first, so a value seen afterwards was loaded and
// not left over. Globals outside gSettings, such as gDefaultFolderAlias and the proxy credentials,
// are not reset here.
void LoadFresh() {
    gSettings = PreferenceSettings{};
    LoadPreferences(false);
}

TEST(LoadPreferences, FirstRunStoresTheLoadersOwnDefaults) {
    CocoaStartup();  // the factory defaults are registered, but the loader does not see them
    LoadPreferences(false);
    SavePreferences();
    ASSERT_EQ(Preferences().Synchronize(), noErr);

    EXPECT_EQ(gSettings.userAgentType, 7);
    // The two defaults differ on purpose in this check: the registered one is 1, yet the loader
    // settled on its own 7. If the loader consulted registered defaults, the line above would see
    // 1.
    EXPECT_EQ(GetDefaultsInteger("user agent type"), 1);
    EXPECT_EQ(gSettings.userAgent.rfind("Mozilla/5.0 (Macintosh; U; PPC Mac OS X; en-us) "
                                        "AppleWebKit/125.5.7",
                                        0),
              0u);
    // With no stored users, the loader must still create the "Guest" entry, and nothing else.
    ASSERT_EQ(gSharingUsers.Lock()->size(), 1u);
    EXPECT_TRUE(gSharingUsers.Lock()->contains("Guest"));

    const Dictionary file = StoredFile();
    for (const char* key : {"Queue Length",
                            "Default Ports",
                            "autoStartQueue",
                            "postprocesstypes",
                            "maxDomainDownloads",
                            "domainLimits",
                            "History Limit",
                            "User agent",
                            "anon ftp password",
                            "use internet config",
                            "Bandwidth settings",
                            "Bandwidth settings2",
                            "plugin back",
                            "Users",
                            "Share port",
                            "LastEditedUser",
                            "floater settings",
                            "dockForRGBA",
                            "dockBackRGBA",
                            "show file sharing",
                            "allow uploads",
                            "Share Files",
                            "use web proxy for ftp",
                            "httpProxyServer",
                            "Max uploads"}) {
        EXPECT_TRUE(file.contains(key)) << key;
    }
    // These keys must stay out of the file after a first run, even though some of them, such as
    // "fontSize", have a default in gSettings. Writing them would turn a default into a stored
    // choice.
    for (const char* key :
         {"user agent type", "limit sim dls", "fontSize", "Show floater", "Files transfered",
          "queue sound", "server in Bandwidth settings", "systemplug", "Splitter xpos"}) {
        EXPECT_FALSE(file.contains(key)) << key;
    }
    EXPECT_EQ(*FindString(file, "User agent"), gSettings.userAgent);
    // The download folder was found (the XDG one) and its reference stored.
    ASSERT_TRUE(gDefaultFolderAlias);
    EXPECT_EQ(gDefaultFolderAlias->Path(), StandardFolder(StandardFolderKind::Downloads));
    EXPECT_TRUE(file.contains("Default folder alias"));
    EXPECT_EQ(FindInteger(*FindDictionary(file, "Bandwidth settings"), "connection type"), 1);
    EXPECT_EQ(*FindString(file, "anon ftp password"), "zephlow@example.com");
}

// Each stored number is narrowed to the width of its setting, and the values here sit at or past
// those widths. The second half changes settings, saves, and loads again to show that the written
// form reads back unchanged.
TEST(LoadPreferences, KeysRoundTripWithTheirWidth) {
    const fs::path folder = test::SandboxRoot() / "chosen downloads";
    fs::create_directories(folder);
    const std::optional<FileRef> chosen = FileRef::Create(folder);
    Store({{"Queue Length", Value::Int16(32767)},
           {"Share port", Value::Int32(70000)},  // wider than the key: its low 16 bits
           {"Default Ports", Value::Int32(INT32_MAX)},
           {"Files transfered", Value::Int64(1LL << 40)},
           {"domainLimits", Value::MakeDictionary({{".b.c", Value::Int64((1LL << 32) + 5)}})},
           {"switchMain", Value::Boolean(true)},
           {"postprocesstypes", Value::String(".zip")},
           {"Default folder alias", Value::Data(FileRefData(*chosen))}});
    LoadFresh();
    EXPECT_EQ(gSettings.queueLength, 32767);
    // 70000 is 65536 + 4464, so the 16-bit setting holds 4464.
    EXPECT_EQ(gSettings.sharePort, static_cast<std::int16_t>(70000));
    EXPECT_EQ(gSettings.defaultPorts, INT32_MAX);
    // This count is 64 bits wide: 2^40 would become 0 if it were cut to 32 bits.
    EXPECT_EQ(gSettings.filesTransfered, 1LL << 40);
    // Only the low 32 bits of a domain limit count, so 2^32 + 5 becomes 5, and the save below
    // writes that 5 back.
    EXPECT_EQ(gSettings.domainLimits.at(".b.c"), 5);
    EXPECT_TRUE(gSettings.switchMain);
    EXPECT_EQ(gSettings.postProcessTypes, ".zip");
    EXPECT_EQ(gDefaultFolderAlias, chosen);

    gSettings.historyLimit = -3;
    gSettings.dockForeground = {1, 2, 3};
    gSettings.dockForegroundAlpha = 0.25f;
    SavePreferences();
    ASSERT_EQ(Preferences().Synchronize(), noErr);
    const Dictionary file = StoredFile();
    EXPECT_EQ(FindInteger(*FindDictionary(file, "domainLimits"), ".b.c"), 5);
    LoadFresh();
    EXPECT_EQ(gSettings.historyLimit, -3);
    EXPECT_EQ(gSettings.dockForeground, (RGBColor{1, 2, 3}));
    EXPECT_FLOAT_EQ(gSettings.dockForegroundAlpha, 0.25f);
    EXPECT_EQ(gSettings.sharePort, static_cast<std::int16_t>(70000));
    EXPECT_EQ(gDefaultFolderAlias, chosen);
}

TEST(LoadPreferences, StartupFollowsARenamedDownloadFolderAndReloadingKeepsIt) {
    const fs::path folder = test::SandboxRoot() / "downloads before";
    fs::create_directories(folder);
    Store({{"Default folder alias", Value::Data(FileRefData(*FileRef::Create(folder)))}});
    // The stored reference was made under the old name. Finding the folder after this rename shows
    // that a reference is more than a saved path.
    fs::rename(folder, test::SandboxRoot() / "downloads after");

    LoadFresh();
    ASSERT_TRUE(gDefaultFolderAlias);
    EXPECT_EQ(gDefaultFolderAlias->Path(), test::SandboxRoot() / "downloads after");
    // SavePreferences is not called in this test, so the reference found on disk must stand
    // without it.
    ASSERT_EQ(Preferences().Synchronize(), noErr);
    const Dictionary file = StoredFile();
    const Bytes* stored = FindData(file, "Default folder alias");
    ASSERT_TRUE(stored);
    EXPECT_EQ(FileRefFromData(*stored), gDefaultFolderAlias);

    // A commit of the preferences window reloads without touching the folder reference.
    const std::optional<FileRef> current = gDefaultFolderAlias;
    // These bytes replace the stored reference, so a reload that read the key would no longer
    // yield the current folder.
    Store({{"Default folder alias", Value::Data({1, 2, 3})}});
    LoadPreferences(true);
    EXPECT_EQ(gDefaultFolderAlias, current);
}

// An empty optional leaves its key out altogether, which lets the cases tell a missing limit or
// total from one stored as 0.
Value Bandwidth(std::optional<std::int64_t> limit, std::optional<std::int64_t> total) {
    Dictionary dict;
    if (limit) {
        dict.emplace("limit", Value::Int32(static_cast<std::int32_t>(*limit)));
    }
    if (total) {
        dict.emplace("total", Value::Int32(static_cast<std::int32_t>(*total)));
    }
    return Value::MakeDictionary(std::move(dict));
}

// Each case starts from a file holding only its own keys and checks what the loader makes of them.
// A bandwidth total below its limit becomes twice the limit: 100000 with 50000 gives 200000.
// Doubling stops at INT32_MAX, as the case near the top shows. A font size of 0 or 3 becomes 1,
// while a missing or wrongly typed one gives the default 2.
TEST(LoadPreferences, ClampsAndCorrections) {
    struct Case {
        const char* name;
        Dictionary stored;
        // A function and not an expected value, since the cases look at different settings and
        // some at more than one.
        std::function<void()> check;
    };
    const Case cases[] = {
        {"fontSize 3", {{"fontSize", Value::Int32(3)}}, [] { EXPECT_EQ(gSettings.fontSize, 1); }},
        {"fontSize 0", {{"fontSize", Value::Int32(0)}}, [] { EXPECT_EQ(gSettings.fontSize, 1); }},
        {"fontSize absent", {}, [] { EXPECT_EQ(gSettings.fontSize, 2); }},
        {"fontSize of the wrong type",
         {{"fontSize", Value::String("1")}},
         [] { EXPECT_EQ(gSettings.fontSize, 2); }},
        {"maxDomainDownloads 0",
         {{"maxDomainDownloads", Value::Int32(0)}},
         [] { EXPECT_EQ(gSettings.maxDomainDownloads, 1); }},
        {"total below limit",
         {{"Bandwidth settings", Bandwidth(100000, 50000)}},
         [] { EXPECT_EQ(gSettings.bandwidth.total, 200000); }},
        {"limit only",
         {{"Bandwidth settings", Bandwidth(100000, std::nullopt)}},
         [] { EXPECT_EQ(gSettings.bandwidth.total, 200000); }},
        {"bandwidth absent",
         {},
         [] {
             // The default total follows the same doubling: 2 * 65536 = 131072.
             EXPECT_EQ(gSettings.bandwidth.limit, 65536);
             EXPECT_EQ(gSettings.bandwidth.total, 131072);
             EXPECT_FALSE(gSettings.bandwidth.status);
         }},
        {"limit and total 0",
         {{"Bandwidth settings", Bandwidth(0, 0)}},
         [] {
             // A limit of 0 counts as not set and takes the default, and the total is then derived
             // from that default.
             EXPECT_EQ(gSettings.bandwidth.limit, 65536);
             EXPECT_EQ(gSettings.bandwidth.total, 131072);
         }},
        {"limit and total negative",
         {{"Bandwidth settings", Bandwidth(-5, -5)}},
         [] {
             // Only the bounds are fixed for negative input: the limit is positive and the total
             // is not below it.
             EXPECT_GT(gSettings.bandwidth.limit, 0);
             EXPECT_GE(gSettings.bandwidth.total, gSettings.bandwidth.limit);
         }},
        {"limit near the top",
         {{"Bandwidth settings", Bandwidth(INT32_MAX - 1, 0)}},
         [] { EXPECT_EQ(gSettings.bandwidth.total, INT32_MAX); }},
        {"server bandwidth empty",
         {{"Bandwidth settings2", Value::MakeDictionary()}},
         [] {
             EXPECT_FALSE(gSettings.serverSendBandwidth.status);
             // The server's bandwidth has its own default of 16384, which an empty dictionary and
             // a limit of 0 both fall back to.
             EXPECT_EQ(gSettings.serverSendBandwidth.limit, 16384);
         }},
        {"server receive limit 0",
         {{"server in Bandwidth settings", Bandwidth(0, std::nullopt)}},
         [] { EXPECT_EQ(gSettings.serverReceiveBandwidth.limit, 16384); }},
        {"user agent type 9",
         {{"user agent type", Value::Int32(9)}},
         [] { EXPECT_EQ(gSettings.userAgent, UserAgentForType(0)); }},
        {"user agent type 1",
         {{"user agent type", Value::Int32(1)}},
         [] { EXPECT_EQ(gSettings.userAgent, "Zephlow/3011"); }},
        {"schedule with an all-zero stop date",
         {{"newSchedules3", Value::Data([] {
               // The record has the full 64 bytes and a start year, 0x07D5 = 2005 with the high
               // byte first. The stop date stays zero, and that alone must make the loader discard
               // the whole schedule.
               Bytes record(64, 0);
               record[0] = 1;
               record[2] = 0x07;  // start year
               record[3] = 0xD5;
               return record;
           }())}},
         [] { EXPECT_EQ(gSettings.schedule, ScheduleRecord{}); }},
        {"schedule shorter than 64 bytes",
         {{"newSchedules3", Value::Data(Bytes(10, 1))}},
         [] { EXPECT_EQ(gSettings.schedule, ScheduleRecord{}); }},
        {"users without Guest",
         {{"Users", Value::MakeDictionary({{"bob", Value::MakeDictionary()}})}},
         [] {
             EXPECT_TRUE(gSharingUsers.Lock()->contains("bob"));
             // "Guest" is added beside the stored users and does not replace them.
             EXPECT_TRUE(gSharingUsers.Lock()->contains("Guest"));
         }},
        {"Max uploads 0",
         {{"Max uploads", Value::Int32(0)}},
         [] {
             // A maximum of 0 switches uploads off but must leave file sharing on.
             EXPECT_FALSE(gSettings.allowUploads);
             EXPECT_TRUE(gSettings.shareFiles);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Deleting the file keeps the keys of one case out of the next. The case is then written
        // through its own domain, and Preferences() is synchronized before the load so that it
        // works from this file.
        fs::remove(Preferences().File());
        PreferenceDomain domain(kApplicationDomain, PreferenceScope::CurrentUserAnyHost);
        domain.SetMultiple(c.stored);
        ASSERT_EQ(domain.Synchronize(), noErr);
        ASSERT_EQ(Preferences().Synchronize(), noErr);
        LoadFresh();
        c.check();
    }
}

TEST(LoadPreferences, ReloadingKeepsTheRunningApplicationsStartOnlyValues) {
    Store({{"main window settings", Value::MakeDictionary({{"xpos", Value::Int16(40)}})},
           {"Files transfered", Value::Int64(9)},
           {"Queue Length", Value::Int16(2)}});
    LoadFresh();
    EXPECT_EQ(gSettings.mainWindow.xpos, 40);
    // The stored window dictionary has only "xpos"; a field missing from it takes its default and
    // does not spoil the rest.
    EXPECT_FLOAT_EQ(gSettings.mainWindow.windowAlpha, 1.0f);
    // From here memory and file disagree on purpose. The reload must take the queue length from
    // the file but keep the window position, the transfer count and the saved certificates, or a
    // running application would lose its current state.
    gSettings.mainWindow.xpos = 5;
    gSettings.filesTransfered = 12;
    gSavedCertificates.Lock()->insert_or_assign("host", Bytes{1});
    Store({{"Queue Length", Value::Int16(4)}, {"Files transfered", Value::Int64(1)}});
    ASSERT_EQ(Preferences().Synchronize(), noErr);
    LoadPreferences(true);
    EXPECT_EQ(gSettings.queueLength, 4);
    EXPECT_EQ(gSettings.mainWindow.xpos, 5);
    EXPECT_EQ(gSettings.filesTransfered, 12);
    EXPECT_TRUE(gSavedCertificates.Lock()->contains("host"));
}

TEST(LoadPreferences, SystemPlugIsReadFromTheHostScope) {
    // The same key is first set in the user's scope, where it must have no effect, and then in the
    // host scope, where it counts.
    Store({{"systemplug", Value::Boolean(true)}});
    LoadFresh();
    EXPECT_FALSE(gSettings.systemPlug);
    PreferenceDomain host(kApplicationDomain, PreferenceScope::AnyUserCurrentHost);
    host.Set("systemplug", Value::Boolean(true));
    ASSERT_EQ(host.Synchronize(), noErr);
    ASSERT_EQ(Preferences(PreferenceScope::AnyUserCurrentHost).Synchronize(), noErr);
    LoadFresh();
    EXPECT_TRUE(gSettings.systemPlug);
}

// Gives each test its own keychain, since gtest builds a new fixture object per test, and a log
// file in the sandbox so that the log can be searched for secrets as well.
class ProxyCredentialsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(keychain_.Ok());
        SetLogFile(test::SandboxRoot() / "log.txt");
    }
    bool FilesHold(const std::string& secret) {
        // Entries still queued in memory would escape the search, so they are written out first.
        FlushLog();
        // The log lies beside "home" and not inside it, which is why it is searched separately
        // below.
        for (const auto& entry : fs::recursive_directory_iterator(test::SandboxRoot() / "home")) {
            if (entry.is_regular_file() &&
                test::ReadWholeFile(entry.path()).find(secret) != std::string::npos) {
                return true;
            }
        }
        return test::ReadWholeFile(test::SandboxRoot() / "log.txt").find(secret) !=
               std::string::npos;
    }
    test::SecretService keychain_;
};

TEST_F(ProxyCredentialsTest, AStringInAnOldFileMovesToTheKeychainAndLeavesTheFile) {
    const std::string secret = "alice:pr0xy-secret-91";
    Store({{"use internet config", Value::Boolean(false)},
           {"httpProxyServerAuthenticateString", Value::String(secret)},
           {"ftpProxyServerAuthenticateString", Value::String("x")}});
    LoadFresh();
    EXPECT_EQ(gSettings.httpProxyServerAuthenticateString, secret);
    EXPECT_TRUE(gSettings.httpProxyAuth);
    EXPECT_FALSE(gSettings.ftpProxyAuth);  // one byte: not in use
    // This is checked before any save, so the load itself must already have taken the string out
    // of the file on disk.
    EXPECT_FALSE(StoredFile().contains("httpProxyServerAuthenticateString"));

    SavePreferences();
    ASSERT_EQ(Preferences().Synchronize(), noErr);
    EXPECT_FALSE(FilesHold("pr0xy-secret-91"));

    // The file no longer holds the string, so this second load can only get it from the keychain.
    LoadFresh();
    EXPECT_EQ(gSettings.httpProxyServerAuthenticateString, secret);
    EXPECT_TRUE(gSettings.httpProxyAuth);
}

TEST_F(ProxyCredentialsTest, AStringIsMovedEvenWhileTheSystemProxiesAreInUse) {
    Store({{"ftpProxyServerAuthenticateString", Value::String("dave:ftp-secret-33")}});
    LoadFresh();
    // No "use internet config" key was stored, so the default applies and the system's proxies are
    // in use. The old string then does not switch authentication on, yet it must still leave the
    // file for the keychain.
    EXPECT_TRUE(gSettings.useInternetConfig);
    EXPECT_FALSE(gSettings.ftpProxyAuth);
    SavePreferences();
    ASSERT_EQ(Preferences().Synchronize(), noErr);
    EXPECT_FALSE(FilesHold("ftp-secret-33"));
    std::string kept;
    ASSERT_EQ(
        FindGenericPassword(kProxyCredentialsService, "ftpProxyServerAuthenticateString", &kept),
        noErr);
    EXPECT_EQ(kept, "dave:ftp-secret-33");
}

TEST_F(ProxyCredentialsTest, SystemProxiesTakeTheirCredentialsFromTheKeychain) {
    ASSERT_EQ(AddInternetPassword({"proxy.example", kSecProtocolTypeHTTPProxy, "carol"}, "pw"),
              noErr);
    // Leftover FTP credentials that the load has to clear, because the system gives no FTP proxy
    // here.
    SetFTPProxyCredentials("stale", "stale");
    ::setenv("http_proxy", "http://proxy.example:3128/", 1);
    LoadFresh();
    EXPECT_EQ(gSettings.httpProxyServer, "proxy.example:3128");
    // With no FTP proxy the address is an empty host with the default port.
    EXPECT_EQ(gSettings.ftpProxyServer, ":80");
    EXPECT_TRUE(gSettings.httpProxyAuth);
    EXPECT_FALSE(gSettings.ftpProxyAuth);
    EXPECT_EQ(GetHTTPProxyCredentials(), (ProxyCredentials{"carol", "pw"}));
    EXPECT_EQ(GetFTPProxyCredentials(), ProxyCredentials{});
}

TEST_F(ProxyCredentialsTest, AKeychainThatCannotBeReadKeepsWhatItHolds) {
    const std::string secret = "erin:kept-through-an-outage-5";
    Store({{"use internet config", Value::Boolean(false)},
           {"httpProxyServerAuthenticateString", Value::String(secret)}});
    LoadFresh();
    ASSERT_EQ(gSettings.httpProxyServerAuthenticateString, secret);

    keychain_.StopProvider();
    LoadFresh();
    EXPECT_EQ(gSettings.httpProxyServerAuthenticateString, "");
    EXPECT_FALSE(gSettings.httpProxyAuth);
    // The string in memory is empty only because the keychain could not be read. If this save took
    // that for a deliberate removal, the stored log-in would be lost once the keychain returned.
    SavePreferences();
    ASSERT_EQ(Preferences().Synchronize(), noErr);
    FlushLog();
    EXPECT_NE(
        test::ReadWholeFile(test::SandboxRoot() / "log.txt").find("The keyring is not available"),
        std::string::npos);

    ASSERT_TRUE(keychain_.StartProvider());
    LoadFresh();
    // The reset in LoadFresh emptied the setting, so the value comes from the restarted provider
    // and shows that the save left it alone.
    EXPECT_EQ(gSettings.httpProxyServerAuthenticateString, secret);
    EXPECT_TRUE(gSettings.httpProxyAuth);
}

TEST_F(ProxyCredentialsTest, SystemProxiesKeepTheirCredentialsWhileTheKeychainIsAway) {
    ASSERT_EQ(AddInternetPassword({"proxy.example", kSecProtocolTypeHTTPProxy, "carol"}, "pw"),
              noErr);
    ::setenv("http_proxy", "http://proxy.example:3128/", 1);
    LoadFresh();
    ASSERT_EQ(GetHTTPProxyCredentials(), (ProxyCredentials{"carol", "pw"}));

    keychain_.StopProvider();
    // A failed keychain read keeps the known log-in as long as the proxy is the same one. Clearing
    // it would break a working proxy for the length of the outage.
    ReadSystemProxies();
    EXPECT_TRUE(gSettings.httpProxyAuth);
    EXPECT_EQ(GetHTTPProxyCredentials(), (ProxyCredentials{"carol", "pw"}));
    // Another proxy gets nothing it was not given.
    ::setenv("http_proxy", "http://other.example:3128/", 1);
    ReadSystemProxies();
    EXPECT_FALSE(gSettings.httpProxyAuth);
    EXPECT_EQ(GetHTTPProxyCredentials(), ProxyCredentials{});
}

// Uses no fixture, so no test keychain is started. The secret has nowhere to go: the save must log
// that and keep the secret out of both the log and the preference file.
TEST(ProxyCredentialsWithoutKeychain, ASaveThatCannotReachTheKeychainSaysSoAndWritesNoSecret) {
    SetLogFile(test::SandboxRoot() / "log.txt");
    LoadFresh();
    gSettings.useInternetConfig = false;
    gSettings.httpProxyServerAuthenticateString = "bob:never-in-clear-77";
    SavePreferences();
    ASSERT_EQ(Preferences().Synchronize(), noErr);
    FlushLog();
    const std::string log = test::ReadWholeFile(test::SandboxRoot() / "log.txt");
    EXPECT_NE(log.find("The keyring is not available"), std::string::npos);
    EXPECT_EQ(log.find("never-in-clear-77"), std::string::npos);
    EXPECT_EQ(test::ReadWholeFile(Preferences().File()).find("never-in-clear-77"),
              std::string::npos);
}

}  // namespace
}  // namespace zl
