// The sharing client against the real line server, and against scripted peers that misbehave.
#include "sharing/sharing_client.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <mutex>

#include "core/host_tables.h"
#include "core/log.h"
#include "core/services.h"
#include "platform/mdns/mdns_connection.h"
#include "platform/mdns/service_advertiser.h"
#include "platform/prefs/preferences.h"
#include "platform/runtime/event_queue.h"
#include "platform/runtime/main_thread.h"
#include "sharing/bonjour_services.h"
#include "sharing/client_launchers.h"
#include "sharing/remote_host_list.h"
#include "sharing/sharing_client_events.h"
#include "sharing/sharing_server.h"
#include "tests/sharing/loopback_peer.h"
#include "tests/support/mdns_daemon.h"
#include "tests/support/null_services.h"
#include "tests/support/ports.h"
#include "tests/support/scripted_server.h"
#include "tests/support/wait_until.h"

namespace zl {
namespace {

using namespace std::chrono_literals;
using net::test::ScriptedConnection;
using net::test::ScriptedServer;

constexpr std::uint32_t kFilms = kFirstUserFolder;
constexpr std::uint32_t kHidden = kFirstUserFolder + 1;

// A peer with one account, a shared folder of two downloads, a folder the account may not see
// and one received file.
class PeerTables : public SharingSessionInputs {
  public:
    bool GuestEnabled() override { return false; }
    // Only "alice" exists and guests are off, so "bob" or an empty user name is refused. Her first
    // folder list leaves out kHidden, although the tables below offer all three folders to the
    // builders.
    std::optional<SessionAccount> FindAccount(std::string_view name) override {
        if (name != "alice") {
            return std::nullopt;
        }
        return SessionAccount{"alice", "secret", {kFilms, kReceivedFilesContainer}, {kFilms}, true};
    }
    std::optional<std::string> ComputerName() override { return "Studio"; }
    void WithFolders(const FoldersBuilder& build) override { build(Folders(), true); }
    void WithItems(const SessionAccount&, const ItemsBuilder& build) override {
        build(Folders(), [](std::uint32_t uid) -> std::optional<SharedItemRow> {
            SharedItemRow row;
            row.uid = uid;
            row.completed = uid == 501;
            // Item 501 carries a name that climbs out of a folder and 502 has none, so the client
            // must strip the one and make up the other from a URL.
            row.name = uid == 501 ? "../../x" : "";
            row.urls = {uid == 501 ? "http://a.example/x" : "http://a.example/dir/song.mp3",
                        "http://b.example/song.mp3"};
            return row;
        });
    }
    std::vector<ReceivedFileRow> ReceivedFiles() override {
        return {{"report.pdf", 10, "B3D1", true, "/incoming/alice/report.pdf"}};
    }
    std::optional<std::string> IncomingFolder() override { return "/incoming"; }
    // The peer runs in the same process as the client. Its messages are dropped so that they
    // cannot end a wait that counts new log entries.
    void PostLogMessage(std::string) override {}

  private:
    static std::vector<SharedFolderRow> Folders() {
        return {{kFilms, "Films", 1, {501, 502}},
                {kHidden, "Private", 1, {503}},
                {kReceivedFilesContainer, "Received", 0, {}}};
    }
};

// Keeps what the client would have shown. Both overrides write under the mutex, so a test must not
// hold it while it pumps events: a handler that shows an alert could not get the lock.
struct RecordingAlerts : NullWindows {
    void ShowStandardAlert(std::string_view text) override {
        const std::lock_guard lock(mutex);
        alerts.emplace_back(text);
    }
    void ShowConnectToHostWindow(const std::string& address,
                                 const std::optional<std::string>& /*serviceName*/,
                                 std::shared_ptr<void> request) override {
        const std::lock_guard lock(mutex);
        loginWindows.push_back(address);
        refused = std::static_pointer_cast<ClientSessionRequest>(request);
    }
    std::mutex mutex;
    std::vector<std::string> alerts;
    std::vector<std::string> loginWindows;
    std::shared_ptr<ClientSessionRequest> refused;
};

class SharingClientTest : public ::testing::Test {
  protected:
    // The recording windows go in over the null services, which fill the other slots. A listener
    // that fails to start ends SetUp early; gtest then skips the test body but still runs
    // TearDown.
    void SetUp() override {
        listener_ = test::StartLoopbackListener(std::make_shared<PeerTables>());
        ASSERT_TRUE(listener_);
        ServiceSet services = NullServices();
        services.Install(windows_);
        InstallServices(services);
        InstallSharingClientHandler(handler_);
    }
    // The tables, the host list and the limits are global, so whatever stays here reaches the next
    // test. Sessions end first, because a running one could still add a host after the tables are
    // cleared.
    void TearDown() override {
        EXPECT_TRUE(EndSharingClientSessions(10s));
        SetSharingClientLimits({});
        CancelAllRendezvousResolves();
        StopBrowsingSharingServices();
        gRendezvousHosts.clear();
        gConnectedHosts.Lock()->clear();
        gFavourites.Lock()->clear();
        ClearHostList();
        InstallServices(NullServices());
    }

