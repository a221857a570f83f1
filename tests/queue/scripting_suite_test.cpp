/*
 * Sends scripting events to the queue's handlers and checks both the reply and what happened to
 * the queue. Send builds an event with its parameters, looks up the handler by event class and ID
 * and calls it directly; Items and AddURL wrap this for the common add event. The fixture records
 * window requests in place of real dialogs and drives the clock by hand, which the duplicate
 * guards and start dates depend on. Element table, queue order, guard and settings are global, so
 * the fixture and some tests put them back into a known state.
 */
#include "queue/scripting_suite.h"

#include <gtest/gtest.h>

#include "core/apple_event_suite.h"
#include "core/application.h"
#include "core/cocoa_bridge.h"
#include "core/host_tables.h"
#include "core/seams/windows.h"
#include "queue/queue_model_services.h"
#include "queue/scheduler.h"
#include "queue_fixture.h"
#include "tests/support/null_services.h"

namespace zl {
namespace {

namespace fs = std::filesystem;

constexpr FourCharCode kSuite = FourCC("ZeES");

// Stands in for the windows the handlers use. modifiers is the key state reported to them,
// addURLWindows collects the mirror lists for which a window was asked, and putFileChoice is the
// file dialog's answer, where an empty optional means the user cancelled.
class ScriptRecordingWindows : public test::RecordingWindows {
  public:
    std::uint32_t CurrentKeyModifiers() const override { return modifiers; }
    void ShowAddURLWindow(const Array& mirrors) override { addURLWindows.push_back(mirrors); }
    std::optional<PutFileChoice> RunPutFileDialog(
        std::string_view suggestedName, const std::optional<fs::path>& startFolder) override {
        suggested = std::string(suggestedName);
        dialogStart = startFolder;
        return putFileChoice;
    }
    std::uint32_t modifiers = 0;
    std::vector<Array> addURLWindows;
    std::optional<PutFileChoice> putFileChoice;
    std::string suggested;
    std::optional<fs::path> dialogStart;
};

class ScriptingSuiteTest : public test::QueueTest {
  protected:
    void SetUp() override {
        QueueTest::SetUp();
        // Starts from the services already installed and replaces just the windows, so the others
        // stay in place.
        ServiceSet services = InstalledServices();
        services.Install(windows_);
        InstallServices(services);
        // The guard remembers the last list across tests in the same process, so a URL used in two
        // tests could otherwise be dropped in the second.
        ResetAddURLDuplicateGuard();
        gScriptDefaultConnections.reset();
        gStartupDone = true;
        gQueueStartPending = false;
        SetAbsoluteTimeSource([this] { return now_; });
    }
    void TearDown() override {
        // QueueEventReplies installs a start function that fails; removing it here keeps it from
        // later tests.
        SetStartQueueItem(nullptr);
        QueueTest::TearDown();
    }

    // Calls the handler for eventClass and id with the given parameters and checks its status
    // against expected, so a test for a failing event passes the error it wants. The reply is
    // returned even if no handler was found, and then has no parameters.
    AppleEvent Send(FourCharCode id, std::vector<std::pair<AEKeyword, Descriptor>> params = {},
                    OSStatus expected = noErr, FourCharCode eventClass = kSuite) {
        AppleEvent event(eventClass, id);
        for (auto& [key, value] : params) {
            event.PutParam(key, std::move(value));
        }
        AppleEvent reply = AppleEvent::Reply();
        const auto handler = QueueScriptingHandler({eventClass, id});
        // ASSERT needs a function returning void, so a missing handler is recorded as a failure
        // here and the condition below prevents the call through it.
        EXPECT_TRUE(handler) << FourCCToString(id);
        if (handler) {
            EXPECT_EQ((*handler)(event, reply, 0), expected) << FourCCToString(id);
        }
        return reply;
    }

    // The reply's direct parameter, items as text.
    static std::vector<std::string> Items(const AppleEvent& reply) {
        std::vector<std::string> items;
        // A reply without a direct parameter gives an empty result, the same as a reply holding an
        // empty list; tests that care about the difference look at the parameter themselves.
        if (const Descriptor* direct = reply.Param(keyDirectObject)) {
            for (const Descriptor& item : direct->AsList()) {
                items.push_back(item.AsText().value_or("?"));
            }
        }
        return items;
    }

