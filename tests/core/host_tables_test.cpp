/*
 * Exercises the shared tables that are looked up by host or login: sensitive servers, transfer
 * counts, favourites, connected hosts and saved certificates, plus the keychain search for a
 * proxy's login. Most tests fill a global table directly, call the function and inspect the
 * result. The tables outlive a single test, so the disconnect fixture empties those it uses. Its
 * recorder takes the place of the sharing and window services and also hears main-list changes,
 * putting them all in one list so that their order can be checked. The certificate test passes
 * work from a worker thread to the main thread through the event queue.
 */
#include "core/host_tables.h"

#include <gtest/gtest.h>
#include <thread>

#include "core/cocoa_bridge.h"
#include "core/event_hub.h"
#include "tests/support/null_services.h"
#include "core/services.h"
#include "events/application_events.h"
#include "platform/keychain/keychain.h"
#include "platform/prefs/preferences.h"
#include "platform/runtime/event_queue.h"
#include "platform/runtime/main_thread.h"
#include "platform/runtime/notification_center.h"
#include "tests/support/main_list_changes_recorder.h"
#include "tests/support/secret_service.h"

namespace zl {
namespace {

// Has only the url member, which is all that the list functions called here need from an element.
// The text must parse, because the result is dereferenced unchecked.
struct Mirror {
    explicit Mirror(const char* text) : url(*Url::Parse(text)) {}
    Url url;
};
using Mirrors = std::vector<Mirror>;

Url U(const char* text) {
    return *Url::Parse(text);
}

// ".b.c" is compared with the end of the host: "a.b.c" ends with it, "b.c" is too short, and
// "xb.c" has an x where the dot must be. An entry without a leading dot must equal the whole host,
// including case, so "B.c" does not cover "b.c".
TEST(SensitiveServers, ADotEntryCoversTheHostsEndingWithItAndOthersOneHost) {
    struct Case {
        const char* entry;
        const char* host;
        bool sensitive;
    } cases[] = {
        {".b.c", "a.b.c", true}, {".b.c", "b.c", false},  {".b.c", "xb.c", false},
        {"b.c", "b.c", true},    {"b.c", "a.b.c", false}, {"B.c", "b.c", false},
    };
    for (const Case& c : cases) {
        gSensitiveServers.With([&](auto& servers) {
            // The number beside the string shows that an element of another type does not disturb
            // the string entry.
            servers = SensitiveServersFromArray({Value::String(c.entry), Value::Int32(3)});
        });
        EXPECT_EQ(IsSensitiveHost(c.host), c.sensitive) << c.entry << " / " << c.host;
    }
    gSensitiveServers.With([](auto& servers) { servers = {".b.c"}; });
    EXPECT_TRUE(ContainsSensitiveURL(Mirrors{Mirror("http://x.org/f"), Mirror("ftp://a.b.c/f")}));
    // In the second URL a.b.c is part of the path and not the host, so it does not count.
    EXPECT_FALSE(ContainsSensitiveURL(Mirrors{Mirror("http://b.c/f"), Mirror("file:///a.b.c")}));
    EXPECT_EQ(gSensitiveServers.With(SensitiveServersToArray), Array{Value::String(".b.c")});
    gSensitiveServers.With([](auto& servers) { servers = {""}; });
    EXPECT_FALSE(ContainsSensitiveURL(Mirrors{Mirror("file:///a.b.c")}));
}

// Calls given a task table change both it and the global one. Two increments and one decrement
// leave 1 in each.
TEST(HostCounts, CountsNeverGoBelowZeroAndTheLargestIsReported) {
    HostCounts task;
    IncrementHostCount("a.example", &task);
    IncrementHostCount("a.example", &task);
    DecrementHostCount("a.example", &task);
    EXPECT_EQ(gHostTransferCounts.Lock()->at("a.example"), 1);
    EXPECT_EQ(task.at("a.example"), 1);
    // Going from 1 to 0 erases the entry instead of storing a zero, so the checks ask whether the
    // key exists.
    DecrementHostCount("a.example", &task);
    EXPECT_FALSE(gHostTransferCounts.Lock()->contains("a.example"));
    EXPECT_TRUE(task.empty());
    // With no entry left, a further decrement must not create one holding -1.
    DecrementHostCount("a.example", &task);
    EXPECT_TRUE(gHostTransferCounts.Lock()->empty());

    for (int i = 0; i < 2; ++i) {
        IncrementHostCountForURL(U("http://two.example/x"));
    }
    for (int i = 0; i < 3; ++i) {
        IncrementHostCountForURL(U("https://three.example:8443/y"));
    }
    IncrementHostCountForURL(U("file:///no/host"));
    // Counts belong to the host alone, so the ftp URL finds the three transfers made over https on
    // port 8443. The result is the larger of 2 and 3, not their sum.
    EXPECT_EQ(
        GetMaxHostCount(Mirrors{Mirror("http://two.example/a"), Mirror("ftp://three.example/b")}),
        3);
    EXPECT_EQ(GetMaxHostCount(Mirrors{Mirror("http://other.example/a"), Mirror("file:///x")}), 0);
    EXPECT_EQ(GetMaxHostCount(Mirrors{}), 0);
    DecrementHostCountForURL(U("http://two.example/z"));
    EXPECT_EQ(GetMaxHostCount(Mirrors{Mirror("http://two.example/a")}), 1);
}

// The result is the favourite's key in the table, not its address. "guest" finds the entry stored
// as "Guest" but "GUEST" does not, so this is no general case-insensitive match. Address and
// password must agree exactly, and port 2551 misses an entry for 2550.
TEST(FindFavouriteByLogin, GuestAndTheEmptyUserMeanGuestAndEverythingElseIsExact) {
    gFavourites.Lock()->clear();
    gFavourites.Lock()->insert_or_assign(
        "home", Favourite{"home", "10.0.0.2:2550", "Guest", "", false, false, nullptr});
    gFavourites.Lock()->insert_or_assign(
        "work", Favourite{"work", "10.0.0.3:2550", "ann", "pw", false, false, nullptr});
    EXPECT_EQ(FindFavouriteByLogin("10.0.0.2:2550", "guest", ""), "home");
    EXPECT_EQ(FindFavouriteByLogin("10.0.0.2:2550", "", ""), "home");
    EXPECT_EQ(FindFavouriteByLogin("10.0.0.2:2550", "GUEST", ""), std::nullopt);
    EXPECT_EQ(FindFavouriteByLogin("10.0.0.3:2550", "ann", "pw"), "work");
    EXPECT_EQ(FindFavouriteByLogin("10.0.0.3:2550", "ann", "PW"), std::nullopt);
    EXPECT_EQ(FindFavouriteByLogin("10.0.0.3:2551", "ann", "pw"), std::nullopt);
}

// What the disconnect asks of the sharing and window sides, and the main-list changes it posts.
struct Recorder : NullSharing, NullWindows, NullQueue {
    // Fixed answers that let both look-ups succeed without a real host list.
    int FindHostIndexByID(std::uint32_t) const override { return 0; }
    int FindHostIndexByName(std::string_view) const override { return 1; }
    bool IsContainerShown(std::uint32_t container) const override {
        return container == kFirstHostContainer || container == kFirstHostContainer + 1 ||
               container == kMyServersContainer;
    }
    void CancelUploadsForConnection(const ConnectedHost& host) override {
        calls.push_back("cancel " + host.hostName);
    }
    void RemoveConnectedHost(std::uint32_t id) override {
        calls.push_back("remove " + std::to_string(id));
    }
    void ShowDisconnectConfirmation(std::uint32_t id,
                                    const std::optional<std::string>& name) override {
        // A missing name is written as "-", so a confirmation by ID can be told from one by name.
        calls.push_back("confirm " + std::to_string(id) + " " + name.value_or("-"));
    }
    std::vector<std::string> calls;
    // Declared after calls, so it is built later and destroyed first, and the list exists for as
    // long as changes can arrive. Kinds of change not named here are ignored.
    test::MainListChangesRecorder changes{[this](const MainListChange& change) {
        if (change.what == MainListChange::What::kRowsRemoved) {
            calls.push_back("remove row");
        } else if (change.what == MainListChange::What::kContainerClosed) {
            calls.push_back("close");
        } else if (change.what == MainListChange::What::kRowsChanged) {
            calls.push_back("redraw");
        }
    }};
};

class DisconnectTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ServiceSet services = NullServices();
        services.Install(recorder_);
        InstallServices(services);
        gConnectedHosts.Lock()->clear();
        gFavourites.Lock()->clear();
        gRendezvousHosts.clear();
        LocalNotificationCenter::Default().AddObserver(
            this, "ConnectedHostListChanged", [this](const LocalNotification&) { ++posted_; });
    }
    // The observer captures the fixture, so it must be removed before the fixture goes away.
    // Installing the null services also drops the recorder from use.
    void TearDown() override {
        LocalNotificationCenter::Default().RemoveObserver(this);
        InstallServices(NullServices());
    }
    // Enters a host in the connected table and, if a favourite is named, a favourite marked
    // connected that shares the same host object. ID 64 gives the name "peer64" and the address
    // "peer64:2550". A null favourite leaves that table alone.
    std::shared_ptr<ConnectedHost> Connect(std::uint32_t id, const char* favourite) {
        auto host = std::make_shared<ConnectedHost>();
        host->hostID = id;
        host->hostName = "peer" + std::to_string(id);
        if (favourite) {
            host->favouriteName = favourite;
            gFavourites.Lock()->insert_or_assign(
                favourite,
                Favourite{favourite, host->hostName + ":2550", "Guest", "", false, true, host});
        }
        gConnectedHosts.Lock()->insert_or_assign(id, host);
        return host;
    }
    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
    int posted_ = 0;
};

