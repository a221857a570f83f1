/*
 * Runs the mDNS connection, advertiser, browser and resolver against a daemon under the test's
 * control. Results arrive through callbacks, so a test sets something up and then turns the
 * current run loop until the expected state shows or the deadline passes. BrowseLog and
 * AdvertiserLog collect the events, and the conditions waited for are mostly questions to these
 * logs or to the objects themselves. The fixtures differ in whether the daemon runs before the
 * test body or is started by it; the last test uses a pair of hosts instead.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/mdns/mdns_connection.h"
#include "platform/mdns/service_advertiser.h"
#include "platform/mdns/service_browser.h"
#include "platform/mdns/service_resolver.h"
#include "platform/runtime/run_loop.h"
#include "tests/support/mdns_daemon.h"

namespace zl {
namespace {

using namespace std::chrono_literals;

constexpr const char* kType = "_zlsharing._tcp.";
// A bound on one wait, generous enough for a slow machine; a test that goes well should end its
// waits much sooner.
constexpr auto kDeadline = 30s;

// Turns the loop of the calling thread, so callbacks can run during the wait. The result is false
// when the deadline passed first, which is why callers assert on it.
bool RunUntil(const std::function<bool()>& done) {
    return RunLoop::Current().RunUntil(done, kDeadline);
}

// What a browser has reported, as a multiset of names that are present now.
struct BrowseLog {
    // Kept in order of arrival, additions and removals alike; LastAdded and the check of the last
    // event depend on that order.
    std::vector<BrowseEvent> events;
    // Additions minus removals: add, add, remove gives 1. A name not yet seen also gives 0, so
    // waiting for 0 means something only after a wait for more than 0.
    int Count(const std::string& name) const {
        int count = 0;
        for (const auto& event : events) {
            if (event.name == name) {
                count += event.removed ? -1 : 1;
            }
        }
        return count;
    }
    // Searches from the newest event back and may return a service that has since been removed.
    // Callers dereference the result without a check because they first waited for Count() > 0,
    // which implies at least one addition.
    std::optional<BrowseEvent> LastAdded(const std::string& name) const {
        for (auto it = events.rbegin(); it != events.rend(); ++it) {
            if (it->name == name && !it->removed) {
                return *it;
            }
        }
        return std::nullopt;
    }
    // The callback points at this log, so the log must stay where it is and outlive the browser.
    // The tests declare it before the browser, which is therefore destroyed first.
    ServiceBrowser::Callback Recorder() {
        return [this](const BrowseEvent& event) { events.push_back(event); };
    }
};

struct AdvertiserLog {
    std::vector<ServiceAdvertiser::Event> events;
    // Looks at the whole history: once an event has been recorded the answer stays true. For the
    // present state the tests ask the advertiser's Established().
    bool Has(ServiceAdvertiser::Event::Kind kind) const {
        for (const auto& event : events) {
            if (event.kind == kind) {
                return true;
            }
        }
        return false;
    }
    ServiceAdvertiser::Callback Recorder() {
        return [this](const ServiceAdvertiser::Event& event) { events.push_back(event); };
    }
};

// Waits for one answer and returns it. The resolver is declared after `result`, so it is gone
// before the variable its callback writes to. A time-out fails the test here, and the
// ResolveFailure made up for it only gives the caller something to look at.
ResolveResult Resolve(const std::shared_ptr<MdnsConnection>& connection, const std::string& name) {
    std::optional<ResolveResult> result;
    ServiceResolver resolver(connection, name, kType, "local.", AddressFamily::kIPv4,
                             [&](const ResolveResult& r) { result = r; });
    EXPECT_TRUE(RunUntil([&] { return result.has_value(); }));
    return result.value_or(ResolveFailure{"no answer"});
}

// A daemon of the test's own, started before the test or left for the test to start.
template <test::MdnsDaemon::Start kStart>
class MdnsFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        // Asked before Ok(), so that a machine where the daemon cannot be used skips the test and
        // does not fail it. Skipping in SetUp keeps the body from running.
        if (!daemon_.Skipped().empty()) {
            GTEST_SKIP() << daemon_.Skipped();
        }
        ASSERT_TRUE(daemon_.Ok());
    }

    test::MdnsDaemon daemon_{kStart};
};
using MdnsTest = MdnsFixture<test::MdnsDaemon::Start::kNow>;
using MdnsLateDaemonTest = MdnsFixture<test::MdnsDaemon::Start::kLater>;

TEST_F(MdnsTest, AnAdvertisedServiceIsFoundAsLocalAndResolvesToItsPortAndTxt) {
    auto connection = MdnsConnection::Create();
    // The name is compared with HostName() below without a further wait, so the connection has to
    // be running first.
    ASSERT_TRUE(RunUntil([&] { return connection->Running(); }));
    AdvertiserLog advertised;
    ServiceAdvertiser advertiser(connection, {kType, "", "", 2550, {"user=ann"}},
                                 advertised.Recorder());
    // No name asked for: the computer's name as the daemon knows it.
    EXPECT_EQ(advertiser.Name(), connection->HostName());
    BrowseLog seen;
    ServiceBrowser browser(connection, kType, "", seen.Recorder());
    // Being seen by the browser and being reported as established are separate events, so each
    // gets its own wait.
    ASSERT_TRUE(RunUntil([&] { return seen.Count(advertiser.Name()) > 0; }));
    const auto found = seen.LastAdded(advertiser.Name());
    EXPECT_TRUE(found->local);
    EXPECT_TRUE(found->ownService);
    // Type and domain come back without the trailing dot that kType was given with.
    EXPECT_EQ(found->type, "_zlsharing._tcp");
    EXPECT_EQ(found->domain, "local");

    ASSERT_TRUE(
        RunUntil([&] { return advertised.Has(ServiceAdvertiser::Event::Kind::kEstablished); }));
    EXPECT_TRUE(advertiser.Established());
    const auto resolved = Resolve(connection, advertiser.Name());
    // The message is evaluated only when the assertion fails, that is when the variant does hold a
    // ResolveFailure, so std::get does not throw.
    ASSERT_TRUE(std::holds_alternative<ResolvedService>(resolved))
        << std::get<ResolveFailure>(resolved).error;
    const auto& service = std::get<ResolvedService>(resolved);
    EXPECT_EQ(service.port, 2550);
    EXPECT_TRUE(service.local);
    // Resolve() asks for IPv4 only, and one loopback address is expected for a service on this
    // computer.
    ASSERT_EQ(service.addresses.size(), 1u);
    EXPECT_EQ(service.addresses[0].text, "127.0.0.1");
    EXPECT_EQ(service.txt, std::vector<std::string>{"user=ann"});
}

TEST_F(MdnsTest, ASecondInstanceWithATakenNameIsRenamedAndBothAreSeen) {
    // Two connections stand for two programs on the same computer.
    auto first = MdnsConnection::Create();
    auto second = MdnsConnection::Create();
    ASSERT_TRUE(RunUntil([&] { return first->Running() && second->Running(); }));
    AdvertiserLog firstLog;
    ServiceAdvertiser firstAdvertiser(first, {kType, "Studio", "", 2550, {}}, firstLog.Recorder());
    // The first must own the name before the second asks for it; otherwise it would be chance
    // which of them is renamed.
    ASSERT_TRUE(RunUntil([&] { return firstAdvertiser.Established(); }));
    AdvertiserLog secondLog;
    ServiceAdvertiser secondAdvertiser(second, {kType, "Studio", "", 2560, {}},
                                       secondLog.Recorder());
    ASSERT_TRUE(RunUntil([&] { return secondAdvertiser.Established(); }));

    EXPECT_EQ(firstAdvertiser.Name(), "Studio");
    EXPECT_EQ(secondAdvertiser.Name(), "Studio #2");
    ASSERT_TRUE(secondLog.Has(ServiceAdvertiser::Event::Kind::kRenamed));
    BrowseLog seen;
    ServiceBrowser browser(first, kType, "", seen.Recorder());
    // Both names are awaited, since LastAdded() is dereferenced below.
    ASSERT_TRUE(RunUntil([&] { return seen.Count("Studio") > 0 && seen.Count("Studio #2") > 0; }));
    // Both belong to this computer; only the first to the browsing connection.
    EXPECT_TRUE(seen.LastAdded("Studio #2")->local);
    EXPECT_FALSE(seen.LastAdded("Studio #2")->ownService);
    const auto resolved = Resolve(first, "Studio #2");
    ASSERT_TRUE(std::holds_alternative<ResolvedService>(resolved));
    // Port 2560 shows that the new name leads to the second service and not to the first one on
    // 2550.
    EXPECT_EQ(std::get<ResolvedService>(resolved).port, 2560);
}

TEST_F(MdnsTest, AWithdrawnServiceIsReportedRemovedAndAPortChangeIsAnnouncedAnew) {
    auto connection = MdnsConnection::Create();
    BrowseLog seen;
    ServiceBrowser browser(connection, kType, "", seen.Recorder());
    // Held by pointer so that the test can withdraw the service midway by destroying the
    // advertiser. It takes no callback, because the test polls Established().
    auto advertiser = std::make_unique<ServiceAdvertiser>(
        connection, ServiceRegistration{kType, "Desk", "", 2550, {}}, nullptr);
    ASSERT_TRUE(RunUntil([&] { return advertiser->Established(); }));

    advertiser->SetPort(2600);
    // Waits for the announcement with the new port before resolving, which must then give 2600 and
    // not 2550.
    ASSERT_TRUE(RunUntil([&] { return advertiser->Established(); }));
    const auto resolved = Resolve(connection, "Desk");
    ASSERT_TRUE(std::holds_alternative<ResolvedService>(resolved));
    EXPECT_EQ(std::get<ResolvedService>(resolved).port, 2600);

    // The service must have been seen before it is withdrawn, or the wait for a count of 0 would
    // be met at once.
    ASSERT_TRUE(RunUntil([&] { return seen.Count("Desk") > 0; }));
    advertiser.reset();
    ASSERT_TRUE(RunUntil([&] { return seen.Count("Desk") == 0; }));
    EXPECT_TRUE(seen.events.back().removed);
}

TEST_F(MdnsTest, AnUnknownNameFailsToResolve) {
    auto connection = MdnsConnection::Create();
    const auto resolved = Resolve(connection, "Nobody Here");
    // A definite refusal is needed: if the resolver stayed silent, Resolve() would already have
    // failed the test at its deadline.
    EXPECT_TRUE(std::holds_alternative<ResolveFailure>(resolved));
}

TEST_F(MdnsLateDaemonTest, AClientMadeBeforeTheDaemonStartsWorkingWhenItAppears) {
    auto connection = MdnsConnection::Create({std::chrono::milliseconds(100)});
    AdvertiserLog advertised;
    ServiceAdvertiser advertiser(connection, {kType, "Early", "", 2550, {}}, advertised.Recorder());
    BrowseLog seen;
    ServiceBrowser browser(connection, kType, "", seen.Recorder());
    // Gives the loop time to show a false start before the two checks that nothing is running.
    RunLoop::Current().RunFor(200ms);
    EXPECT_FALSE(connection->Running());
    EXPECT_FALSE(browser.Searching());

    // Nothing is created again after this: the advertiser and browser made earlier must get going
    // by themselves.
    ASSERT_TRUE(daemon_.StartDaemon());
    ASSERT_TRUE(RunUntil([&] { return seen.Count("Early") > 0; }));
    EXPECT_TRUE(
        RunUntil([&] { return advertised.Has(ServiceAdvertiser::Event::Kind::kEstablished); }));
}

TEST_F(MdnsLateDaemonTest, ADaemonThatRestartsTakesItsServicesAwayAndBringsThemBack) {
    ASSERT_TRUE(daemon_.StartDaemon());
    auto connection = MdnsConnection::Create({std::chrono::milliseconds(100)});
    ServiceAdvertiser advertiser(connection, {kType, "Phoenix", "", 2550, {}}, nullptr);
    BrowseLog seen;
    ServiceBrowser browser(connection, kType, "", seen.Recorder());
    ASSERT_TRUE(RunUntil([&] { return seen.Count("Phoenix") > 0; }));

    daemon_.StopDaemon();
    ASSERT_TRUE(RunUntil([&] { return !connection->Running(); }));
    // Losing the daemon has to reach the browser's client as a removal, which brings the count
    // back to 0 and lets the next wait for more than 0 prove a new addition.
    ASSERT_TRUE(RunUntil([&] { return seen.Count("Phoenix") == 0; }));
    EXPECT_FALSE(advertiser.Established());

    ASSERT_TRUE(daemon_.StartDaemon());
    ASSERT_TRUE(RunUntil([&] { return seen.Count("Phoenix") > 0; }));
    ASSERT_TRUE(RunUntil([&] { return advertiser.Established(); }));
    // The service returns under its own name; a clash with its earlier registration would show as
    // a name like "Phoenix #2".
    EXPECT_EQ(advertiser.Name(), "Phoenix");
}

TEST(MdnsTwoComputers, AServiceOfAnotherComputerIsFoundAsRemoteAtItsAddressAndGoesWithIt) {
    test::MdnsHostPair pair;
    if (!pair.Skipped().empty()) {
        GTEST_SKIP() << pair.Skipped();
    }
    ASSERT_TRUE(pair.Ok());
    auto advertiser = pair.Advertise(0, "Remote Share", kType, 4567);
    ASSERT_TRUE(advertiser);
    // Must come before Create(), so that the connection belongs to the second host while the
    // service runs on the first.
    pair.UseHost(1);
    auto b = MdnsConnection::Create();
    BrowseLog seen;
    ServiceBrowser browser(b, kType, "", seen.Recorder());
    ASSERT_TRUE(RunUntil([&] { return seen.Count("Remote Share") > 0; }));
    EXPECT_FALSE(seen.LastAdded("Remote Share")->local);

    const auto resolved = Resolve(b, "Remote Share");
    ASSERT_TRUE(std::holds_alternative<ResolvedService>(resolved));
    const auto& service = std::get<ResolvedService>(resolved);
    EXPECT_EQ(service.hostName, "zlpeer-a.local");
    EXPECT_EQ(service.port, 4567);
    EXPECT_FALSE(service.local);
    ASSERT_EQ(service.addresses.size(), 1u);
    // The address must be that of the advertising host, not of the one that browses.
    EXPECT_EQ(service.addresses[0].text, test::MdnsHostPair::Address(0));

    // Ends the service on the other host; the browser here has to learn of it as a removal.
    advertiser.reset();
    EXPECT_TRUE(RunUntil([&] { return seen.Count("Remote Share") == 0; }));
}

}  // namespace
}  // namespace zl