    // Sends the add event with a list of one item and returns the UIDs of its reply as text. An
    // added URL gives one entry, a dropped duplicate or a cancelled dialog none, and a refused
    // scheme the text 0.
    std::vector<std::string> AddURL(const std::string& urls,
                                    std::optional<std::string> referer = std::nullopt,
                                    const char* form = nullptr) {
        std::vector<std::pair<AEKeyword, Descriptor>> params{
            {keyDirectObject, Descriptor::List({Descriptor::Text(urls)})}};
        if (referer) {
            params.push_back({FourCC("Refe"), Descriptor::Text(*referer)});
        }
        if (form) {
            params.push_back({FourCC("Data"), Descriptor::Text(form)});
        }
        return Items(Send(FourCC("AUrl"), std::move(params)));
    }

    Descriptor UID(const DownloadQueueElement& element) {
        return Descriptor::Magnitude(element.uid);
    }

    std::shared_ptr<ScriptRecordingWindows> windows_ = std::make_shared<ScriptRecordingWindows>();
    // Seconds on the fixture's clock. They move only when a test changes them, so the time between
    // two events is exact.
    double now_ = 1000;
};

// One list item makes one element, and the URLs within it, separated by CR, become its mirrors.
// The first item gives an element with two mirrors, the lone CR holds no URL and gives nothing,
// and the third gives a second element: two UIDs from three items.
TEST_F(ScriptingSuiteTest, AddURLsRepliesTheNewUIDsAsTextAndMakesMirrorsOfCRSeparatedURLs) {
    const AppleEvent reply =
        Send(FourCC("AUrl"),
             {{keyDirectObject,
               Descriptor::List({Descriptor::Text("http://a.example/x.zip\rhttp://b.example/x.zip"),
                                 Descriptor::Text("\r"), Descriptor::Text("http://c.example/y")})},
              {FourCC("Stqu"), Descriptor::Boolean(false)}});
    const Descriptor* direct = reply.Param(keyDirectObject);
    ASSERT_TRUE(direct && direct->IsList());
    ASSERT_EQ(direct->Items().size(), 2u);
    for (const Descriptor& item : direct->Items()) {
        // The UIDs come as text, yet they also convert to a number for the lookup.
        EXPECT_EQ(item.Type(), typeChar);
        const DownloadQueueElement* element = FindElement(*item.AsMagnitude());
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(element->status, ElementStatus::kQueued);
    }
    EXPECT_EQ(FindElement(*direct->Items()[0].AsMagnitude())->mirrors.size(), 2u);
    EXPECT_EQ(gQueuedCount, 2);
}

// A refused URL still takes a place in the reply, as 0 instead of a UID, and shows an alert. The
// event without parameters adds nothing but still reaches the start decision, which follows the
// preference as no 'Stqu' is given.
TEST_F(ScriptingSuiteTest, ARejectedSchemeRepliesZeroAndAnEmptyEventStillStartsTheQueue) {
    EXPECT_EQ(AddURL("gopher://old.example/file"), std::vector<std::string>{"0"});
    EXPECT_FALSE(windows_->alerts.empty());

    gQueueRunning = false;
    EXPECT_TRUE(Items(Send(FourCC("AUrl"))).empty());
    EXPECT_TRUE(gQueueRunning);
}

// Each step sends one URL at a time; the table gives what was added.
TEST_F(ScriptingSuiteTest, DuplicateGuards) {
    struct Step {
        // Seconds after the case began, not since the previous step.
        double at;
        const char* url;
        bool referer;
        bool added;
        const char* form = nullptr;  // the posted form's body
    };
    // Two guards act together. The first remembers the last list for 200 seconds, so a repeat at
    // 150 is dropped and one at 250 is not. The second looks at elements added under 30 seconds
    // ago: at 20 the stored list is b/2, yet a/1 is still caught through its element. In the
    // alternating case a/1 comes back after 80 seconds, past the second limit and with b/2 stored,
    // so neither guard holds it.
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"the same list within 200 s is dropped",
         {{0, "http://a/1", true, true}, {150, "http://a/1", true, false}}},
        {"after 200 s it is added again",
         {{0, "http://a/1", true, true}, {250, "http://a/1", true, true}}},
        {"alternating lists keep replacing the stored one",
         {{0, "http://a/1", true, true},
          {40, "http://b/2", true, true},
          {80, "http://a/1", true, true},
          {120, "http://b/2", true, true}}},
        {"lists without referers never match",
         {{0, "http://a/1", false, true}, {1, "http://a/1", false, true}}},
        {"an element added less than 30 s before catches it",
         {{0, "http://a/1", true, true},
          {10, "http://b/2", true, true},
          {20, "http://a/1", true, false}}},
        {"a form posted again with other fields is another download",
         {{0, "http://a/1", true, true, "user=1"}, {10, "http://a/1", true, true, "user=2"}}},
        {"the same form posted twice is one download",
         {{0, "http://a/1", true, true, "user=1"}, {10, "http://a/1", true, false, "user=1"}}},
        {"a form and the plain link are two downloads",
         {{0, "http://a/1", true, true, "user=1"}, {10, "http://a/1", true, true}}},
        {"an element added less than 30 s before catches only its own form",
         {{0, "http://a/1", true, true, "user=1"},
          {10, "http://b/2", true, true},
          {20, "http://a/1", true, true, "user=2"},
          {25, "http://b/2", true, false},
          {28, "http://a/1", true, false, "user=1"}}},
    };
    for (const auto& c : cases) {
        // Each case starts with no elements and no remembered list; otherwise a/1 from one case
        // could be caught in the next, as the clock also goes back to 1000.
        ResetQueueTables();
        ResetAddURLDuplicateGuard();
        for (const Step& step : c.steps) {
            now_ = 1000 + step.at;
            const auto items = AddURL(
                step.url,
                step.referer ? std::optional<std::string>("http://ref.example/page") : std::nullopt,
                step.form);
            EXPECT_EQ(items.size(), step.added ? 1u : 0u) << c.name << " at " << step.at;
        }
    }
}

