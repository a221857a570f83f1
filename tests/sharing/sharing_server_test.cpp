/*
 * Runs a real SharingListener on the loopback interface and talks to it through test clients,
 * covering login, commands, session limits, timeouts and restarts. TableInputs answers the
 * server's questions from plain tables that a test fills before it starts the listener. A client
 * reads the greeting, logs in with the challenge from it and then sends commands, and replies are
 * often compared with the protocol's own formatting functions. Sessions can outlive their listener
 * and share ownership of the inputs, so teardown waits until they have let go.
 */
#include "sharing/sharing_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <regex>
#include <utility>

#include "platform/net/socket.h"
#include "tests/sharing/sharing_test_client.h"
#include "tests/support/crowding_peer.h"
#include "tests/support/loopback_exchange.h"
#include "tests/support/wait_until.h"

namespace zl {
namespace {

using test::TestClient;

constexpr std::uint32_t kMovies = 0x100000;

// Sessions call in while the test looks on, so the overrides that touch the tables or the log take
// the mutex. It is not recursive: code running under it must not call another locking method.
class TableInputs : public SharingSessionInputs {
  public:
    bool GuestEnabled() override { return false; }
    std::optional<SessionAccount> FindAccount(std::string_view name) override {
        const std::lock_guard lock(mutex_);
        const auto found = accounts.find(std::string(name));
        if (found == accounts.end()) {
            return std::nullopt;
        }
        return found->second;
    }
    std::optional<std::string> ComputerName() override { return "Studio"; }
    // The reply is built while the mutex is held, so the folder table cannot be locked by anyone
    // else meanwhile. The count goes up before the build and therefore tells how many replies were
    // begun, not how many were sent.
    void WithFolders(const FoldersBuilder& build) override {
        const std::lock_guard lock(mutex_);
        ++folderReplies;
        build(folders, true);
    }
    void WithItems(const SessionAccount&, const ItemsBuilder& build) override {
        const std::lock_guard lock(mutex_);
        // The lookup uses Item, which takes no lock, because the mutex is already held here and
        // locking it again would deadlock.
        build(folders, [this](std::uint32_t uid) { return Item(uid); });
    }
    std::vector<ReceivedFileRow> ReceivedFiles() override {
        const std::lock_guard lock(mutex_);
        return receivedFiles;
    }
    std::optional<std::string> IncomingFolder() override { return "/incoming"; }
    std::optional<SharedItemRow> Item(std::uint32_t uid) const {
        for (const SharedItemRow& item : items) {
            if (item.uid == uid) {
                return item;
            }
        }
        return std::nullopt;
    }
    void PostLogMessage(std::string line) override {
        const std::lock_guard lock(mutex_);
        log.push_back(std::move(line));
    }
    // Returns a copy, so the caller can look through the lines while sessions add more.
    std::vector<std::string> Log() {
        const std::lock_guard lock(mutex_);
        return log;
    }

    std::map<std::string, SessionAccount> accounts;
    std::vector<SharedFolderRow> folders;
    std::vector<SharedItemRow> items;
    std::vector<ReceivedFileRow> receivedFiles;
    // Atomic because the tests read it without the mutex while sessions are still counting.
    std::atomic<int> folderReplies = 0;

  private:
    std::mutex mutex_;
    std::vector<std::string> log;
};

class SharingServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        inputs_->accounts["alice"] = {"alice", "secret", {kMovies}, {kMovies}, true};
        inputs_->folders = {{kMovies, "Movies", 0, {}}};
    }

    // Stopping the listener does not end its sessions at once. A use count of 1 means that only
    // the fixture still holds the inputs, so no session can call into them after the test.
    void TearDown() override {
        listener_.reset();
        ASSERT_TRUE(test::WaitUntil([this] { return inputs_.use_count() == 1; }));
    }

