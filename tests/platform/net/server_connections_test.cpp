#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/blocking_socket.h"
#include "platform/net/connection_registry.h"
#include "tests/support/loopback_exchange.h"

namespace zl::net {
namespace {

using namespace std::chrono_literals;

// ---- admission

struct Arrival {
    const char* address;
    bool authenticates;
};

struct AdmissionCase {
    const char* name;
    ConnectionRegistry::Limits limits;
    std::vector<Arrival> arrivals;
    std::vector<bool> admitted;  // per arrival
    std::vector<int> cancelled;  // indices of the arrivals cancelled to make room
};

TEST(ConnectionRegistryTest, AdmitsByAddressAndDropsTheOldestUnprovenWhenFull) {
    const AdmissionCase cases[] = {
        {"an address past its share cancels its own oldest unproven connection",
         {.maxConnections = 10, .maxPerAddress = 2},
         {{"10.0.0.1", true},
          {"10.0.0.1", false},
          {"10.0.0.1", false},
          {"10.0.0.2", false},
          {"10.0.0.1", false}},
         {true, true, true, true, true},
         {1, 2}},
        {"an address whose share has proven itself is refused",
         {.maxConnections = 10, .maxPerAddress = 2},
         {{"10.0.0.1", true}, {"10.0.0.1", true}, {"10.0.0.1", false}, {"10.0.0.2", false}},
         {true, true, false, true},
         {}},
        // The peer reopens each connection cancelled for the newcomer: its own cancel each other.
        {"a newcomer that made room is sheltered from the peer's reopened connections",
         {.maxPerAddress = 3, .shelter = std::chrono::hours(1)},
         {{"a", false},
          {"a", false},
          {"a", false},
          {"a", false},
          {"a", false},
          {"a", false},
          {"a", false}},
         {true, true, true, true, true, true, true},
         {0, 1, 2, 4}},
        {"a sheltered newcomer and proven ones leave no room",
         {.maxPerAddress = 2, .shelter = std::chrono::hours(1)},
         {{"a", true}, {"a", false}, {"a", false}, {"a", false}},
         {true, true, true, false},
         {1}},
        {"a shelter that has run out makes room like any other",
         {.maxPerAddress = 2},
         {{"a", false}, {"a", false}, {"a", false}, {"a", false}},
         {true, true, true, true},
         {0, 1}},
        {"a full server drops the oldest unproven connection for a new one",
         {.maxConnections = 3, .maxPerAddress = 10},
         {{"a", true}, {"b", false}, {"c", false}, {"d", false}, {"e", false}},
         {true, true, true, true, true},
         {1, 2}},
        {"a server full of proven connections refuses",
         {.maxConnections = 2, .maxPerAddress = 10},
         {{"a", true}, {"b", true}, {"c", false}},
         {true, true, false},
         {}},
    };
    for (const AdmissionCase& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionRegistry registry;
        std::vector<std::unique_ptr<ConnectionRegistry::Ticket>> tickets;
        std::vector<int> cancelled;
        for (std::size_t i = 0; i < c.arrivals.size(); ++i) {
            auto ticket = registry.Admit(
                c.arrivals[i].address, [&cancelled, i] { cancelled.push_back(int(i)); }, c.limits);
            EXPECT_EQ(ticket != nullptr, c.admitted[i]) << i;
            if (ticket && c.arrivals[i].authenticates) {
                ticket->MarkAuthenticated();
            }
            tickets.push_back(std::move(ticket));
        }
        EXPECT_EQ(cancelled, c.cancelled);
        tickets.clear();
        EXPECT_EQ(registry.Count(), 0u);
    }
}

TEST(ConnectionRegistryTest, CancelsEveryConnectionOrOneRole) {
    ConnectionRegistry registry;
    std::map<std::string, int> cancels;
    auto first = registry.Admit("a", [&] { ++cancels["first"]; }, {});
    auto second = registry.Admit("a", [&] { ++cancels["second"]; }, {});
    second->SetRole(2);
    EXPECT_EQ(registry.CancelAll(2), 1);
    EXPECT_EQ(registry.CancelAll(), 2);
    EXPECT_EQ(cancels, (std::map<std::string, int>{{"first", 1}, {"second", 2}}));
    EXPECT_FALSE(registry.WaitUntilEmpty(0ms));
    first.reset();
    second.reset();
    EXPECT_TRUE(registry.WaitUntilEmpty(0ms));
}

// A connection dropped to make room keeps its socket open, unread, so a peer that reopens
// whatever closes learns nothing; its address parks no more than twice its share.
TEST(ConnectionRegistryTest, ParksTheSocketsOfDroppedConnectionsWithinTheAddresssShare) {
    const auto isOpen = [](const UniqueFd& peer) {
        pollfd entry{peer.Get(), POLLIN, 0};
        return ::poll(&entry, 1, 0) == 0;
    };
    ConnectionRegistry registry;
    const ConnectionRegistry::Limits limits{.maxPerAddress = 1};
    const auto later = ConnectionRegistry::Clock::now() + 1h;
    std::vector<UniqueFd> peers;
    for (int index = 0; index < 3; ++index) {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        peers.emplace_back(fds[1]);
        auto ticket = registry.Admit(
            "a", [] {}, limits);
        ticket->Park(UniqueFd(fds[0]), later);
    }
    EXPECT_FALSE(isOpen(peers[0])) << "past the address's share";
    EXPECT_TRUE(isOpen(peers[1]));
    EXPECT_TRUE(isOpen(peers[2]));
    EXPECT_EQ(registry.Count(), 0u);

    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const UniqueFd due(fds[1]);
    registry
        .Admit(
            "b", [] {}, limits)
        ->Park(UniqueFd(fds[0]), ConnectionRegistry::Clock::now());
    auto next = registry.Admit(
        "c", [] {}, limits);
    EXPECT_FALSE(isOpen(due)) << "its deadline passed";
    EXPECT_TRUE(isOpen(peers[2]));
    registry.CancelAll();
    EXPECT_FALSE(isOpen(peers[2])) << "a stop closes them all";
    // A connection still on its way out at the stop parks after it: its socket closes too.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const UniqueFd late(fds[1]);
    next->Park(UniqueFd(fds[0]), later);
    EXPECT_FALSE(isOpen(late)) << "parked after the stop";
}

// Nobody arrives after a dropped connection: its socket closes at its deadline all the same.
TEST(ConnectionRegistryTest, AParkedSocketClosesAtItsDeadlineWithoutAnotherArrival) {
    ConnectionRegistry registry;
    std::vector<UniqueFd> peers;
    for (const auto wait : {50ms, 10ms, 30ms}) {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        peers.emplace_back(fds[1]);
        registry.Admit("a", [] {}, {})
            ->Park(UniqueFd(fds[0]), ConnectionRegistry::Clock::now() + wait);
    }
    const auto by = ConnectionRegistry::Clock::now() + 10s;
    for (const UniqueFd& peer : peers) {
        EXPECT_TRUE(test::ClosedBy(peer.Get(), by));
    }
}

// ---- blocking calls

struct SocketPair {
    SocketPair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        ours = UniqueFd(fds[0]);
        peer = UniqueFd(fds[1]);
    }
    UniqueFd ours;
    UniqueFd peer;
};

TEST(BlockingSocketTest, EveryWaitEndsAtTheDeadlineTheCancelOrThePeersEnd) {
    {
        SocketPair pair;
        BlockingSocket socket(std::move(pair.ours));
        ::send(pair.peer.Get(), "ab", 2, 0);
        std::string got;
        EXPECT_EQ(socket.ReceiveSome(got, 10), SocketStatus::kDone);
        EXPECT_EQ(got, "ab");
        socket.SetDeadline(BlockingSocket::Clock::now());
        EXPECT_EQ(socket.ReceiveSome(got, 10), SocketStatus::kTimedOut) << "whatever trickles in";
        socket.SetDeadline(BlockingSocket::Clock::time_point::max());
        EXPECT_EQ(socket.Wait(POLLIN, BlockingSocket::Clock::now()), SocketStatus::kWoken);
        pair.peer.Reset();
        EXPECT_EQ(socket.ReceiveSome(got, 10), SocketStatus::kEnded);
        EXPECT_EQ(got, "ab");
    }
    {
        SocketPair pair;
        const UniqueFd cancel(::eventfd(0, EFD_CLOEXEC));
        const std::uint64_t one = 1;
        ASSERT_EQ(::write(cancel.Get(), &one, sizeof one), 8);
        bool cancelled = false;
        BlockingSocket socket(std::move(pair.ours), {cancel.Get(), [&] { return cancelled; }});
        socket.SetIdleTimeout(0ms);
        std::string got;
        EXPECT_EQ(socket.ReceiveSome(got, 10), SocketStatus::kTimedOut) << "no traffic";
        socket.SetIdleTimeout(1h);
        cancelled = true;
        EXPECT_EQ(socket.ReceiveSome(got, 10), SocketStatus::kCancelled);
        EXPECT_EQ(socket.SendAll("x"), SocketStatus::kCancelled) << "though it need not wait";
    }
}

}  // namespace
}  // namespace zl::net
