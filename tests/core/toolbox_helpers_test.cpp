/*
 * Covers small helpers for comparing ids, caching icons, showing alerts, logging from a worker,
 * locking and storing preferences. Where a helper acts on a window, the test installs a set of
 * null services with one recording replacement and then reads what reached it. Stored preferences
 * are read back through a separate domain object, which shows that a value got as far as the file
 * and not just the cache. The log test sends its event through the hub by hand, since no event
 * loop runs here.
 */
#include "core/toolbox_helpers.h"

#include <gtest/gtest.h>
#include <thread>

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>
#include "core/event_hub.h"
#include "core/log.h"
#include "platform/runtime/event_queue.h"
#include "platform/runtime/main_thread.h"

#include "core/preferences.h"
#include "tests/support/null_services.h"
#include "core/services.h"
#include "platform/prefs/preferences.h"

namespace zl {
namespace {

TEST(CompareUInt32, OrdersAsUnsigned) {
    // Read as signed, 0xFFFFFFFF is -1 and 0x80000000 the lowest number, so a signed comparison
    // would sort both before 0.
    std::vector<std::uint32_t> uids = {0xFFFFFFFF, 1, 0x80000000, 0};
    // std::sort wants a strict "less than", so the three-way result is compared with 0.
    std::sort(uids.begin(), uids.end(),
              [](std::uint32_t a, std::uint32_t b) { return CompareUInt32(a, b) < 0; });
    EXPECT_EQ(uids, (std::vector<std::uint32_t>{0, 1, 0x80000000, 0xFFFFFFFF}));
    EXPECT_EQ(CompareUInt32(7, 7), 0);
    EXPECT_EQ(CompareUInt32(0xFFFFFFFF, 1), 1);
}

TEST(ExtensionIconCache, LooksUpOncePerExtension) {
    std::vector<std::string> asked;
    // The lookup tells two cases apart: no dot at all gives no value, and a trailing dot gives an
    // empty extension.
    ExtensionIconCache<std::shared_ptr<std::string>> cache(
        [&](std::optional<std::string_view> extension, std::shared_ptr<std::string>& icon) {
            asked.push_back(extension ? std::string(*extension) : "<none>");
            if (extension == "bad") {
                return fnfErr;
            }
            icon = std::make_shared<std::string>(asked.back());
            return noErr;
        });
    std::shared_ptr<std::string> icon;
    EXPECT_EQ(cache.GetIconForExtension("a.tar.gz", icon), noErr);
    EXPECT_EQ(*icon, "gz");
    // Answered from the cache: "gz" came in with the first name and appears just once in asked.
    EXPECT_EQ(cache.GetIconForExtension("b.gz", icon), noErr);
    EXPECT_EQ(cache.GetIconForExtension("README", icon), noErr);
    EXPECT_EQ(cache.GetIconForExtension("trailing.", icon), noErr);
    // A failure is not remembered, so the next name with this extension asks again.
    EXPECT_EQ(cache.GetIconForExtension("x.bad", icon), fnfErr);
    EXPECT_EQ(cache.GetIconForExtension("y.bad", icon), fnfErr);
    EXPECT_EQ(asked, (std::vector<std::string>{"gz", "<none>", "", "bad", "bad"}));
    // Three lookups succeeded, for "gz", no extension and the empty extension, but just two are
    // counted.
    EXPECT_EQ(cache.CachedCount(), 2u);
}

TEST(RunFormattedAlert, FormatsAndShowsThroughTheWindowServices) {
    // The pointer refers to the test's local string, so no alert may reach this object after the
    // test has returned.
    struct Recorder : NullWindows {
        std::string* shown;
        explicit Recorder(std::string* s) : shown(s) {}
        void RunModalAlert(std::string_view text) override { *shown = text; }
    };
    std::string shown;
    ServiceSet services = NullServices();
    // Replaces the null window service in the set; the set takes effect only with InstallServices,
    // so this has to come first.
    services.Install(std::make_shared<Recorder>(&shown));
    InstallServices(services);
    EXPECT_EQ(RunFormattedAlert(AlertType::Stop, "Error %d in %s", -43, "queue"), 1);
    EXPECT_EQ(shown, "Error -43 in queue");
}

TEST(PostLogMessage, LineFromAWorkerReachesTheLogOnTheMainThread) {
    // The hub has to be there before the event is dispatched below, or no handler would turn it
    // into a log entry.
    EventHandlerRef hub;
    ASSERT_EQ(InstallApplicationEventHub(hub), noErr);
    // The percent sign shows that the text is taken literally and not as a format.
    std::thread worker([] { PostLogMessage("50% done, from a worker"); });
    // After the join the line has surely been posted, so the main thread can fetch it; the five
    // seconds only bound a failure.
    worker.join();

    Event event(0, 0);
    ASSERT_EQ(ReceiveNextEvent(std::chrono::seconds(5), event), noErr);
    EXPECT_EQ(SendEventToEventTarget(event, EventDispatcherTarget()), noErr);
    const auto entries = CopyLogEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "50% done, from a worker");
    EXPECT_FALSE(entries[0].isError);
}

TEST(CreateCriticalRegion, MakesAnEnterableRegion) {
    std::unique_ptr<CriticalRegion> region;
    ASSERT_EQ(CreateCriticalRegion(region), noErr);
    ASSERT_TRUE(region);
    EXPECT_EQ(region->Enter(), noErr);
    // Leaves the region on the thread that entered it, before the pointer destroys it.
    EXPECT_EQ(region->Exit(), noErr);
}

// What a restarted application reads: the domain's file, not this process's cached domain.
Value StoredAfterRestart(std::string_view key, std::string_view domain = kApplicationDomain) {
    // Pending changes have to be written out first, or the new domain object would read the older
    // contents.
    EXPECT_EQ(Preferences(PreferenceScope::CurrentUserAnyHost, domain).Synchronize(), noErr);
    return PreferenceDomain(std::string(domain), PreferenceScope::CurrentUserAnyHost).Copy(key);
}

TEST(RectPreference, LoadsWhatIsStoredAndKeepsWhatIsMissing) {
    const Rect16 start{1, 2, 3, 4};  // top, left, bottom, right
    struct Case {
        const char* name;
        Value stored;
        bool found;
        Rect16 expected;
    };
    // The result says whether a dictionary was stored, not whether a field was used: the empty one
    // gives true and changes nothing. A field is taken on its own, so a text in "top" leaves 1 in
    // place while "bottom" still becomes 8.
    const Case cases[] = {
        {"absent", Value(), false, start},
        {"not a dictionary", Value::String("10 20 30 40"), false, start},
        {"all four",
         Value::MakeDictionary({{"left", Value::Int16(-20)},
                                {"right", Value::Int16(300)},
                                {"top", Value::Int16(-32768)},
                                {"bottom", Value::Int16(32767)}}),
         true,
         {-32768, -20, 32767, 300}},
        {"only left", Value::MakeDictionary({{"left", Value::Int16(9)}}), true, {1, 9, 3, 4}},
        {"a field of the wrong type",
         Value::MakeDictionary({{"top", Value::String("x")}, {"bottom", Value::Int32(8)}}),
         true,
         {1, 2, 8, 4}},
        {"empty dictionary", Value::MakeDictionary(), true, start},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Preferences().Set("test bounds", c.stored);
        // Starts again from known values, because a missing field keeps what the rectangle held
        // before.
        Rect16 rect = start;
        EXPECT_EQ(LoadRectPreference(rect, "test bounds"), c.found);
        EXPECT_EQ(rect, c.expected);
    }
}

TEST(RectPreference, SavedRectangleSurvivesARestart) {
    // The top and bottom are the limits of 16 bits, so a loss of sign or width on the way would
    // show.
    const Rect16 bounds{-32768, -5, 32767, 640};
    SaveRectPreference(bounds, "searchBounds");
    const Value stored = StoredAfterRestart("searchBounds");
    ASSERT_TRUE(stored.AsDictionary());
    EXPECT_EQ(stored.AsDictionary()->size(), 4u);
    EXPECT_EQ(FindInteger(*stored.AsDictionary(), "top"), -32768);
    EXPECT_EQ(FindInteger(*stored.AsDictionary(), "right"), 640);

    // Zeroed, so none of the four expected values can be left over from before the load.
    Rect16 read{};
    EXPECT_TRUE(LoadRectPreference(read, "searchBounds"));
    EXPECT_EQ(read, bounds);
}

TEST(SetAppIntegerPreference, StoresA32BitNumberInTheGivenDomain) {
    SetAppIntegerPreference("setup type", 2);
    SetAppIntegerPreference("lowest", INT32_MIN, "com.quarnel.browserplugin");
    const Value setupType = StoredAfterRestart("setup type");
    EXPECT_EQ(setupType.AsInteger(), 2);
    EXPECT_EQ(StoredAfterRestart("lowest", "com.quarnel.browserplugin").AsInteger(), INT32_MIN);
    // A value written to another domain must not turn up in the application's own.
    EXPECT_TRUE(StoredAfterRestart("lowest").IsNone());
}

TEST(ToggleAppearance, SwitchesTheWindowAndStoresTheTypeAndTwiceReturns) {
    struct Window : NullWindows {
        std::vector<std::pair<bool, std::string>> applied;
        void ApplyQueueWindowAppearance(bool metal, std::string_view title) override {
            // The title is stored as a string of its own, since a view need not outlive the call.
            applied.emplace_back(metal, title);
        }
    };
    // Held here as well as in the services, so that the recorded calls can be read afterwards.
    auto window = std::make_shared<Window>();
    ServiceSet services = NullServices();
    services.Install(window);
    InstallServices(services);

    ASSERT_EQ(GetAppearanceType(), kAquaAppearance);
    ToggleAppearance();
    EXPECT_EQ(GetAppearanceType(), kMetalAppearance);
    EXPECT_EQ(StoredAfterRestart("appearance type").AsInteger(), kMetalAppearance);
    ToggleAppearance();
    EXPECT_EQ(GetAppearanceType(), kAquaAppearance);
    EXPECT_EQ(StoredAfterRestart("appearance type").AsInteger(), kAquaAppearance);
    // The title names the look that the next switch would bring, so it is the opposite of the
    // flag: true for metal goes with "to Aqua".
    EXPECT_EQ(window->applied, (std::vector<std::pair<bool, std::string>>{
                                   {true, "Switch Appearance to Aqua"},
                                   {false, "Switch Appearance to brushed metal"}}));
}

}  // namespace
}  // namespace zl