TEST_F(ScriptingSuiteTest, ARecentlyStartedElementRenewsItsStartDateInsteadOfAddingAgain) {
    AddURL("http://a/1", "http://ref/");
    DownloadQueueElement& element = *FindElement(gQueueOrder.front());
    now_ += 300;  // the 200-second guard has forgotten the list
    // A start 5 seconds ago takes the place of the forgotten list as the sign of a repeat. The
    // event then adds nothing and moves the start date to the present.
    element.startDate = now_ - 5;
    EXPECT_TRUE(AddURL("http://a/1", "http://ref/").empty());
    EXPECT_EQ(element.startDate, now_);
    EXPECT_EQ(gDownloadElements.Lock()->size(), 1u);
}

// With 'Sepa' true and 'Quid' naming an existing element, the URL is appended to that element's
// mirrors, and the reply holds the element's own UID rather than a new one.
TEST_F(ScriptingSuiteTest, AddAsMirrorsOfAKnownElement) {
    DownloadQueueElement& target = Add("http://a.example/big.iso");
    const AppleEvent reply =
        Send(FourCC("AUrl"), {{keyDirectObject, Descriptor::Text("http://b.example/big.iso")},
                              {FourCC("Sepa"), Descriptor::Boolean(true)},
                              {FourCC("Quid"), UID(target)}});
    ASSERT_NE(reply.Param(keyDirectObject), nullptr);
    EXPECT_EQ(*reply.Param(keyDirectObject), Descriptor::List({UID(target)}));
    ASSERT_EQ(target.mirrors.size(), 2u);
    EXPECT_EQ(target.mirrors[1].url.Text(), "http://b.example/big.iso");
    EXPECT_EQ(gDownloadElements.Lock()->size(), 1u);

    // An unknown 'Quid' makes it an ordinary add.
    const auto items =
        Items(Send(FourCC("AUrl"), {{keyDirectObject, Descriptor::Text("http://c.example/other")},
                                    {FourCC("Sepa"), Descriptor::Boolean(true)},
                                    {FourCC("Quid"), Descriptor::Magnitude(12345)}}));
    ASSERT_EQ(items.size(), 1u);
    // The new element gets a UID of its own, not the unknown one from the request.
    EXPECT_NE(items[0], "12345");
    EXPECT_EQ(gDownloadElements.Lock()->size(), 2u);
}