TEST_F(DisconnectTest, AConfirmedDisconnectClearsTheFavouritesMark) {
    auto host = Connect(64, "office");
    SetPreferenceValue("prompt on disconnect", Value::Boolean(true));
    // With the second argument true and the preference on, the call only asks; the host stays in
    // the table until a call with false follows.
    DisconnectHost(host, true, false);
    EXPECT_EQ(recorder_->calls, std::vector<std::string>{"confirm 64 -"});
    EXPECT_TRUE(gConnectedHosts.Lock()->contains(64));

    recorder_->calls.clear();
    DisconnectHost(host, false, true);  // the confirmation's answer
    // The order matters: uploads are cancelled while the host is still known, and the sharing side
    // drops it last.
    EXPECT_EQ(recorder_->calls,
              (std::vector<std::string>{"cancel peer64", "remove row", "redraw", "remove 64"}));
    EXPECT_FALSE(gConnectedHosts.Lock()->contains(64));
    EXPECT_FALSE(gFavourites.Lock()->at("office").connected);
    EXPECT_FALSE(gFavourites.Lock()->at("office").host);
    EXPECT_EQ(posted_, 1);
}

TEST_F(DisconnectTest, ABusyHostOrAnEntryWithoutAHostIsLeftAlone) {
    auto host = Connect(65, nullptr);
    // The table holds the same object, so setting the flag after Connect is enough.
    host->busy = true;
    DisconnectHost(host, false, false);
    DisconnectHost(nullptr, false, false);
    RendezvousHost alone{"Alone's Mac", nullptr};
    DisconnectRendezvousHost(&alone, false, false);
    EXPECT_TRUE(recorder_->calls.empty());
    EXPECT_TRUE(gConnectedHosts.Lock()->contains(65));
    EXPECT_EQ(posted_, 0);
}