    // Port 0 lets the system choose a free port, which Port() then reports. The port and the
    // loopback restriction overwrite whatever the given options say, so a test only sets limits
    // and timeouts there.
    void StartListener(std::uint16_t port = 0, SharingListenerOptions options = {}) {
        options.port = port;
        options.loopbackOnly = true;
        auto started = SharingListener::Start(options, inputs_);
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SharingListener>>(started));
        listener_ = std::move(std::get<std::unique_ptr<SharingListener>>(started));
    }

    std::uint16_t Port() const { return listener_->Port(); }

    // Reads the greeting to get the challenge, so it must come before other reads on the
    // connection. The reply is left unread for the caller.
    static void LogIn(TestClient& client, std::string_view account, std::string_view password) {
        const std::string challenge = client.Challenge();
        client.Send(FormatLoginLine(account, challenge, password));
    }

    std::shared_ptr<TableInputs> inputs_ = std::make_shared<TableInputs>();
    std::unique_ptr<SharingListener> listener_;
};

TEST_F(SharingServerTest, GreetsWithVersionAndAFreshChallenge) {
    StartListener();
    TestClient first(Port());
    TestClient second(Port());
    const std::string greeting = first.ReadUntil("\r\n");
    EXPECT_TRUE(std::regex_match(greeting, std::regex("ZL3011<[0-9A-F]{32}>\r\n"))) << greeting;
    // Two sessions must differ, since a repeated challenge would let a recorded login response
    // work again.
    EXPECT_NE(greeting, second.ReadUntil("\r\n"));
}

TEST_F(SharingServerTest, AcceptsTheRightPasswordEvenSentByteByByte) {
    StartListener();
    TestClient client(Port());
    const std::string login = FormatLoginLine("alice", client.Challenge(), "secret");
    for (const char byte : login) {
        client.Send(std::string_view(&byte, 1));
    }
    EXPECT_EQ(client.ReadUntil("\r\n"), "+OK 1 Authentication accepted.\r\n");
    // The log line may come after the reply has reached the client, so the test waits for it
    // instead of reading the log at once.
    ASSERT_TRUE(test::WaitUntil([this] { return !inputs_->Log().empty(); }));
    // A lone carriage return separates the two parts of the message, and each folder name is
    // followed by a comma and a space, which explains the one at the end.
    EXPECT_EQ(inputs_->Log().front(),
              "Sucessful login from 127.0.0.1\rLogged in as alice, can access the following "
              "folder(s): Movies, ");
}

// Built-in folders have no stored name: none of them is logged as a blank.
TEST_F(SharingServerTest, TheLoginLogLineNamesEveryFolderAndNoBlank) {
    // Folders 1 and 2 are accessible but have empty names, so they are left out of the line. The
    // received files folder is stored without a name too, yet it is logged as Received Files.
    inputs_->accounts["alice"].access = {kMovies, 2, kReceivedFilesFolderUID, 1};
    inputs_->folders = {{kMovies, "Movies", 0, {}},
                        {1, "", 0, {}},
                        {2, "", 0, {}},
                        {kReceivedFilesFolderUID, "", 0, {}}};
    StartListener();
    TestClient client(Port());
    LogIn(client, "alice", "secret");
    EXPECT_EQ(client.ReadUntil("\r\n"), "+OK 1 Authentication accepted.\r\n");
    ASSERT_TRUE(test::WaitUntil([this] { return !inputs_->Log().empty(); }));
    EXPECT_EQ(inputs_->Log().front(),
              "Sucessful login from 127.0.0.1\rLogged in as alice, can access the following "
              "folder(s): Movies, Received Files, ");
}

TEST_F(SharingServerTest, RefusesAWrongPasswordLogsItAndHangsUp) {
    StartListener();
    TestClient client(Port());
    LogIn(client, "alice", "guess");
    EXPECT_EQ(client.ReadToEnd(), kBadAuthenticationReply);
    EXPECT_TRUE(client.closed());
    // Read without waiting, which works only if the server logs the failure before it closes the
    // connection.
    EXPECT_EQ(inputs_->Log(), std::vector<std::string>{"Failed login from 127.0.0.1"});
}