// The cookies do not reach each mirror: they appear on the first mirror of the first item, but
// neither on its second mirror nor on the second item. The explicit length 5 keeps the zero byte
// in the form data, which would otherwise end the text at q=1.
TEST_F(ScriptingSuiteTest, RefererCookiesAndFormDataGoToTheFirstMirror) {
    const auto items = Items(Send(
        FourCC("AUrl"),
        {{keyDirectObject, Descriptor::List({Descriptor::Text("http://a.example/1\rhttp://b/1"),
                                             Descriptor::Text("http://c.example/2")})},
         {FourCC("Refe"), Descriptor::Text("http://ref.example/a page")},
         {FourCC("Co_k"), Descriptor::Text("session=abc; theme=dark")},
         {FourCC("Data"), Descriptor::Text(std::string("q=1\0x", 5))}}));
    ASSERT_EQ(items.size(), 2u);
    const DownloadQueueElement& first = *FindElement(std::stoul(items[0]));
    const Mirror& mirror = first.mirrors.front();
    // The space in the referer comes back escaped as %20.
    EXPECT_EQ(*mirror.Referer(), "http://ref.example/a%20page");
    const Dictionary* cookies = FindDictionary(mirror.attributes, kMirrorCookieKey);
    ASSERT_NE(cookies, nullptr);
    EXPECT_EQ(*FindString(*cookies, "session"), "abc");
    EXPECT_EQ(FindBoolean(mirror.attributes, kMirrorJavaScriptPriorityKey), false);
    const Bytes* form = FindData(mirror.attributes, kMirrorFormDataKey);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(*form, (Bytes{'q', '=', '1', 0, 'x'}));
    EXPECT_EQ(FindDictionary(first.mirrors[1].attributes, kMirrorCookieKey), nullptr);

    // The second URL item has no cookie item of its own.
    const DownloadQueueElement& second = *FindElement(std::stoul(items[1]));
    EXPECT_EQ(FindDictionary(second.mirrors.front().attributes, kMirrorCookieKey), nullptr);
}

// The referer is left out when its host equals the setting and its page is index.html. With the
// setting empty the same page is sent, and with it set, list.html on the same host is sent too.
// The file URLs differ, so the duplicate guards do not interfere.
TEST_F(ScriptingSuiteTest, AnIndexPageOnTheDeveloperDownloadHostIsNotSentAsReferer) {
    const std::string index = "https://dl.example/area/index.html";
    const auto before = AddURL("http://a.example/unset.zip", index);
    EXPECT_EQ(*FindElement(std::stoul(before.at(0)))->mirrors.front().Referer(), index);

    gSettings.developerDownloadHost = "dl.example";
    const auto indexed = AddURL("http://a.example/index.zip", index);
    EXPECT_FALSE(FindElement(std::stoul(indexed.at(0)))->mirrors.front().Referer());
    const auto other = AddURL("http://a.example/other.zip", "https://dl.example/area/list.html");
    EXPECT_TRUE(FindElement(std::stoul(other.at(0)))->mirrors.front().Referer());
    // The settings are global, so the host is cleared again.
    gSettings.developerDownloadHost.clear();
}

// 'Stqu' wins over the preference in both directions. The preference decides when the parameter is
// absent, which the empty optional stands for.
TEST_F(ScriptingSuiteTest, StartQueueFollowsStquElseThePreference) {
    const struct {
        std::optional<bool> stqu;
        bool preference;
        bool started;
    } cases[] = {{std::nullopt, true, true},
                 {std::nullopt, false, false},
                 {false, true, false},
                 {true, false, true}};
    for (const auto& c : cases) {
        gQueueRunning = false;
        gSettings.autoStartQueue = c.preference;
        std::vector<std::pair<AEKeyword, Descriptor>> params{
            {keyDirectObject, Descriptor::Text("http://a.example/" + std::to_string(now_))}};
        if (c.stqu) {
            params.push_back({FourCC("Stqu"), Descriptor::Boolean(*c.stqu)});
        }
        Send(FourCC("AUrl"), std::move(params));
        EXPECT_EQ(gQueueRunning, c.started) << c.stqu.value_or(2) << " " << c.preference;
        // Gives the next round a different URL, since the address is built from the clock.
        now_ += 1;
    }
}