TEST_F(DisconnectTest, ABonjourEntryStaysWithItsLinkCleared) {
    auto host = Connect(66, nullptr);
    host->serviceName = "Bea's Mac";
    // The key equals the host's serviceName, which ties the two tables together.
    gRendezvousHosts["Bea's Mac"] = RendezvousHost{"Bea's Mac", host};
    auto plain = Connect(67, nullptr);
    SetPreferenceValue("prompt on disconnect", Value::Boolean(true));
    DisconnectAllRendezvousHosts();
    DisconnectAllHosts();
    // The Bonjour host is asked about by name with ID 0, the plain one by ID. DisconnectAllHosts
    // passes over host 66, or there would be a "confirm 66 -" as well.
    EXPECT_EQ(recorder_->calls, (std::vector<std::string>{"confirm 0 Bea's Mac", "confirm 67 -"}));

    recorder_->calls.clear();
    DisconnectRendezvousHost(&gRendezvousHosts.at("Bea's Mac"), false, false);
    // The preference is still on, but a false second argument skips the question. Neither a cancel
    // nor a remove call is recorded here, though host 66 does leave the connected table.
    EXPECT_EQ(recorder_->calls, (std::vector<std::string>{"close", "redraw"}));
    EXPECT_TRUE(gRendezvousHosts.contains("Bea's Mac"));
    EXPECT_FALSE(gRendezvousHosts.at("Bea's Mac").connectedHost);
    EXPECT_FALSE(gConnectedHosts.Lock()->contains(66));
    EXPECT_TRUE(gConnectedHosts.Lock()->contains(67));
}

