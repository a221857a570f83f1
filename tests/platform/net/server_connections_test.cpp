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
        {"an address past its share is refused",
         {.maxConnections = 10, .maxPerAddress = 2},
         {{"10.0.0.1", false}, {"10.0.0.1", false}, {"10.0.0.1", false}, {"10.0.0.2", false}},
         {true, true, false, true},
         {}},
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
