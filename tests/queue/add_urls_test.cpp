/*
 * Tests how URLs become entries of the download queue: a list of mirrors turns into one element,
 * shaped by options for connections, position, credentials and display. Items selected in a peer's
 * listing take a related path and become ordinary elements that fetch from that peer or from the
 * item's own address. Fake services supply the peer's account and record saved passwords, while
 * the outcome is read from the queue's global tables and from the fixture's windows.
 */
#include "queue/add_urls.h"

#include <gtest/gtest.h>

#include "core/event_hub.h"
#include "core/host_tables.h"
#include "events/application_events.h"
#include "platform/files/file_names.h"
#include "platform/runtime/event_queue.h"
#include "platform/runtime/main_thread.h"
#include "queue/container_view.h"
#include "queue/host_listing_rows.h"
#include "queue_fixture.h"
#include "tests/support/null_services.h"

namespace zl {
namespace {

// Knows a single connected host, number 7. Any other number gives no account, which lets a test
// place a reachable peer beside an unreachable one.
class FakeSharing : public NullSharing {
  public:
    std::optional<ConnectedHostAccount> FindConnectedHost(std::uint32_t hostID) const override {
        if (hostID != 7) {
            return std::nullopt;
        }
        return ConnectedHostAccount{"192.168.1.20", 2550, "peeruser", "peerpass"};
    }
};

// Records each request to save a password as one line of host, user, password and scheme, so a
// test can compare the whole call and count the calls.
class FakeCore : public NullApplicationServices {
  public:
    void StoreSavedPassword(const std::string& host, const std::string& user,
                            const std::string& password, const std::string& scheme) override {
        stored.push_back(host + " " + user + " " + password + " " + scheme);
    }
    std::vector<std::string> stored;
};

class AddURLsTest : public test::QueueTest {
  protected:
    void SetUp() override {
        QueueTest::SetUp();
        // Starts from the set the base fixture has installed and replaces two entries, so the
        // remaining services stay in place. The base SetUp has to run first.
        ServiceSet services = InstalledServices();
        services.Install(sharing_);
        services.Install(core_);
        InstallServices(services);
    }
    std::shared_ptr<FakeSharing> sharing_ = std::make_shared<FakeSharing>();
    std::shared_ptr<FakeCore> core_ = std::make_shared<FakeCore>();
};

TEST_F(AddURLsTest, ConnectionsAreClamped) {
    gSettings.defaultPorts = 5;
    // Values are held between 1 and 32: -3 becomes 1 and 40 becomes 32. Zero is not raised to 1
    // but stands for the default setting, 5 here.
    const std::pair<std::int32_t, std::int32_t> cases[] = {{-3, 1}, {40, 32}, {0, 5}, {7, 7}};
    for (const auto& [given, expected] : cases) {
        AddURLOptions options;
        options.connections = given;
        EXPECT_EQ(Add("http://a.example/x.zip", options).connections, expected) << given;
    }
}

TEST_F(AddURLsTest, ANewElementIsQueuedInMyDownloads) {
    // A fixed time lets the start date be compared exactly.
    SetAbsoluteTimeSource([] { return 1000.5; });
    gShownContainers.insert(kMyDownloadsContainer);
    AddURLOptions options;
    options.priority = kPriorityHigh;
    options.completion = "after.scpt";
    const auto mirrors = CreateMirrorListFromText(
        "http://a.example/dir/archive.zip\rftp://b.example/archive.zip\rhttps://c.example/a.zip",
        std::nullopt);
    // Three addresses make one element. Its name comes from the first of them, although the third
    // ends in a.zip, and its domains follow the order of the mirrors.
    const std::uint32_t uid = AddURLsToQueue(*mirrors, options);
    const DownloadQueueElement& element = *FindElement(uid);
    EXPECT_EQ(element.mirrors.size(), 3u);
    EXPECT_EQ(element.name, "archive.zip");
    EXPECT_EQ(element.domains, (std::vector<std::string>{"a.example", "b.example", "c.example"}));
    EXPECT_EQ(element.status, ElementStatus::kQueued);
    // Queue positions count from 1, so the first element does not get 0.
    EXPECT_EQ(element.queuePosition, 1);
    EXPECT_EQ(element.historyPosition, -1);
    EXPECT_EQ(element.containerCount, 1);
    EXPECT_EQ(element.startDate, 1000.5);
    EXPECT_EQ(element.priority, kPriorityHigh);
    EXPECT_EQ(element.completion, "after.scpt");
    EXPECT_EQ(GetMainListItems()->count(uid), 1u);
    EXPECT_EQ(gQueueOrder, std::vector<std::uint32_t>{uid});
    EXPECT_TRUE(gQueueDirty);
    // Shown: the row is added and selected while My Downloads is shown.
    EXPECT_TRUE(windows_->HasRow(RowOf(element)));

    // The word that is no URL adds no mirror and does not spoil the rest, so the three addresses
    // still form one element.
    const std::uint32_t lines = AddURLCString(
        "http://a.example/1.zip\nnot\rhttp://b.example/1.zip\r"
        "ftp://c.example/1.zip");
    ASSERT_NE(lines, 0u);
    EXPECT_EQ(FindElement(lines)->mirrors.size(), 3u);
    // Zero is the answer when nothing was queued, so it cannot serve as the uid of an element.
    EXPECT_EQ(AddURLCString("\r\r"), 0u);
}

TEST_F(AddURLsTest, OtherSchemesRejectTheWholeList) {
    const auto withFile =
        CreateMirrorListFromText("http://a.example/x.zip\rfile:///etc/passwd", std::nullopt);
    // Parsing keeps the file address, so the refusal happens when the list is queued. The valid
    // http mirror is refused with it and no shortened element is made.
    ASSERT_EQ(withFile->size(), 2u);
    EXPECT_EQ(AddURLsToQueue(*withFile, {}), 0u);
    EXPECT_EQ(windows_->alerts, std::vector<std::string>{kInvalidSchemeMessage});
    EXPECT_EQ(AddURLsToQueue({}, {}), 0u);
    // Neither the refused list nor the empty one leaves an element behind or marks the queue as
    // changed.
    EXPECT_TRUE(gDownloadElements.Lock()->empty());
    EXPECT_FALSE(gQueueDirty);
}

TEST_F(AddURLsTest, PositionHiddenAddAndMirrors) {
    // The table holds its elements by pointer, so these references stay usable while more are
    // added.
    DownloadQueueElement& first = Add("http://a.example/1.zip");
    DownloadQueueElement& second = Add("http://a.example/2.zip");
    AddURLOptions options;
    // Inserting at the front moves the others back: second goes from position 2 to 3.
    options.queuePosition = 1;
    options.show = true;
    const std::uint32_t uid = AddURLsToQueue(
        *CreateMirrorListFromText("http://a.example/front.zip", std::nullopt), options);
    EXPECT_EQ(gQueueOrder, (std::vector<std::uint32_t>{uid, first.uid, second.uid}));
    EXPECT_EQ(second.queuePosition, 3);

    // Added without showing: queued and dirty, the list untouched.
    windows_->rows.clear();
    // My Downloads is in view, so the missing row can only result from the quiet add and not from
    // a hidden list.
    gShownContainers.insert(kMyDownloadsContainer);
    Add("http://a.example/quiet.zip");
    EXPECT_TRUE(windows_->rows.empty());

    AddMirrorsToItem(
        *CreateMirrorListFromText("http://m1.example/1.zip\rhttp://m2.example/1.zip", std::nullopt),
        first);
    // The two new mirrors go after the original one, so index 2 is the last address given. The
    // list of domains is left as it was.
    ASSERT_EQ(first.mirrors.size(), 3u);
    EXPECT_EQ(first.mirrors[2].url.Host(), "m2.example");
    EXPECT_EQ(first.domains, std::vector<std::string>{"a.example"});
}

TEST_F(AddURLsTest, CredentialsAreRememberedOnlyWhenAsked) {
    AddURLOptions options;
    options.useAuth = true;
    options.user = "ann";
    options.password = "pw";
    Add("http://a.example/1.zip", options);
    EXPECT_TRUE(core_->stored.empty());
    options.rememberPassword = true;
    const DownloadQueueElement& element = Add("http://a.example/2.zip", options);
    // The host and the scheme are taken from the URL, the rest from the options.
    EXPECT_EQ(core_->stored, std::vector<std::string>{"a.example ann pw http"});
    EXPECT_EQ(element.authPassword, "pw");
    options.password = std::string(128, 'x');  // too long for the table, still on the element
    EXPECT_EQ(Add("http://a.example/3.zip", options).authPassword, std::string(128, 'x'));
    // Remembering is still switched on for the third add, so the length alone keeps its password
    // out of the record.
    EXPECT_EQ(core_->stored.size(), 1u);
}

TEST_F(AddURLsTest, SwitchMainPostsOneRevealUntilHandled) {
    gSettings.switchMain = true;
    // Clears events of this class left from before, so that those received below were posted by
    // this test.
    MainEventQueue()->FlushEventsOfClass(kEventClassZeph);
    // With only the history in view the new row cannot be shown directly, so a reveal event is
    // posted instead.
    gShownContainers = {kHistoryContainer};
    AddURLOptions shown;
    Add("http://a.example/1.zip", shown);  // Add hides; use the call itself below
    const auto mirrors = CreateMirrorListFromText("http://a.example/2.zip", std::nullopt);
    const std::uint32_t uid = AddURLsToQueue(*mirrors, shown);
    // The first reveal is still pending, so this add posts no second one. The single event carries
    // the uid of the earlier add, and the next Receive comes back without one.
    AddURLsToQueue(*CreateMirrorListFromText("http://a.example/3.zip", std::nullopt), shown);
    EXPECT_TRUE(gRevealPending);
    Event event;
    ASSERT_EQ(MainEventQueue()->Receive(std::chrono::milliseconds(0), event), noErr);
    EXPECT_EQ(event.Kind(), kEventZephRevealDownload);
    std::uint32_t revealed = 0;
    ASSERT_EQ(event.GetParameter(kEventParamRevealUID, revealed), noErr);
    EXPECT_EQ(revealed, uid);
    EXPECT_NE(MainEventQueue()->Receive(std::chrono::milliseconds(0), event), noErr);

    // With My Downloads in view the row is revealed directly. The list holds this row alone, so
    // the adds made under the history did not reveal anything themselves.
    gShownContainers = {kMyDownloadsContainer};
    const std::uint32_t inView =
        AddURLsToQueue(*CreateMirrorListFromText("http://a.example/4.zip", std::nullopt), shown);
    EXPECT_EQ(windows_->revealed, std::vector<std::uintptr_t>{RowOf(*FindElement(inView))});
}

TEST_F(AddURLsTest, PeerItemsBecomeDigestDownloads) {
    // The items share a folder and an address of their own. The flags decide whether the peer's
    // server, that address or nothing is used.
    auto item = [](std::uint32_t uid, std::uint16_t flags, std::string name) {
        RemoteItem listed;
        listed.uid = uid;
        listed.folder = 1;
        listed.name = std::move(name);
        listed.urls = {"http://files.example/own.bin"};
        listed.flags = flags;
        return listed;
    };
    // The peers' items live in the listings of their rows, not in the queue's tables.
    auto listed = [](std::uint32_t hostID, std::vector<RemoteItem> items) {
        auto host = std::make_shared<ConnectedHost>();
        host->hostID = hostID;
        host->folders[1].uid = 1;
        for (const RemoteItem& item : items) {
            host->folders[1].items[item.uid] = item;
        }
        // The rows have to exist before items can be looked up by host, folder and uid. The host
        // is returned so that its row can be named again when they are released.
        MakeHostListingRows(RowOf(*host), *host);
        return host;
    };
    const auto seven = listed(7, {item(4242, kRemoteItemFetchableFlag, "../../x"),
                                  item(4343, kRemoteItemOwnURLFlag, "own.bin")});
    const auto nine = listed(9, {item(4444, 0, "gone.bin")});
    const DownloadQueueElement& local = Add("http://files.example/local.bin");
    // Four rows are selected but only two lead to new elements. Item 4444 has no flag and its host
    // has no account, and the local row is in the queue already, so the table ends up with three.
    windows_->selected = {RowOf(*FindListingElement(7, 1, 4242)),
                          RowOf(*FindListingElement(7, 1, 4343)),
                          RowOf(*FindListingElement(9, 1, 4444)), RowOf(local)};

    DownloadSelectedRemoteItems();
    // The listings are let go before the checks, so the new elements have to stand without them.
    ReleaseHostListingRows(RowOf(*seven));
    ReleaseHostListingRows(RowOf(*nine));
    ASSERT_EQ(gDownloadElements.Lock()->size(), 3u);
    std::vector<const DownloadQueueElement*> added;
    // Stays in scope to the end of the test, for as long as the collected pointers are used.
    const auto elements = gDownloadElements.Lock();
    for (const auto& [uid, element] : *elements) {
        if (element.get() != &local) {
            added.push_back(element.get());
        }
    }
    // The one fetched from the peer's server first.
    std::sort(added.begin(), added.end(), [](auto* a, auto* b) { return a->name > b->name; });
    const DownloadQueueElement& fromServer = *added[0];
    // Built from the peer's account: its address, its port plus one (2550 gives 2551) and the
    // item's uid as the path.
    EXPECT_EQ(fromServer.mirrors.front().url.Text(), "http://192.168.1.20:2551/4242?dig");
    // The name comes from the listing after cleaning, not from the URL, whose path would give
    // 4242.
    EXPECT_EQ(fromServer.name, SanitizeFileName("../../x"));
    EXPECT_EQ(fromServer.name.find('/'), std::string::npos);  // never a path out of the folder
    EXPECT_EQ(fromServer.flags, ElementFlag::kNameChosen | ElementFlag::kNoPreemptiveBasic);
    EXPECT_EQ(fromServer.connections, 1);
    EXPECT_TRUE(fromServer.useAuth);
    EXPECT_EQ(fromServer.authUser, "peeruser");
    EXPECT_EQ(fromServer.authPassword, "peerpass");
    // An item flagged with its own URL is fetched from there, without going through the peer's
    // server.
    EXPECT_EQ(added[1]->mirrors.front().url.Text(), "http://files.example/own.bin");
    // The peer's credentials are on the element but were not passed on to be saved.
    EXPECT_TRUE(core_->stored.empty());
}

}  // namespace
}  // namespace zl