TEST(SavedCertificates, AStoredCertificateIsFoundByHostAndReachesThePreferenceOnTheMainThread) {
    // The hub has to be in place before the event is dispatched, since its handling writes the
    // preference.
    EventHandlerRef hub;
    ASSERT_EQ(InstallApplicationEventHub(hub), noErr);
    std::thread worker([] {
        SetSavedCertificate(U("https://secure.example:8443/file"), {1, 2, 3});
    });
    worker.join();
    // The certificate is filed under the host alone, so another path and the missing port 8443
    // still find it.
    EXPECT_EQ(CopySavedCertificate(U("https://secure.example/other")), (Bytes{1, 2, 3}));
    EXPECT_EQ(CopySavedCertificate(U("https://else.example/")), std::nullopt);
    EXPECT_EQ(CopySavedCertificate(U("file:///secure.example")), std::nullopt);
    // The worker changed the table at once but only queued the preference write, which waits until
    // this thread dispatches the event.
    EXPECT_TRUE(Preferences().Copy("saved certs").IsNone());

    Event event(0, 0);
    ASSERT_EQ(ReceiveNextEvent(std::chrono::seconds(5), event), noErr);
    EXPECT_EQ(event.Class(), kEventClassCertificates);
    EXPECT_EQ(SendEventToEventTarget(event, EventDispatcherTarget()), noErr);
    const Value stored = Preferences().Copy("saved certs");
    ASSERT_TRUE(stored.AsDictionary());
    EXPECT_EQ(*FindData(*stored.AsDictionary(), "secure.example"), (Bytes{1, 2, 3}));
    EXPECT_EQ(SavedCertificatesFromDictionary(*stored.AsDictionary()),
              gSavedCertificates.With([](const CertificateTable& table) { return table; }));
}

TEST(FindInternetPasswordOfAProxy, ThePortIsNotSearchedAndAnEmptyServerFindsNothing) {
    test::SecretService keychain;
    ASSERT_TRUE(keychain.Ok());
    ASSERT_EQ(AddInternetPassword({"proxy.example", kSecProtocolTypeFTPProxy, "fred"}, "ftp-pw"),
              noErr);
    bool found = false;
    // Both start with leftover text so that the checks prove they are overwritten, on a miss too.
    std::string account = "stale", password = "stale";
    // The port is cut off before the search, because the item was stored under "proxy.example"
    // alone.
    FindInternetPassword("proxy.example:3128", kSecProtocolTypeFTPProxy, found, account, password);
    EXPECT_TRUE(found);
    EXPECT_EQ(account, "fred");
    EXPECT_EQ(password, "ftp-pw");
    for (const char* server : {"other.example:3128", ":80", ""}) {
        FindInternetPassword(server, kSecProtocolTypeFTPProxy, found, account, password);
        EXPECT_FALSE(found) << server;
        EXPECT_EQ(account, "");
        EXPECT_EQ(password, "");
    }
    // The server matches, but the item was stored for the FTP proxy protocol, so an HTTP proxy
    // search misses it.
    FindInternetPassword("proxy.example", kSecProtocolTypeHTTPProxy, found, account, password);
    EXPECT_FALSE(found);
}

}  // namespace
}  // namespace zl