    std::string PeerAddress() const { return "127.0.0.1:" + std::to_string(listener_->Port()); }

    // The request is in and out: SharingClientSession fills in hostID, which the tests then pass
    // to Host(). With silent set, a refused login ends as kClientSessionRefused; without it, as
    // kClientSessionLoginRetry.
    ClientSessionRequest Request(std::string address, std::string password, bool silent = true) {
        ClientSessionRequest request;
        request.address = std::move(address);
        request.user = "alice";
        request.password = std::move(password);
        request.silent = silent;
        return request;
    }

    // Runs the main thread's events until `done` holds.
    bool PumpUntil(const std::function<bool()>& done) {
        // Each receive waits at most 100 ms, so a condition that another thread makes true without
        // an event is still noticed. `done` runs on this thread and has to give up its locks
        // before it returns, because the handlers may need them.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            Event event;
            if (ReceiveNextEvent(100ms, event) == noErr) {
                SendEventToEventTarget(event, MainEventTarget());
            }
        }
        return true;
    }

    // The shared pointer is copied under the lock and keeps the host alive after the client has
    // taken it out of the table. An unknown id gives null.
    static std::shared_ptr<ConnectedHost> Host(std::uint32_t id) {
        const auto hosts = gConnectedHosts.Lock();
        const auto found = hosts->find(id);
        return found == hosts->end() ? nullptr : found->second;
    }