TEST_F(ScriptingSuiteTest, LocationAndThePutFileDialog) {
    const fs::path folder = fs::path(std::getenv("HOME")) / "Chosen";
    fs::create_directories(folder);
    auto items = Items(Send(FourCC("AUrl"), {{keyDirectObject, Descriptor::Text("http://a/x.zip")},
                                             {FourCC("Loca"), Descriptor::File(folder)}}));
    ASSERT_EQ(items.size(), 1u);
    const DownloadQueueElement& located = *FindElement(std::stoul(items[0]));
    ASSERT_TRUE(located.destination);
    EXPECT_EQ(located.destination->Path(), folder);

    // From here on an add asks the file dialog, which suggests the last part of the URL, y.zip.
    // putFileChoice is still empty, so the first answer is a cancel.
    SetPreferenceValue("always prompt for location", Value::Boolean(true));
    // Cancelled: nothing is added.
    EXPECT_TRUE(AddURL("http://b/y.zip").empty());
    EXPECT_EQ(windows_->suggested, "y.zip");

    // Renamed: the element keeps the chosen name.
    windows_->putFileChoice = ScriptingWindows::PutFileChoice{folder, "renamed.zip"};
    items = AddURL("http://c/z.zip");
    ASSERT_EQ(items.size(), 1u);
    const DownloadQueueElement& renamed = *FindElement(std::stoul(items[0]));
    EXPECT_EQ(renamed.name, "renamed.zip");
    EXPECT_TRUE(renamed.flags.Has(ElementFlag::kNameChosen));
    EXPECT_EQ(renamed.destination->Path(), folder);
    // The preference is not part of the fixture, so it is switched off again for the tests that
    // follow.
    SetPreferenceValue("always prompt for location", Value::Boolean(false));
}

// With the key held the event asks for the window in place of adding, provided an element exists
// that could receive the URLs. The first URL meets an empty table and is added as usual; the
// second opens the window and the count stays at 1.
TEST_F(ScriptingSuiteTest, TheCommandKeyOpensTheAddURLWindowWhenAnElementCouldTakeTheURLs) {
    windows_->modifiers = 0x100;
    EXPECT_EQ(AddURL("http://a/1").size(), 1u);  // nothing could take them yet
    EXPECT_TRUE(windows_->addURLWindows.empty());

    EXPECT_TRUE(AddURL("http://b/2").empty());
    ASSERT_EQ(windows_->addURLWindows.size(), 1u);
    EXPECT_EQ(gDownloadElements.Lock()->size(), 1u);

    // 'GURL' serves as both event class and ID, and the event follows the same rule as the add
    // event.
    Send(FourCC("GURL"), {{keyDirectObject, Descriptor::Text("http://c/3")}}, noErr,
         FourCC("GURL"));
    EXPECT_EQ(windows_->addURLWindows.size(), 2u);
}

// The same URL sent twice gives two elements, no reply parameter and no started queue. A 'GURL'
// event whose text holds no URL is answered with paramErr.
TEST_F(ScriptingSuiteTest, OpenURLAddsWithoutGuardOrReply) {
    for (int i = 0; i < 2; ++i) {
        const AppleEvent reply =
            Send(FourCC("OURL"), {{keyDirectObject, Descriptor::Text("http://a/1")}}, noErr,
                 FourCC("WWW!"));
        EXPECT_EQ(reply.Param(keyDirectObject), nullptr);
    }
    EXPECT_EQ(gDownloadElements.Lock()->size(), 2u);
    EXPECT_FALSE(gQueueRunning);
    Send(FourCC("GURL"), {{keyDirectObject, Descriptor::Text("no url")}}, paramErr, FourCC("GURL"));
}

