/*
 * Checks discovery of sharing and upload services at three depths: the name tables fed by hand
 * with no daemon to reach, a real daemon carrying this copy and a peer, and a pair of hosts. A
 * report changes a name's count and the lists of appeared or vanished names, and the end of a
 * burst posts an event telling the client to take those lists. The tables, the main event queue
 * and gRendezvousHosts are shared by the whole process, so the tests drain or clear them around
 * their own steps. With a daemon, answers come in while the run loop turns, so waits go through
 * RunUntil or RunFor.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/cocoa_bridge.h"
#include "core/host_tables.h"
#include "events/sharing_client_events.h"
#include "platform/desktop/computer_name.h"
#include "platform/mdns/mdns_connection.h"
#include "platform/mdns/service_advertiser.h"
#include "platform/mdns/service_resolver.h"
#include "platform/runtime/event_queue.h"
#include "platform/runtime/run_loop.h"
#include "sharing/bonjour_services.h"
#include "tests/support/mdns_daemon.h"
#include "tests/support/sandbox.h"

namespace zl {
namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;

// The kinds of the 'S_Cl' events waiting in the main queue, taken out.
std::vector<std::uint32_t> TakeSharingClientEvents() {
    std::vector<std::uint32_t> kinds;
    Event event(0, 0);
    while (MainEventQueue()->Count() > 0 &&
           MainEventQueue()->Receive(Duration::zero(), event) == noErr) {
        // Events of other classes are received and dropped here too, so a call empties the main
        // queue of everything, not only of the kinds it returns.
        if (event.Class() == kEventClassSharingClient) {
            kinds.push_back(event.Kind());
        }
    }
    return kinds;
}

// Tells a missing table from a missing name: -1 when browsing is off and there are no counts, 0
// when the table is there without the name. An expected 0 therefore also shows that browsing is
// on.
std::int32_t CountOf(const std::string& name) {
    const auto counts = SharingServiceCounts();
    if (!counts) {
        return -1;
    }
    const auto found = counts->find(name);
    return found == counts->end() ? 0 : found->second;
}

// Browsing with no daemon to reach: the system bus is a socket nobody listens on, so the
// machine's own bus is never asked. Results are fed in as the browser would report them.
class DiscoveryTables : public ::testing::Test {
  protected:
    void SetUp() override {
        // Set before either browser starts, and with overwriting on, so an address already in the
        // environment does not win.
        const std::string nowhere = "unix:path=" + (test::SandboxRoot() / "no-bus").string();
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", nowhere.c_str(), 1);
        ASSERT_TRUE(StartBrowsingSharingServices());
        ASSERT_TRUE(StartBrowsingUploadServices());
        // Leftover events would break the tests that compare the exact list of kinds.
        TakeSharingClientEvents();
    }
    void TearDown() override {
        StopBrowsingSharingServices();
        StopBrowsingUploadServices();
        // A host record keeps its name from being announced, so one left behind would silence the
        // same name in a later test.
        gRendezvousHosts.clear();
    }
};

TEST_F(DiscoveryTables, ANameReportedTwiceStaysUntilItsSecondRemoval) {
    NoteServiceAppeared("Ann's Mac", false);
    NoteServiceAppeared("Ann's Mac", false);
    EXPECT_EQ(CountOf("Ann's Mac"), 2);
    EXPECT_EQ(TakeAppearedServiceNames(), Names{"Ann's Mac"});
    // Taking the names does not take the event that announced them; it is drained here so that the
    // next check sees only what the removal posts.
    TakeSharingClientEvents();

    NoteServiceDisappeared("Ann's Mac", false);
    EXPECT_EQ(CountOf("Ann's Mac"), 1);
    EXPECT_TRUE(TakeSharingClientEvents().empty());
    // An empty list, not nullopt: the table exists and has nothing to tell, since one of the two
    // reports still stands.
    EXPECT_EQ(TakeVanishedServiceNames(), Names{});

    NoteServiceDisappeared("Ann's Mac", false);
    EXPECT_EQ(CountOf("Ann's Mac"), 0);
    EXPECT_EQ(TakeSharingClientEvents(), std::vector<std::uint32_t>{kSharingServicesVanished});
    EXPECT_EQ(TakeVanishedServiceNames(), Names{"Ann's Mac"});
}

TEST_F(DiscoveryTables, ABurstPostsOneEventThatFindsEveryName) {
    const Names burst{"A", "B", "C", "D", "E"};
    for (std::size_t i = 0; i < burst.size(); ++i) {
        // The flag says that more reports follow. It is true for "A" to "D" and false for "E", so
        // the event is posted once, at the end of the burst.
        NoteServiceAppeared(burst[i], i + 1 < burst.size());
    }
    EXPECT_EQ(TakeSharingClientEvents(), std::vector<std::uint32_t>{kSharingServicesAppeared});
    EXPECT_EQ(TakeAppearedServiceNames(), burst);
}

TEST_F(DiscoveryTables, ANameWithAHostRecordIsCountedButNotAnnouncedAgain) {
    // With the record in place the name is still counted (1), yet no event is posted and the list
    // of new names stays empty.
    gRendezvousHosts["Bea's Mac"] = RendezvousHost{"Bea's Mac", nullptr};
    NoteServiceAppeared("Bea's Mac", false);
    EXPECT_EQ(CountOf("Bea's Mac"), 1);
    EXPECT_TRUE(TakeSharingClientEvents().empty());
    EXPECT_EQ(TakeAppearedServiceNames(), Names{});
}

TEST_F(DiscoveryTables, ABurstEndingOnAKnownNameStillPostsTheNewOnes) {
    gRendezvousHosts["Known"] = RendezvousHost{"Known", nullptr};
    NoteServiceAppeared("New", true);
    // "Known" adds nothing to the list, but its false flag ends the burst, so the event owed to
    // "New" has to be posted here. Posting only when the last name is itself new would lose it.
    NoteServiceAppeared("Known", false);
    EXPECT_EQ(TakeSharingClientEvents(), std::vector<std::uint32_t>{kSharingServicesAppeared});
    EXPECT_EQ(TakeAppearedServiceNames(), Names{"New"});

    NoteServiceDisappeared("New", true);
    // The same rule on the removal side: a name that was never counted still closes the burst that
    // took "New" away.
    NoteServiceDisappeared("Never Seen", false);
    EXPECT_EQ(TakeSharingClientEvents(), std::vector<std::uint32_t>{kSharingServicesVanished});
    EXPECT_EQ(TakeVanishedServiceNames(), Names{"New"});
}

TEST_F(DiscoveryTables, NamesUnfitToShowArePassedOver) {
    // A control character, a byte that is not valid UTF-8, a right-to-left override and an empty
    // name: each must stay out of both tables and post nothing. The name checked after the loop
    // shows that accented letters, apostrophes and the " #2" of a renamed copy are allowed.
    for (const std::string& name : {std::string("Evil\nName"), std::string("bad \xff byte"),
                                    std::string("right\u202Eto left"), std::string()}) {
        NoteServiceAppeared(name, false);
        NoteUploadService(name, false, false);
        EXPECT_EQ(CountOf(name), 0);
        EXPECT_FALSE(UploadServiceCounts()->contains(name));
    }
    EXPECT_TRUE(TakeSharingClientEvents().empty());
    EXPECT_TRUE(IsPresentableServiceName("Zoë's MacBook Pro #2"));
}

TEST_F(DiscoveryTables, UploadServicesAreCountedAndEveryBurstEndTellsTheHostList) {
    int changes = 0;
    // The address of the local counter serves as the observer's key. The callback holds that
    // counter by reference, so the observer has to be removed before the test returns.
    GetNotificationCenter().AddObserver(&changes, "ConnectedHostListChanged",
                                        [&](const LocalNotification&) { ++changes; });
    NoteUploadService("Cy", false, true);
    NoteUploadService("Cy", false, false);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(UploadServiceCounts()->at("Cy"), 2);
    // A burst end notifies even when the removal changes no count, which takes `changes` from 1 to
    // 2.
    NoteUploadService("Never Counted", true, false);
    EXPECT_EQ(changes, 2);
    // Two removals bring the count from 2 to 0, and at 0 the entry itself goes rather than staying
    // with a zero.
    NoteUploadService("Cy", true, false);
    NoteUploadService("Cy", true, false);
    EXPECT_FALSE(UploadServiceCounts()->contains("Cy"));
    GetNotificationCenter().RemoveObserver(&changes);
}

TEST_F(DiscoveryTables, StoppedBrowsingLeavesNoTables) {
    // The fixture's TearDown stops browsing once more, so a second stop has to be harmless. The
    // late report must not bring a table back, hence nullopt instead of empty lists.
    StopBrowsingSharingServices();
    NoteServiceAppeared("Late", false);
    EXPECT_EQ(SharingServiceCounts(), std::nullopt);
    EXPECT_EQ(TakeAppearedServiceNames(), std::nullopt);
    EXPECT_EQ(TakeVanishedServiceNames(), std::nullopt);
}

TEST(ResolvedAddress, TheFirstIPv4AddressWithThePortAsAsked) {
    struct Case {
        std::vector<ResolvedAddress> addresses;
        std::uint16_t offset;
        std::optional<std::string> expected;
    };
    const ResolvedAddress v6{AF_INET6, "fe80::1", 2550};
    const ResolvedAddress v4{AF_INET, "10.77.0.2", 2550};
    // The offset is added to the advertised port: 2550 with offset 1 gives 2551. An IPv6 address
    // is passed over even when it comes first, and alone it gives nothing. 65535 with offset 1
    // would be 65536, which no port can hold, so the result is nullopt and not a port wrapped
    // round to 0.
    const std::vector<Case> cases = {
        {{v4}, 0, "10.77.0.2:2550"},     {{v4}, 1, "10.77.0.2:2551"},
        {{v6, v4}, 1, "10.77.0.2:2551"}, {{v6}, 1, std::nullopt},
        {{}, 0, std::nullopt},           {{{AF_INET, "10.0.0.9", 65535}}, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        ResolvedService service;
        service.addresses = c.addresses;
        EXPECT_EQ(CopyResolvedAddress(service, c.offset), c.expected);
    }
}

// Turns the loop while it waits, because the callbacks awaited here are delivered by it. False
// means that 30 seconds went by first.
bool RunUntil(const std::function<bool()>& done) {
    return RunLoop::Current().RunUntil(done, 30s);
}

// Runs the loop until an 'S_Cl' event of that kind arrives, then takes its names.
std::optional<Names> AwaitNames(SharingClientEventKind kind) {
    // Polling consumes the events, so the kinds are gathered here and the answer stays true if the
    // condition is asked again. Nullopt after a timeout equals no list of names, so the caller's
    // comparison fails.
    std::vector<std::uint32_t> seen;
    if (!RunUntil([&] {
            const auto kinds = TakeSharingClientEvents();
            seen.insert(seen.end(), kinds.begin(), kinds.end());
            return std::find(seen.begin(), seen.end(), kind) != seen.end();
        })) {
        return std::nullopt;
    }
    return kind == kSharingServicesAppeared ? TakeAppearedServiceNames()
                                            : TakeVanishedServiceNames();
}

// Makes an asynchronous lookup synchronous. The callback writes to a local, and the handle
// returned by `start` is held until the wait is over. On a timeout the test is marked failed and a
// default target is returned, so the caller can still go on.
ResolvedTarget Resolve(const std::function<BonjourResolve(ResolvedTargetCallback)>& start) {
    std::optional<ResolvedTarget> result;
    const auto resolve = start([&](const ResolvedTarget& target) { result = target; });
    EXPECT_TRUE(RunUntil([&] { return result.has_value(); }));
    return result.value_or(ResolvedTarget{});
}

// A changed record takes a moment to replace the old one.
bool ResolvesTo(const std::string& name, const std::string& target) {
    // The deadline is looked at between attempts only, and one attempt may itself wait 30 seconds.
    // The pause runs the loop instead of sleeping, so that pending work on it goes on.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (Resolve([&](auto done) { return ResolveRendezvousAddress(name, done); }).target ==
            target) {
            return true;
        }
        RunLoop::Current().RunFor(100ms);
    }
    return false;
}

// Returns once the name is established, so what follows may count on the order of registrations.
// The caller owns the advertiser, and resetting it withdraws the service.
std::unique_ptr<ServiceAdvertiser> Advertise(const std::shared_ptr<MdnsConnection>& connection,
                                             const std::string& name, const char* type,
                                             std::uint16_t port) {
    auto advertiser = std::make_unique<ServiceAdvertiser>(
        connection, ServiceRegistration{type, name, "", port, {}}, nullptr);
    EXPECT_TRUE(RunUntil([&] { return advertiser->Established(); }));
    return advertiser;
}

void StopDiscovery() {
    StopBrowsingSharingServices();
    StopBrowsingUploadServices();
    UnregisterSharingService();
    UnregisterUploadService();
}

// Against a real daemon: this copy's services and a peer's, the peer on a connection of its own
// as another program would be.
class Discovery : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!daemon_.Skipped().empty()) {
            GTEST_SKIP() << daemon_.Skipped();
        }
        ASSERT_TRUE(daemon_.Ok());
        // Created after the daemon is known to be up; the connection reports itself running only
        // after the loop has turned.
        peerConnection_ = MdnsConnection::Create();
        ASSERT_TRUE(RunUntil([&] { return peerConnection_->Running(); }));
    }
    // This runs after a skipped SetUp as well, so stopping has to work when nothing was started.
    void TearDown() override { StopDiscovery(); }
    std::unique_ptr<ServiceAdvertiser> AdvertisePeer(const std::string& name, const char* type,
                                                     std::uint16_t port) {
        return Advertise(peerConnection_, name, type, port);
    }

    // Declared before the connection, so it is destroyed after it and the daemon outlives its
    // client.
    test::MdnsDaemon daemon_;
    std::shared_ptr<MdnsConnection> peerConnection_;
};

TEST_F(Discovery, APeerAppearsResolvesAndVanishesWhileThisCopyIsNeverListed) {
    ASSERT_TRUE(RegisterSharingService(2550));
    ASSERT_TRUE(StartBrowsingSharingServices());
    auto peer = AdvertisePeer("Peer", kSharingServiceType, 2650);
    EXPECT_EQ(AwaitNames(kSharingServicesAppeared), Names{"Peer"});
    ASSERT_TRUE(OwnComputerName().has_value());
    EXPECT_EQ(CountOf(*OwnComputerName()), 0);

    const auto address = Resolve([](auto done) { return ResolveRendezvousAddress("Peer", done); });
    EXPECT_EQ(address.outcome, ResolvedTarget::Outcome::kFound);
    EXPECT_EQ(address.target, "127.0.0.1:2650");
    // The peer advertises only a sharing service on 2650; the upload target is derived from it as
    // the next port, 2651.
    const auto upload = Resolve([](auto done) { return ResolveUploadTarget("Peer", done); });
    EXPECT_EQ(upload.target, "127.0.0.1:2651");

    peer.reset();
    EXPECT_EQ(AwaitNames(kSharingServicesVanished), Names{"Peer"});
    EXPECT_EQ(CountOf("Peer"), 0);
}

TEST_F(Discovery, TakingTheComputersNameFirstRenamesThisCopyAndLeavesTheOtherListed) {
    const std::string computer = ComputerName().value_or(peerConnection_->HostName());
    // The peer is established under the computer's name before this copy registers, which forces
    // this copy to become " #2". The listing must then leave out the name really registered, not
    // the computer's name, or the peer would be hidden.
    auto other = AdvertisePeer(computer, kSharingServiceType, 2550);
    ASSERT_TRUE(StartBrowsingSharingServices());
    ASSERT_TRUE(RegisterSharingService(2560));
    ASSERT_TRUE(RunUntil([&] { return OwnComputerName() == computer + " #2"; }));
    EXPECT_EQ(AwaitNames(kSharingServicesAppeared), Names{computer});

    // Another port re-announces the one service; the peer reaches the new port.
    ASSERT_TRUE(RegisterSharingService(2570));
    const std::string own = *OwnComputerName();
    // Polled, because a lookup may still be answered with the old port 2560 for a moment.
    EXPECT_TRUE(ResolvesTo(own, "127.0.0.1:2570"));
    EXPECT_EQ(OwnComputerName(), own);
}

TEST_F(Discovery, UploadServicesOfEveryCopyAreCountedAndAnUnknownNameIsNotFound) {
    ASSERT_TRUE(RegisterUploadService(2551));
    ASSERT_TRUE(StartBrowsingUploadServices());
    auto peer = AdvertisePeer("Peer", kUploadServiceType, 2651);
    // Unlike the sharing list, the upload counts include this copy's own service: itself and
    // "Peer" make 2.
    ASSERT_TRUE(RunUntil([&] { return UploadServiceCounts()->size() == 2; }));
    EXPECT_TRUE(UploadServiceCounts()->contains("Peer"));

    const auto missing = Resolve([](auto done) { return ResolveUploadTarget("Nobody", done); });
    EXPECT_EQ(missing.outcome, ResolvedTarget::Outcome::kNotFound);
}

TEST(DiscoveryAcrossComputers, ACopyOnAnotherComputerIsListedAndItsUploadTargetIsItsAddress) {
    test::MdnsHostPair pair;
    if (!pair.Skipped().empty()) {
        GTEST_SKIP() << pair.Skipped();
    }
    ASSERT_TRUE(pair.Ok());
    auto other = pair.Advertise(0, "Studio", kSharingServiceType, 2550);
    ASSERT_TRUE(other);
    // Host 0 already carries "Studio"; from here on this copy acts on host 1, so the switch has to
    // come before it registers or browses.
    pair.UseHost(1);
    ASSERT_TRUE(RegisterSharingService(2550));
    ASSERT_TRUE(StartBrowsingSharingServices());
    EXPECT_EQ(AwaitNames(kSharingServicesAppeared), Names{"Studio"});
    EXPECT_EQ(OwnComputerName(), ComputerName().value_or("zlpeer-b"));
    const auto target = Resolve([](auto done) { return ResolveUploadTarget("Studio", done); });
    EXPECT_EQ(target.outcome, ResolvedTarget::Outcome::kFound);
    // The address is that of host 0, where the service lives, with the sharing port 2550 raised by
    // 1.
    EXPECT_EQ(target.target, test::MdnsHostPair::Address(0) + ":2551");

    other.reset();
    EXPECT_EQ(AwaitNames(kSharingServicesVanished), Names{"Studio"});
    // There is no fixture to do this, so discovery is stopped by hand while `pair` still exists.
    StopDiscovery();
}

}  // namespace
}  // namespace zl