TEST_F(SharingServerTest, AnswersCommandsAfterLoginUntilQuit) {
    StartListener();
    TestClient client(Port());
    LogIn(client, "alice", "secret");
    client.ReadUntil("\r\n");
    const SessionAccount alice = inputs_->accounts["alice"];

    client.Send("FOLDERS\r\n");
    EXPECT_EQ(client.ReadUntil(kCommandEndLine), FormatFoldersReply(inputs_->folders, alice, true));
    // Two commands in one send must be answered in order, and the unknown one gets an error reply
    // without ending the session.
    client.Send("NAME\r\nBOGUS\r\n");
    // Reads up to the name, because this reply has two lines and stopping at the first line end
    // would leave half of it for the next check.
    EXPECT_EQ(client.ReadUntil("Studio\r\n"), "+OK\r\nStudio\r\n");
    EXPECT_EQ(client.ReadUntil("\r\n"), kUnknownCommandReply);
    client.Send("QUIT\r\n");
    // QUIT has no reply of its own, so the client sees nothing but the end of the connection.
    EXPECT_EQ(client.ReadToEnd(), "");
    EXPECT_TRUE(client.closed());
}

TEST_F(SharingServerTest, ListsItemsAndReceivedFilesForCommandsSentWithTheLogin) {
    SessionAccount& alice = inputs_->accounts["alice"];
    // Without this folder in the access list, RECV would give an empty listing.
    alice.access.push_back(kReceivedFilesFolderUID);
    inputs_->folders.front().itemUIDs = {7};
    SharedItemRow film;
    film.uid = 7;
    film.name = "film.mov";
    film.urls = {"http://example.org/film.mov"};
    inputs_->items = {film};
    // The second file lies in bob's subfolder, so the RECV reply below must contain only the
    // first.
    inputs_->receivedFiles = {{"notes.txt", 12, "UUID-1", true, "/incoming/alice/notes.txt"},
                              {"other.txt", 12, "UUID-2", true, "/incoming/bob/other.txt"}};
    StartListener();
    TestClient client(Port());
    // Login and commands go out together, so the server has to keep what follows the login line
    // and treat it as commands once the login is accepted.
    client.Send(FormatLoginLine("alice", client.Challenge(), "secret") + "ITEMS\r\nRECV\r\n");
    client.ReadUntil("\r\n");

    const ItemDirectory items = [this](std::uint32_t uid) { return inputs_->Item(uid); };
    EXPECT_EQ(client.ReadUntil(kCommandEndLine), FormatItemsReply(inputs_->folders, items, alice));
    EXPECT_EQ(client.ReadUntil(kCommandEndLine),
              "+OK\r\n" + FormatReceivedFileRecord(inputs_->receivedFiles.front()) +
                  std::string(kCommandEndLine));
}

TEST_F(SharingServerTest, APeerThatNeverReadsHoldsUpNoOtherSession) {
    SharedFolderRow& movies = inputs_->folders.front();
    movies.name = std::string(kMaxFolderNameBytes, 'm');
    inputs_->folders.assign(2000, movies);
    // Gives each folder its own UID and grants Alice access to it, so one FOLDERS reply carries
    // 2000 records with names of the greatest length.
    for (std::uint32_t index = 0; index < inputs_->folders.size(); ++index) {
        inputs_->folders[index].uid = kMovies + index;
        inputs_->accounts["alice"].access.push_back(kMovies + index);
    }
    StartListener();

    TestClient stalled(Port(), 4096);
    LogIn(stalled, "alice", "secret");
    stalled.ReadUntil("\r\n");
    std::string manyCommands;
    for (int count = 0; count < 100; ++count) {
        manyCommands += "FOLDERS\r\n";
    }
    stalled.Send(manyCommands);
    // Three replies begun show that the server is already working through the stalled client's
    // commands before the second client connects.
    ASSERT_TRUE(test::WaitUntil([this] { return inputs_->folderReplies >= 3; }));

    TestClient other(Port());
    LogIn(other, "alice", "secret");
    EXPECT_EQ(other.ReadUntil("\r\n"), "+OK 1 Authentication accepted.\r\n");
    other.Send("FOLDERS\r\n");
    EXPECT_EQ(other.ReadUntil(kCommandEndLine),
              FormatFoldersReply(inputs_->folders, inputs_->accounts["alice"], true));
    // The other client accounts for one reply, so the stalled session has begun at most 98 of its
    // 100. The server waits for a slow reader instead of building up every answer in memory.
    EXPECT_LT(inputs_->folderReplies, 100);
}