// Builds one queued, one downloading and one held element by hand. The last two leave the queue
// order before their status changes, so order and statuses agree.
TEST_F(ScriptingSuiteTest, QueueEventReplies) {
    DownloadQueueElement& queued = Add("http://a/1");
    DownloadQueueElement& downloading = Add("http://a/2");
    DownloadQueueElement& held = Add("http://a/3");
    RemoveFromQueueOrder(downloading);
    downloading.status = ElementStatus::kDownloading;
    downloading.fileSize = 500;
    RemoveFromQueueOrder(held);
    held.status = ElementStatus::kHeld;
    bool cancelled = false;
    // Stands for the running download's cancel signal: 'Canc' triggers it, and the callback runs
    // later on the run loop.
    downloading.cancelSource = RunLoopSource::Create([&] { cancelled = true; });
    RunLoop::Current().AddSource(downloading.cancelSource);
    // Starting fails here, so the 'StQd' row for the held element shows the start's own error in
    // the reply. The 'JSta' row after it shows that the element stayed held.
    SetStartQueueItem([](DownloadQueueElement&) { return ioErr; });
    // No element has UID 1, and the events answer that in different ways: -4 for 'Canc' and
    // 'GSiz', 0 for 'StQd' and 'JSta', -2 for 'ARem', an empty descriptor for 'GDUl' and a text
    // for 'Info'.
    const Descriptor none = Descriptor::Magnitude(1);

    const struct {
        FourCharCode id;
        Descriptor uid;
        Descriptor reply;
    } cases[] = {
        {FourCC("Canc"), UID(queued), Descriptor::Long(-4)},
        {FourCC("Canc"), none, Descriptor::Long(-4)},
        {FourCC("Canc"), UID(downloading), Descriptor::Long(0)},
        {FourCC("StQd"), UID(downloading), Descriptor::Long(-4)},
        {FourCC("StQd"), UID(held), Descriptor::Long(ioErr)},
        {FourCC("StQd"), none, Descriptor::Long(0)},
        {FourCC("JSta"), UID(held), Descriptor::Comp(RawStatus(ElementStatus::kHeld))},
        {FourCC("JSta"), none, Descriptor::Comp(0)},
        {FourCC("GSiz"), UID(downloading), Descriptor::Comp(500)},
        {FourCC("GSiz"), none, Descriptor::Comp(-4)},
        {FourCC("GDUl"), UID(queued), Descriptor::Text("http://a/1")},
        {FourCC("GDUl"), none, Descriptor()},
        {FourCC("Info"), none, Descriptor::Text("Invalid UID")},
        {FourCC("ARem"), none, Descriptor::Long(-2)},
    };
    for (const auto& c : cases) {
        const AppleEvent reply = Send(c.id, {{keyDirectObject, c.uid}});
        ASSERT_NE(reply.Param(keyDirectObject), nullptr) << FourCCToString(c.id);
        EXPECT_EQ(*reply.Param(keyDirectObject), c.reply)
            << FourCCToString(c.id) << " " << c.uid.AsText().value_or("");
    }
    // 'Canc' has already replied 0, but the cancel is just signalled by then. The loop must run
    // for the callback to come, with 5 seconds as the limit.
    RunLoop::Current().RunUntil([&] { return cancelled; }, std::chrono::seconds(5));
    EXPECT_TRUE(cancelled);

    // Counts the elements waiting in the queue, which is just the first one, as the other two were
    // taken out.
    EXPECT_EQ(*Send(FourCC("QCnt")).Param(keyDirectObject), Descriptor::Short(1));
    EXPECT_EQ(*Send(FourCC("GQSt")).Param(keyDirectObject), Descriptor::Boolean(false));
    // The element was not started through the scheduler, so the test enters it in the active list
    // and count itself before asking for them.
    gActiveDownloads = {downloading.uid};
    gActiveDownloadCount = 1;
    EXPECT_EQ(*Send(FourCC("GSta")).Param(keyDirectObject), Descriptor::Short(1));
    EXPECT_EQ(*Send(FourCC("GAct")).Param(keyDirectObject), Descriptor::List({UID(downloading)}));
    // Covers the held and the downloading element too, hence 3 where 'QCnt' gave 1.
    EXPECT_EQ(Send(FourCC("GetQ")).Param(keyDirectObject)->Items().size(), 3u);
    const std::string listing = *Send(FourCC("LQue")).TextParam(keyDirectObject);
    // A line holds the host, the UID and the URLs, parted by tabs; local elements show host 0.
    EXPECT_NE(listing.find("Host: 0\t" + std::to_string(queued.uid) + "\thttp://a/1\n"),
              std::string::npos)
        << listing;

    // An active element is refused and stays; a queued one goes.
    EXPECT_EQ(*Send(FourCC("ARem"), {{keyDirectObject, UID(downloading)}}).Param(keyDirectObject),
              Descriptor::Long(-1));
    // The UID is copied first, because queued refers to an element that no longer exists after its
    // removal.
    const std::uint32_t removed = queued.uid;
    EXPECT_EQ(*Send(FourCC("ARem"), {{keyDirectObject, UID(queued)}}).Param(keyDirectObject),
              Descriptor::Long(0));
    EXPECT_EQ(FindElement(removed), nullptr);
}