    std::unique_ptr<SharingListener> listener_;
    std::shared_ptr<RecordingAlerts> windows_ = std::make_shared<RecordingAlerts>();
    EventHandlerRef handler_;
};

TEST_F(SharingClientTest, ReadsThePeersNameFoldersItemsAndReceivedFiles) {
    ClientSessionRequest request = Request(PeerAddress(), "secret");
    ASSERT_EQ(SharingClientSession(request), kClientSessionSucceeded);
    const auto host = Host(request.hostID);
    ASSERT_TRUE(host);
    EXPECT_GE(host->hostID, 64u);
    EXPECT_EQ(host->displayName, "Studio");
    EXPECT_EQ(host->rights, 1u);
    EXPECT_FALSE(host->busy);

    const RegionGuard guard(host->lock);
    ASSERT_EQ(host->folders.size(), 2u) << "the hidden folder is not listed";
    const RemoteFolder& films = host->folders.at(kFilms);
    ASSERT_EQ(films.items.size(), 2u);
    const RemoteItem& hostile = films.items.at(501);
    EXPECT_EQ(hostile.name.find('/'), std::string::npos) << hostile.name;
    EXPECT_NE(hostile.flags & kRemoteItemFetchableFlag, 0);
    EXPECT_EQ(hostile.urls.size(), 2u);
    // The peer sent no name for 502. Both of its URLs end in song.mp3, and the client takes that
    // last part as the name.
    EXPECT_EQ(films.items.at(502).name, "song.mp3");
    EXPECT_EQ(films.items.at(502).flags & kRemoteItemFetchableFlag, 0);

    const RemoteFolder& received = host->folders.at(kReceivedFilesContainer);
    EXPECT_EQ(received.name, "Received Files");
    ASSERT_EQ(received.items.size(), 1u);
    const RemoteItem& file = received.items.at(1);
    // The URL takes the port after the sharing port and the third field of the row: a listener on
    // 40000 gives port 40001 and the query B3D1. The row's path, local to the peer, does not
    // appear.
    EXPECT_EQ(file.urls,
              std::vector<std::string>{"http://127.0.0.1:" + std::to_string(listener_->Port() + 1) +
                                       "/receivedFile?B3D1"});
    EXPECT_EQ(file.name, "report.pdf");
}

// A scripted peer that logs the client in and then runs `after` for its FOLDERS command.
ScriptedServer::Script LoggedInPeer(std::function<void(ScriptedConnection&)> after) {
    // The second command is turned down with -ERR, and the session must carry on to the next one.
    // When `after` returns the script is over, so a peer that should stay connected but silent has
    // to block in ReadLine.
    return [after](ScriptedConnection& peer, int) {
        peer.Send(FormatGreeting(std::string(kChallengeLength, 'A')));
        peer.ReadLine();
        peer.Send("+OK 0 Authentication accepted.\r\n");
        peer.ReadLine();
        peer.Send("-ERR unknown command\r\n");
        peer.ReadLine();
        after(peer);
    };
}

TEST_F(SharingClientTest, EndsWithAClearCodeWhenThePeerMisbehaves) {
    // The limits are small so that the cases end fast. The stall time meets a peer that says +OK
    // and nothing more; the size limits meet replies of 128 KiB against 64 KiB and 1000 records
    // against 500.
    SetSharingClientLimits(
        {.stallTimeout = 300ms, .maxListingBytes = 64 * 1024, .maxListingRecords = 500});
    const std::string record = "UID:1048576\r\nName:Films\r\nFlags:1\r\nItemEnd:\r\n";
    struct Case {
        const char* what;
        ScriptedServer::Script script;
        std::int32_t expected;
        // Whether the host is in gConnectedHosts after the session. It is entered once the login
        // has been accepted, so only the peer that fails at the greeting leaves none.
        bool hostEntered;
    };
    const Case cases[] = {
        {"short greeting", [](ScriptedConnection& peer, int) { peer.Send("+OK 3011\r\n"); },
         kClientSessionRefused, false},
        {"quits mid-listing",
         LoggedInPeer([&](ScriptedConnection& peer) { peer.Send("+OK\r\n" + record); }), ECONNRESET,
         true},
        {"stalls", LoggedInPeer([](ScriptedConnection& peer) {
             peer.Send("+OK\r\n");
             // Blocks until the client hangs up. Without it the script would end and close the
             // connection, and the client would see a reset, as in the mid-listing case, instead
             // of a timeout.
             peer.ReadLine();
         }),
         ETIMEDOUT, true},
        {"endless listing", LoggedInPeer([&](ScriptedConnection& peer) {
             std::string many = "+OK\r\n";
             while (many.size() < 128 * 1024) {
                 many += record;
             }
             peer.Send(many);
             peer.ReadLine();
         }),
         EMSGSIZE, true},
        {"many small records", LoggedInPeer([](ScriptedConnection& peer) {
             std::string many = "+OK\r\n";
             // 1000 end markers of 10 bytes make about 10 KB, far below the 64 KiB limit, so the
             // record count is what stops this one.
             for (int record = 0; record < 1000; ++record) {
                 many += "ItemEnd:\r\n";
             }
             peer.Send(many);
             peer.ReadLine();
         }),
         EMSGSIZE, true},
        {"overlong line", LoggedInPeer([](ScriptedConnection& peer) {
             // 1005 bytes of one line with no line end: small enough for the listing limit, so the
             // client has to refuse it by line length, before the stall time runs out.
             peer.Send("+OK\r\nName:" + std::string(1000, 'n'));
             peer.ReadLine();
         }),
         kClientSessionMalformed, true},
        {"refuses the folders",
         LoggedInPeer([](ScriptedConnection& peer) { peer.Send("-ERR no\r\n"); }),
         kClientSessionMalformed, true},
    };
    for (const Case& test : cases) {
        ScriptedServer peer(test.script);
        ClientSessionRequest request = Request("127.0.0.1:" + std::to_string(peer.Port()), "x");
        EXPECT_EQ(SharingClientSession(request), test.expected) << test.what;
        // The main thread finds the host it must remove.
        EXPECT_EQ(Host(request.hostID) != nullptr, test.hostEntered) << test.what;
    }
}

TEST_F(SharingClientTest, AWrongPasswordIsRefusedAndCancelEndsAWaitingSession) {
    ClientSessionRequest silent = Request(PeerAddress(), "wrong");
    EXPECT_EQ(SharingClientSession(silent), kClientSessionRefused);
    ClientSessionRequest asked = Request(PeerAddress(), "wrong", false);
    EXPECT_EQ(SharingClientSession(asked), kClientSessionLoginRetry);
    EXPECT_TRUE(gConnectedHosts.Lock()->empty());

    // Fulfilled when the peer's script starts, which shows that the connection is up. The peer
    // sends no greeting, so the client is still waiting for one when the cancel comes.
    std::promise<void> accepted;
    ScriptedServer silentPeer([&](ScriptedConnection& peer, int) {
        accepted.set_value();
        peer.ReadLine();
    });
    ClientSessionRequest waiting = Request("127.0.0.1:" + std::to_string(silentPeer.Port()), "x");
    // SharingClientSession blocks until the session ends, so it needs its own thread. `waiting` is
    // shared by reference and must live until result.get() returns.
    auto result = std::async(std::launch::async, [&] { return SharingClientSession(waiting); });
    accepted.get_future().wait();
    waiting.cancel->Cancel();
    EXPECT_EQ(result.get(), kClientSessionCancelled);
    EXPECT_TRUE(gConnectedHosts.Lock()->empty());
}

// Whether a script, the auto-connect or the user asked, a failed connection leaves a line in the
// log that says why; a window's connection also shows the login sheet or the alert.
TEST_F(SharingClientTest, EveryFailedConnectionSaysWhyInTheLog) {
    ScriptedServer webServer(
        [](ScriptedConnection& peer, int) { peer.Send("HTTP/1.0 400 Bad Request\r\n\r\n"); });
    const std::string closed = "127.0.0.1:" + std::to_string(test::FreeLoopbackPort());
    // A label longer than 63 bytes cannot be asked for, so no query leaves the machine.
    const std::string unknownName = std::string(64, 'n') + ".invalid";
    struct Case {
        std::string address;
        std::string user;
        std::string password;
        bool silent;
        std::string logged;
        bool loginSheet;
        bool alert;
    };
    // An empty user name is reported as "Guest" and refused like a wrong password. Not being
    // silent, it brings the login window and no alert, while the closed port brings the alert and
    // no window.
    const Case cases[] = {
        {PeerAddress(), "alice", "wrong", true,
         "Could not connect to " + PeerAddress() +
             ": it refused the login as \"alice\" (unknown user or wrong password)",
         false, false},
        {PeerAddress(), "bob", "secret", true, "it refused the login as \"bob\"", false, false},
        {PeerAddress(), "", "", false, "it refused the login as \"Guest\"", true, false},
        {closed, "alice", "x", true,
         "Could not connect to " + closed +
             ": nothing answers on its sharing port (Zephlow is not running there, or does not "
             "share folders)",
         false, false},
        {closed, "alice", "x", false, "nothing answers on its sharing port", false, true},
        {unknownName, "alice", "x", true, "no computer named \"" + unknownName + "\" was found",
         false, false},
        {"127.0.0.1:" + std::to_string(webServer.Port()), "alice", "x", true,
         "it does not answer as Zephlow does", false, false},
    };
    for (const Case& test : cases) {
        const std::size_t logged = CopyLogEntries().size();
        {
            // In a scope of its own: the handlers run by PumpUntil take this mutex to record a
            // window or alert.
            const std::lock_guard lock(windows_->mutex);
            windows_->alerts.clear();
            windows_->loginWindows.clear();
        }
        if (test.silent) {
            StartSilentClientSession(test.address, test.user, test.password, std::nullopt);
        } else {
            StartClientSession(test.address, test.user, test.password, std::nullopt, std::nullopt);
        }
        // No event is pumped after the new log line is seen, so the login window or alert has to
        // be up by then.
        ASSERT_TRUE(PumpUntil([&] { return CopyLogEntries().size() > logged; })) << test.logged;
        const LogEntry entry = CopyLogEntries().back();
        EXPECT_TRUE(entry.isError);
        EXPECT_NE(entry.message.find(test.logged), std::string::npos) << entry.message;
        const std::lock_guard lock(windows_->mutex);
        EXPECT_EQ(windows_->loginWindows.size(), test.loginSheet ? 1u : 0u) << test.logged;
        EXPECT_EQ(windows_->alerts.size(), test.alert ? 1u : 0u) << test.logged;
        if (test.alert && !windows_->alerts.empty()) {
            EXPECT_TRUE(windows_->alerts.front().starts_with("Zephlow is unable to connect to " +
                                                             test.address))
                << windows_->alerts.front();
        }
    }
    EXPECT_TRUE(gConnectedHosts.Lock()->empty());
    EXPECT_EQ(CountHosts(), 0u);
}

TEST_F(SharingClientTest, TheMainThreadListsAConnectionAndRemovesAFailedOne) {
    // The session below is not told of this favourite. The link, and with it the row label
    // "Studio", has to be found from the address and login.
    gFavourites.Lock()->insert_or_assign(
        "Studio", Favourite{"Studio", PeerAddress(), "alice", "secret", false, false, nullptr});
    StartClientSession(PeerAddress(), "alice", "secret", std::nullopt, std::nullopt);
    ASSERT_TRUE(PumpUntil([] { return CountHosts() == 1; }));
    const auto entry = GetHostAtIndex(0);
    const auto host = Host(entry->hostID);
    ASSERT_TRUE(host);
    EXPECT_EQ(host->favouriteName, "Studio");
    EXPECT_TRUE(gFavourites.Lock()->at("Studio").connected);
    EXPECT_EQ(HostRowLabel(*entry), "Studio");

    // Connecting a connected favourite does nothing.
    ConnectToFavourite("Studio", false);
    // A refused login goes to the login window with its request, without an alert.
    StartClientSession(PeerAddress(), "alice", "wrong", std::string("Other"), std::nullopt);
    ASSERT_TRUE(PumpUntil([&] {
        const std::lock_guard lock(windows_->mutex);
        return !windows_->loginWindows.empty();
    }));
    EXPECT_EQ(windows_->loginWindows, std::vector<std::string>{PeerAddress()});
    ASSERT_TRUE(windows_->refused);
    EXPECT_EQ(windows_->refused->password, "wrong");
    EXPECT_TRUE(windows_->alerts.empty());
    EXPECT_EQ(CountHosts(), 1u);
    EXPECT_EQ(gConnectedHosts.Lock()->size(), 1u);

    // A re-read that fails takes the host out of the tables and the host list.
    listener_.reset();
    RefreshRemoteHost(host->hostID);
    // Checked before any event is pumped: the refresh drops the old name at once. `host` stays
    // usable after the removal because the test holds its own shared pointer.
    EXPECT_TRUE(host->displayName == std::nullopt);
    ASSERT_TRUE(PumpUntil([] { return CountHosts() == 0; }));
    EXPECT_TRUE(gConnectedHosts.Lock()->empty());
    EXPECT_FALSE(gFavourites.Lock()->at("Studio").connected);
}

TEST_F(SharingClientTest, SavedHostsConnectAgainSilently) {
    gFavourites.Lock()->insert_or_assign(
        "Studio", Favourite{"Studio", PeerAddress(), "alice", "secret", false, false, nullptr});
    gFavourites.Lock()->insert_or_assign(
        "Gone", Favourite{"Gone", "127.0.0.1:1", "alice", "secret", false, false, nullptr});
    // Three saved names: one that connects, one whose port is expected to have no listener, and
    // one with no favourite behind it.
    Array saved{Value::String("Studio"), Value::String("Gone"), Value::String("Removed")};
    Preferences().Set("Hosts2", Value::MakeArray(std::move(saved)));
    AutoConnectSavedHosts();
    ASSERT_TRUE(PumpUntil([] { return gFavourites.Lock()->at("Studio").connected; }));
    // Studio may connect before the attempt for Gone is over. Ending the sessions and then
    // draining the events gives that failure its chance to raise an alert; the drain stops after
    // 100 ms without an event.
    EXPECT_TRUE(EndSharingClientSessions(10s));
    for (Event event; ReceiveNextEvent(100ms, event) == noErr; event = Event()) {
        SendEventToEventTarget(event, MainEventTarget());
    }
    const std::lock_guard lock(windows_->mutex);
    EXPECT_TRUE(windows_->alerts.empty()) << windows_->alerts.front();
}

// The peer announced on a private mDNS daemon, as another copy on this machine would be.
TEST_F(SharingClientTest, ABonjourFavouriteConnectsThroughItsResolveAndGoesWithItsComputer) {
    // A reason given by Skipped() skips the test. The daemon is local to the body, so it is gone
    // before TearDown stops the browsing.
    test::MdnsDaemon daemon;
    if (!daemon.Skipped().empty()) {
        GTEST_SKIP() << daemon.Skipped();
    }
    ASSERT_TRUE(daemon.Ok());
    ASSERT_TRUE(StartBrowsingSharingServices());
    auto peer = std::make_unique<ServiceAdvertiser>(
        MdnsConnection::Create(),
        ServiceRegistration{kSharingServiceType, "Studio", "", listener_->Port(), {}}, nullptr);
    ASSERT_TRUE(PumpUntil([] { return gRendezvousHosts.contains("Studio"); }));
    EXPECT_EQ(FindHostIndexByName("Studio"), 0);

    // The address field holds a service name here and the flag after the password is true, so
    // connecting has to resolve "Studio" first.
    gFavourites.Lock()->insert_or_assign(
        "Desk", Favourite{"Desk", "Studio", "alice", "secret", true, false, nullptr});
    ConnectToFavourite("Desk", false);
    ASSERT_TRUE(PumpUntil([] { return gFavourites.Lock()->at("Desk").connected; }));
    // Refers into gRendezvousHosts, which is read without a lock on the thread that pumps the
    // events. The reference dangles once the entry is erased, so nothing below uses it after
    // peer.reset().
    RendezvousHost& record = gRendezvousHosts.at("Studio");
    ASSERT_TRUE(record.connectedHost);
    EXPECT_FALSE(record.connecting);
    EXPECT_FALSE(record.resolver);
    EXPECT_EQ(record.connectedHost->user, "alice");
    EXPECT_EQ(record.connectedHost->serviceName, "Studio");
    // The connection hangs off the computer's own entry.
    EXPECT_EQ(CountHosts(), 1u);

    const std::shared_ptr<ConnectedHost> host = record.connectedHost;
    RefreshRemoteHost(host->hostID);
    EXPECT_TRUE(record.connecting);
    ASSERT_TRUE(PumpUntil([&] { return !record.connecting; }));
    EXPECT_EQ(record.connectedHost, host);
    EXPECT_EQ(host->displayName, "Studio");

    // The listener is still up, so what removes the host is the lost announcement and not a failed
    // read.
    peer.reset();
    ASSERT_TRUE(PumpUntil([] { return !gRendezvousHosts.contains("Studio"); }));
    EXPECT_EQ(CountHosts(), 0u);
    EXPECT_TRUE(gConnectedHosts.Lock()->empty());
    EXPECT_FALSE(gFavourites.Lock()->at("Desk").connected);
    const std::lock_guard lock(windows_->mutex);
    EXPECT_TRUE(windows_->alerts.empty()) << windows_->alerts.front();
}

}  // namespace
}  // namespace zl