TEST_F(SharingServerTest, EndsASessionWhosePeerStaysSilent) {
    StartListener(0, {.idleTimeout = std::chrono::milliseconds(100)});
    TestClient client(Port());
    // Only the greeting arrives before the connection closes, so a timeout sends no message of its
    // own.
    EXPECT_EQ(client.ReadToEnd().size(), kGreetingLength);
    EXPECT_TRUE(client.closed());
}

// Sessions that never log in cannot lock out those that do.
TEST_F(SharingServerTest, ANewcomerEndsTheOldestSessionNotLoggedInButNoLoggedInOne) {
    struct Case {
        const char* name;
        SharingListenerOptions options;
        bool firstLogsIn;
        bool secondGreeted;
    };
    // The two limits, one for the whole listener and one for each address, are set to 1 in turn.
    // In both cases a logged-in first session keeps its place and the newcomer is closed without a
    // greeting, while a first session that has not logged in gives way.
    const Case cases[] = {
        {"a logged-in session keeps its place", {.maxSessions = 1}, true, false},
        {"a session not logged in makes room", {.maxSessions = 1}, false, true},
        {"a session not logged in makes room in its address's share",
         {.maxSessionsPerAddress = 1},
         false,
         true},
        {"an address's logged-in share keeps its place", {.maxSessionsPerAddress = 1}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartListener(0, c.options);
        TestClient first(Port());
        if (c.firstLogsIn) {
            LogIn(first, "alice", "secret");
        }
        // Reads the login reply if the client logged in and the greeting if not. Either one proves
        // that the first session is in place before the second connects.
        first.ReadUntil("\r\n");
        TestClient second(Port());
        if (c.secondGreeted) {
            EXPECT_EQ(second.ReadUntil("\r\n").size(), kGreetingLength);
            // Its connection stays open until its login deadline or the stop.
            ASSERT_TRUE(test::WaitUntil([this] { return listener_->RunningSessions() == 1; }));
        } else {
            EXPECT_EQ(second.ReadToEnd(), "");
            EXPECT_TRUE(second.closed());
        }
        listener_.reset();
        // Cuts what the stopped listener left behind, so that sessions from this case do not reach
        // into the next.
        EXPECT_TRUE(EndSharingSessions(std::chrono::seconds(10)));
        if (c.secondGreeted) {
            EXPECT_EQ(first.ReadToEnd(), "");
            EXPECT_TRUE(first.closed());
        }
    }
}

// A peer on the user's own address holds the address's share with silent connections and opens
// again, at once, every one that closes.
TEST_F(SharingServerTest, SilentConnectionsOnTheUsersAddressCannotKeepTheUserOut) {
    const SharingListenerOptions options;
    StartListener(0, options);
    // If the queue length cannot be read, it counts as 0 and the check fails.
    EXPECT_GE(test::ListenQueueLength(Port()).value_or(0), options.maxSessions)
        << "a burst of connections waits for the accept, not for the peers' next tries";
    // As many as the address may hold, and as many again, all at once.
    test::CrowdingPeer peer(Port(), 2 * options.maxSessionsPerAddress);
    // The test starts only once the address's share is full, so that the first login really has to
    // displace a silent session.
    ASSERT_TRUE(test::WaitUntil(
        [&] { return listener_->RunningSessions() == options.maxSessionsPerAddress; }));
    for (int login = 0; login < 8; ++login) {
        SCOPED_TRACE(login);
        TestClient user(Port());
        LogIn(user, "alice", "secret");
        ASSERT_EQ(user.ReadUntil("\r\n"), "+OK 1 Authentication accepted.\r\n");
        user.Send("QUIT\r\n");
        // Reading to the end waits until the server has closed this session, before the next login
        // begins.
        EXPECT_EQ(user.ReadToEnd(), "");
    }
    // The peer opens a new connection when one closes. Ended sessions keep their connections open
    // until the login deadline, so it gets no signal to come back and crowd the user out.
    EXPECT_EQ(peer.Reopened(), 0) << "the peer never learnt its connections were ended";
}

// A burst of silent connections from one address: those ended to make room close at their
// login deadline, though nobody connects after them.
TEST_F(SharingServerTest, ConnectionsEndedToMakeRoomCloseAtTheirDeadline) {
    const SharingListenerOptions options{.loginTimeout = std::chrono::seconds(1),
                                         .maxSessionsPerAddress = 2};
    StartListener(0, options);
    std::vector<net::UniqueFd> burst;
    // Six connections with room for two mean that four are ended to make room. The last two never
    // log in either, so they meet the same deadline.
    for (int index = 0; index < 6; ++index) {
        burst.push_back(test::ConnectLoopback(Port()));
    }
    // One point in time serves all six: the login timeout of 1 second plus 10 seconds of slack for
    // a busy machine.
    const auto by =
        std::chrono::steady_clock::now() + options.loginTimeout + std::chrono::seconds(10);
    for (std::size_t index = 0; index < burst.size(); ++index) {
        EXPECT_TRUE(test::ClosedBy(burst[index].Get(), by)) << index;
    }
}

TEST_F(SharingServerTest, TheLoginHasADeadlineWhateverTricklesIn) {
    // With an idle timeout of one hour and a login timeout of zero, only the login deadline can
    // end this session.
    StartListener(0, {.idleTimeout = std::chrono::hours(1), .loginTimeout = {}});
    TestClient client(Port());
    // Sent without a line end, so the login never completes. These bytes must neither extend the
    // deadline nor draw a reply.
    client.Send("alice*/*/");
    EXPECT_EQ(client.ReadToEnd().size(), kGreetingLength);
    EXPECT_TRUE(client.closed());
}

TEST_F(SharingServerTest, StartsAgainOnTheSamePortAfterStop) {
    StartListener();
    const std::uint16_t port = Port();
    {
        // The port must have carried a real session, because the remains of a used connection
        // could otherwise keep the next bind from succeeding. The block closes the client before
        // the listener stops.
        TestClient client(port);
        LogIn(client, "alice", "secret");
        client.ReadUntil("\r\n");
    }
    listener_.reset();
    StartListener(port);
    TestClient client(port);
    EXPECT_EQ(client.ReadUntil("\r\n").size(), kGreetingLength);
}

TEST_F(SharingServerTest, ASecondListenerOnTheSamePortFailsAndLeavesItFree) {
    StartListener();
    const std::uint16_t port = Port();
    auto second = SharingListener::Start({.port = port, .loopbackOnly = true}, inputs_);
    ASSERT_TRUE(std::holds_alternative<SharingListener::Failure>(second));
    // The failure names the step that went wrong. The second start must not disturb the first
    // listener or keep hold of the port, which the restart below would reveal.
    EXPECT_EQ(std::get<SharingListener::Failure>(second).step, "bind");
    listener_.reset();
    StartListener(port);
    EXPECT_EQ(TestClient(port).ReadUntil("\r\n").size(), kGreetingLength);
}

// Uses the one listener that belongs to the application instead of the fixture's.
// StartSharingListener returns nullopt on success, so the comparisons with nullopt check that it
// started.
TEST_F(SharingServerTest, TheApplicationListenerStopsAndStartsAgainOnItsPort) {
    StopSharingListener();
    EXPECT_EQ(SharingListenerPort(), std::nullopt);
    ASSERT_EQ(StartSharingListener({.port = 0, .loopbackOnly = true}, inputs_), std::nullopt);
    // The system chose this port, and it has to be read before the stop, since a stopped listener
    // reports none.
    const std::uint16_t port = *SharingListenerPort();
    StopSharingListener();
    EXPECT_EQ(SharingListenerPort(), std::nullopt);
    ASSERT_EQ(StartSharingListener({.port = port, .loopbackOnly = true}, inputs_), std::nullopt);
    TestClient client(port);
    LogIn(client, "alice", "secret");
    EXPECT_EQ(client.ReadUntil("\r\n"), "+OK 1 Authentication accepted.\r\n");

    // At quit the application cuts the sessions that the stopped listener left running.
    StopSharingListener();
    // Stopping only ends the listening, so the logged-in client stays connected until this call.
    // True means that the sessions ended within the ten seconds.
    EXPECT_TRUE(EndSharingSessions(std::chrono::seconds(10)));
    EXPECT_EQ(client.ReadToEnd(), "");
    EXPECT_TRUE(client.closed());
}

}  // namespace
}  // namespace zl