// Holding takes an element out of the order and closes the gap, so the positions of the others
// become 1 and 2. Queueing it again puts it at the end with position 3, not back at its old place.
TEST_F(ScriptingSuiteTest, EnqueueAndHoldMoveElementsInAndOutOfTheQueue) {
    DownloadQueueElement& first = Add("http://a/1");
    DownloadQueueElement& second = Add("http://a/2");
    DownloadQueueElement& third = Add("http://a/3");

    Send(FourCC("AEh "), {{keyDirectObject, UID(first)}});
    EXPECT_EQ(first.status, ElementStatus::kHeld);
    EXPECT_EQ(gQueueOrder, (std::vector<std::uint32_t>{second.uid, third.uid}));
    EXPECT_EQ(second.queuePosition, 1);
    EXPECT_EQ(third.queuePosition, 2);
    EXPECT_EQ(gQueuedCount, 2);

    Send(FourCC("AEq "), {{keyDirectObject, UID(first)}});
    EXPECT_EQ(first.status, ElementStatus::kQueued);
    EXPECT_EQ(first.queuePosition, 3);
    EXPECT_EQ(gQueueOrder.back(), first.uid);
    EXPECT_EQ(gQueuedCount, 3);

    // A queued element is not queued twice; a downloading one is not held.
    Send(FourCC("AEq "), {{keyDirectObject, UID(first)}});
    EXPECT_EQ(gQueuedCount, 3);
    RemoveFromQueueOrder(second);
    second.status = ElementStatus::kDownloading;
    Send(FourCC("AEh "), {{keyDirectObject, UID(second)}});
    EXPECT_EQ(second.status, ElementStatus::kDownloading);
}

// The 3 from the event is used for a new element while the setting stays 5, so the change does not
// reach the stored settings.
TEST_F(ScriptingSuiteTest, SetDefaultConnectionsLastsForThisRunOnly) {
    gSettings.defaultPorts = 5;
    Send(FourCC("SPor"), {{keyDirectObject, Descriptor::Short(3)}});
    EXPECT_EQ(Add("http://a/1").connections, 3);
    EXPECT_EQ(gSettings.defaultPorts, 5);
}

// Item lines in the container's order (by UID).
std::string ContainerListing(std::map<std::uint32_t, std::string> items) {
    std::string text;
    // The map puts the lines in UID order, so the caller may name its elements in either order
    // without knowing which UID is lower.
    for (const auto& [uid, urls] : items) {
        text += std::to_string(uid) + "\t" + urls + "\n";
    }
    return text;
}

// A peer with host ID 7 and no other. Item 77 is in both of its folders with different URLs and
// connection counts, 2 and 3, so a test can see which copy was taken.
class PeerSharing : public NullSharing {
  public:
    std::optional<ConnectedHostAccount> FindConnectedHost(std::uint32_t hostID) const override {
        if (hostID != 7) {
            return std::nullopt;
        }
        return ConnectedHostAccount{"fe80::1", 2550, "peeruser", "peerpass"};
    }
    std::vector<SharedFolder> CopyHostSharedFolders(std::uint32_t hostID) const override {
        if (hostID != 7) {
            return {};
        }
        Array first{Value::MakeDictionary({{"url", Value::String("http://peer/old")}})};
        Array last{Value::MakeDictionary({{"url", Value::String("http://peer/new")}})};
        return {{1, "My Downloads", {{77, first, 2}}}, {0x100001, "Shared", {{77, last, 3}}}};
    }
};

// 'LCRL' copies the item's mirrors, while 'DDL ' makes a URL that fetches through the peer. They
// also take the IDs differently: the first has the item as direct parameter and the host in
// 'Host', the second the host as direct parameter and the item in 'UID '. An unknown host gives 0
// in both.
TEST_F(ScriptingSuiteTest, RemoteItemsAreQueuedHereAndFoldersListed) {
    ServiceSet services = InstalledServices();
    services.Install(std::make_shared<PeerSharing>());
    InstallServices(services);
    gConnectedHosts.Lock()->insert_or_assign(7, std::make_shared<ConnectedHost>());

    // 'LCRL': the item's own mirrors, from the last folder that has it.
    const auto copied = Items(Send(FourCC("LCRL"), {{keyDirectObject, Descriptor::Magnitude(77)},
                                                    {FourCC("Host"), Descriptor::Magnitude(7)}}));
    ASSERT_EQ(copied.size(), 1u);
    const DownloadQueueElement& copy = *FindElement(std::stoul(copied[0]));
    EXPECT_EQ(CopyItemURLs(copy), "http://peer/new");
    EXPECT_EQ(copy.connections, 3);
    EXPECT_EQ(Items(Send(FourCC("LCRL"), {{keyDirectObject, Descriptor::Magnitude(77)},
                                          {FourCC("Host"), Descriptor::Magnitude(8)}})),
              std::vector<std::string>{"0"});

    // 'DDL ': through the transfer server, the login with the element and never in the URL.
    const AppleEvent fetched = Send(FourCC("DDL "), {{keyDirectObject, Descriptor::Magnitude(7)},
                                                     {FourCC("UID "), Descriptor::Magnitude(77)}});
    const DownloadQueueElement& remote = *FindElement(*fetched.MagnitudeParam(keyDirectObject));
    // The port is the account's 2550 plus 1, the IPv6 address stands in brackets, and the path is
    // the item's UID on the peer.
    EXPECT_EQ(CopyItemURLs(remote), "http://[fe80::1]:2551/77?dig");
    EXPECT_EQ(remote.authUser, "peeruser");
    EXPECT_TRUE(remote.flags.Has(ElementFlag::kNoPreemptiveBasic));
    EXPECT_EQ(*Send(FourCC("DDL "), {{keyDirectObject, Descriptor::Magnitude(8)},
                                     {FourCC("UID "), Descriptor::Magnitude(77)}})
                   .Param(keyDirectObject),
              Descriptor::Magnitude(0));

    // 0x100002 is 1048578, the decimal form in which the listing gives the ID.
    CreateFolder(0x100002, "Mine");
    EXPECT_EQ(*Send(FourCC("LFol")).TextParam(keyDirectObject), "Host: 0\tid:1048578\tMine\n");
    // Folder 1 lists both elements though the test put neither into a folder. Further down, an ID
    // without a folder gives an empty text, not an error.
    EXPECT_EQ(*Send(FourCC("LFoc"), {{keyDirectObject, Descriptor::Magnitude(1)}})
                   .TextParam(keyDirectObject),
              ContainerListing(
                  {{copy.uid, "http://peer/new"}, {remote.uid, "http://[fe80::1]:2551/77?dig"}}));
    EXPECT_EQ(*Send(FourCC("LFoc"), {{keyDirectObject, Descriptor::Magnitude(0x200000)}})
                   .TextParam(keyDirectObject),
              "");
    // The table of hosts is global, so host 7 must not stay in it for later tests.
    gConnectedHosts.Lock()->clear();
}

// Calls the handlers, apart from those of class 'aevt', with no parameters. Any status is accepted
// except errAEEventNotHandled, so a key added to the suite needs an installed handler that can
// take an empty event.
TEST_F(ScriptingSuiteTest, EveryInstalledEventHasItsHandler) {
    ServiceSet services = InstalledServices();
    services.Install(std::make_shared<QueueModelServices>());
    InstallServices(services);
    InstallAppleEventHandlers();
    for (const AppleEventKey& key : ScriptingSuiteKeys()) {
        AppleEvent reply = AppleEvent::Reply();
        const auto entry = AppleEventHandlerTable::Application().Find(key);
        ASSERT_TRUE(entry);
        if (key.eventClass == FourCC("aevt")) {
            continue;  // quit and reopen act on the running loop and windows
        }
        EXPECT_NE(entry->handler(AppleEvent(key.eventClass, key.eventID), reply, 0),
                  errAEEventNotHandled)
            << FourCCToString(key.eventClass) << "/" << FourCCToString(key.eventID);
    }
}

// Progress 1024 is shown for each status but two: a starting element has no numbers, and a
// finished one gives its full size, with the duration cut from 12.9 to 12. With a size of 0 the
// "of" part is left out.
TEST(DownloadInfoLine, OneLinePerStatus) {
    DownloadQueueElement element;
    element.progress = 1024;
    element.fileSize = 4096;
    element.queuePosition = 3;
    element.duration = 12.9;
    const std::pair<ElementStatus, const char*> cases[] = {
        {ElementStatus::kQueued, "queued(3), 1024 bytes of 4096 transferred"},
        {ElementStatus::kDownloading, "Downloading, 1024 bytes of 4096 transferred"},
        {ElementStatus::kStarting, "Starting..."},
        {ElementStatus::kHeld, "held, 1024 bytes of 4096 transferred"},
        {ElementStatus::kCancelled, "Cancelled, 1024 bytes of 4096 transferred"},
        {ElementStatus::kFailed, "Failed, 1024 bytes of 4096 transferred"},
        {ElementStatus::kFinished, "Finished, 4096 bytes in 12 seconds"},
    };
    for (const auto& [status, line] : cases) {
        element.status = status;
        EXPECT_EQ(DownloadInfoLine(&element), line);
    }
    element.status = ElementStatus::kDownloading;
    element.fileSize = 0;
    EXPECT_EQ(DownloadInfoLine(&element), "Downloading, 1024 bytes transferred");
    EXPECT_EQ(DownloadInfoLine(nullptr), "Invalid UID");
}

}  // namespace
}  // namespace zl
