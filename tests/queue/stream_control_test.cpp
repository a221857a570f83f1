/*
 * Drives stream start, close, retry and hand-over for one download task against a fake
 * environment, so that no socket, timer or event loop is involved. A test sets up the task's size,
 * mirrors and finished ranges, then lets SpawnMoreStreams plan streams or creates them with Run,
 * and ends them through CloseStream. What the scheduler decides shows in two places: the calls
 * recorded by the environment, and the task's stream list, open count and block map. Delayed work
 * runs when a test calls FireTimers. A range is a start and a length, and length -1 means
 * open-ended.
 */
#include <gtest/gtest.h>

#include <deque>

#include "queue/download_task.h"
#include "queue/stream_scheduling.h"

namespace zl {
namespace {

using std::chrono::seconds;

// Copies the fields at the moment of opening, because the stream itself may be changed or
// destroyed before a test looks at them.
struct Opened {
    std::size_t mirror;
    LongRange range;
    bool validate;
};

// Records each request and carries none of them out. OpenStream answers with openResult, so a test
// can make opens fail and later succeed. Random hands out the queued draws first and then 0, 1, 2
// and so on, which keeps mirror choice repeatable.
class FakeEnvironment : public DownloadEnvironment {
  public:
    OSStatus OpenStream(DownloadTask&, DownloadStream& stream) override {
        opened.push_back({stream.mirror, stream.range, stream.validate});
        return openResult;
    }
    void ArmOneShotTimer(Duration delay, std::function<void()> action) override {
        timers.push_back({delay, std::move(action)});
    }
    void QuitTaskLoop() override { ++quits; }
    void PostToMain(Event event, EventPriority) override { posted.push_back(std::move(event)); }
    long Random() override {
        if (draws.empty())
            return counter++;
        const long next = draws.front();
        draws.pop_front();
        return next;
    }
    void ReleaseHostCount(const Url& url) override { released.push_back(url.Text()); }

    // Fires the timers armed so far, oldest first.
    void FireTimers() {
        // The list is emptied before an action runs, since an action may arm a new timer. Pushing
        // into the vector being walked would invalidate the loop, and this way the new timer waits
        // for the next FireTimers call.
        auto due = std::move(timers);
        timers.clear();
        for (auto& [delay, action] : due)
            action();
    }

    OSStatus openResult = noErr;
    std::vector<Opened> opened;
    std::vector<std::pair<Duration, std::function<void()>>> timers;
    int quits = 0;
    std::vector<Event> posted;
    std::deque<long> draws;
    long counter = 0;
    std::vector<std::string> released;
};

// The URL must parse, as the result is dereferenced unchecked. A flag that isn't listed is absent
// from the attributes rather than stored as false.
Mirror MakeMirror(const std::string& url, std::initializer_list<std::string_view> flags = {}) {
    Mirror m{*Url::Parse(url), {}};
    for (auto key : flags)
        m.attributes.insert_or_assign(std::string(key), Value::Boolean(true));
    return m;
}

class StreamControl : public ::testing::Test {
  protected:
    void SetUp() override {
        task.environment = &env;
        task.mirrors = {MakeMirror("http://127.0.0.1:1/a")};
    }
    // Starts a stream as if it had already received done bytes: Run(0, {500000, 500000}, 2000)
    // stands at position 502000. The start goes through the environment, so it counts as an entry
    // in env.opened. The list holds pointers, so the returned reference survives further Run
    // calls, but not the removal of that stream.
    DownloadStream& Run(std::size_t mirror, LongRange range, std::int64_t done = 0) {
        EXPECT_TRUE(StartStream(task, mirror, range, false));
        DownloadStream& s = *task.streams.back();
        s.done = done;
        s.position = range.location + done;
        return s;
    }
    // openStreams is a counter kept beside the list, so each path that adds or drops a stream has
    // to update both. This recounts the isOpen flags to catch a drift between them.
    void ExpectExactOpenCount() {
        int open = 0;
        for (const auto& s : task.streams)
            open += s->isOpen ? 1 : 0;
        EXPECT_EQ(task.openStreams, open);
    }

    // Declared before the task, and so destroyed after it: the task keeps a raw pointer to the
    // environment.
    FakeEnvironment env;
    DownloadTask task;
};

// 10,485,760 bytes over 4 streams gives 2,621,440 each, starting at 0, 2,621,440 and so on. The
// streams ask for validation because the mirror doesn't carry the validated flag. However many
// streams open, one spawn arms one watchdog.
TEST_F(StreamControl, SpawnSplitsTheFileAndArmsTheWatchdog) {
    task.fileSize = 10485760;
    task.sizeKnown = true;
    task.maxStreams = 4;
    SpawnMoreStreams(task);
    ASSERT_EQ(env.opened.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(env.opened[i].range, (LongRange{i * 2621440LL, 2621440}));
        EXPECT_TRUE(env.opened[i].validate);
    }
    EXPECT_EQ(task.openStreams, 4);
    ASSERT_EQ(env.timers.size(), 1u);
    EXPECT_EQ(env.timers[0].first, seconds(10));

    // Full: nothing happens, not even the watchdog.
    env.timers.clear();
    SpawnMoreStreams(task);
    EXPECT_EQ(env.opened.size(), 4u);
    EXPECT_TRUE(env.timers.empty());
}

// The first mirror can't restart and the second is dead, so all ten streams must land on index 2.
// The stream limit stays at the task's default here.
TEST_F(StreamControl, SpawnUsesOnlyMirrorsThatTakeRanges) {
    task.mirrors = {MakeMirror("http://127.0.0.1:1/a", {kMirrorNoRestartsKey}),
                    MakeMirror("http://127.0.0.1:2/a", {kMirrorFatalErrorKey}),
                    MakeMirror("http://127.0.0.1:3/a", {kMirrorValidatedKey})};
    task.fileSize = 50'000'000;
    task.sizeKnown = true;
    SpawnMoreStreams(task);
    ASSERT_EQ(env.opened.size(), 10u);
    for (const Opened& o : env.opened) {
        EXPECT_EQ(o.mirror, 2u);
        EXPECT_FALSE(o.validate);  // the mirror was validated already
    }
}

// With no size there is no end to split against, so a single open-ended stream continues at byte
// 5000, where the finished range stops.
TEST_F(StreamControl, WithoutSizeOneStreamResumesAfterTheFirstRange) {
    task.ranges = {{0, 5000}};
    SpawnMoreStreams(task);
    ASSERT_EQ(env.opened.size(), 1u);
    EXPECT_EQ(env.opened[0].range, (LongRange{5000, -1}));
    EXPECT_TRUE(env.opened[0].validate);

    // No mirror takes ranges: the map goes and the file comes again from byte 0.
    task.streams.clear();
    // Clearing the list by hand bypasses the bookkeeping, so the counter has to be reset too.
    task.openStreams = 0;
    task.mirrors[0] = MakeMirror("http://127.0.0.1:1/a", {kMirrorNoRestartsKey});
    task.sizeKnown = true;
    SpawnMoreStreams(task);
    EXPECT_EQ(env.opened.back().range, (LongRange{0, -1}));
    EXPECT_TRUE(task.ranges.empty());
}

// The stream asked for byte 1000 onward, but the server sends from byte 0. CloseStream returns 0
// to say that the stream lives on: its range and position move back to 0, the 1000 finished bytes
// are forgotten because they arrive again, and the open count stays at 1. The mirror is marked so
// that later plans don't ask it for ranges.
TEST_F(StreamControl, RangeNotHonouredByTheLowestStreamOfOneMirrorKeepsItFromZero) {
    task.ranges = {{0, 1000}};
    DownloadStream& s = Run(0, {1000, -1});
    EXPECT_EQ(CloseStream(s, CloseReason::kRangeNotHonoured | CloseReason::kKeepFromZero |
                                 CloseReason::kError),
              0);
    EXPECT_EQ(s.range, (LongRange{0, -1}));
    EXPECT_EQ(s.position, 0);
    EXPECT_TRUE(task.ranges.empty());
    EXPECT_TRUE(MirrorFlag(task.mirrors[0], kMirrorNoRestartsKey));
    EXPECT_EQ(task.openStreams, 1);
}

TEST_F(StreamControl, RetryDelaysAndCertificateQuestions) {
    // Each row names the expected retry delay and the expected event. A certificate problem posts
    // a question and arms no timer, since trying again is pointless until someone answers. A
    // replaced stream needs neither.
    struct Case {
        CloseReasons reasons;
        std::optional<Duration> retry;
        std::optional<std::uint32_t> event;
    } cases[] = {
        {CloseReason::kError, seconds(10), {}},
        {CloseReason::kError | CloseReason::kLongRetry, seconds(25), {}},
        {CloseReason::kError | CloseReason::kQuickRetry, seconds(4), {}},
        {CloseReason::kError | CloseReason::kUntrustedRoot, {}, kDownloadEventUntrustedRoot},
        {CloseReason::kError | CloseReason::kCertificateChanged,
         {},
         kDownloadEventCertificateChanged},
        {CloseReason::kReplaced, {}, {}},
    };
    for (const Case& c : cases) {
        env.timers.clear();
        env.posted.clear();
        // A question left pending by an earlier row would silence the next certificate row.
        task.certificateQuestionPending = false;
        task.fileSize = 1'000'000;
        task.sizeKnown = true;
        DownloadStream& s = Run(0, {0, 500});
        EXPECT_EQ(CloseStream(s, c.reasons), 1);
        EXPECT_TRUE(task.streams.empty()) << c.reasons.ToBits();
        EXPECT_EQ(task.openStreams, 0) << c.reasons.ToBits();
        ASSERT_EQ(env.timers.size(), c.retry ? 1u : 0u) << c.reasons.ToBits();
        if (c.retry) {
            EXPECT_EQ(env.timers[0].first, *c.retry);
        }
        // A retry's reason goes to the transfer log; ADownloadThatKeepsTryingSaysWhyOnce has it.
        std::erase_if(env.posted, [](const Event& e) { return e.Kind() == kDownloadEventLogLine; });
        ASSERT_EQ(env.posted.size(), c.event ? 1u : 0u) << c.reasons.ToBits();
        if (c.event) {
            EXPECT_EQ(env.posted[0].Kind(), *c.event);
            std::string url;
            ASSERT_EQ(env.posted[0].GetParameter(kDownloadParamURL, url), noErr);
            EXPECT_EQ(url, "http://127.0.0.1:1/a");
        }
        // These reasons leave the mirror usable; it is kFatal that rules one out.
        EXPECT_FALSE(MirrorFlag(task.mirrors[0], kMirrorFatalErrorKey));
    }
}

// A stream that fails after the last byte arrived leaves a complete file: the retry ends the
// download instead of waiting for ever. A server that announced no size is asked again from
// where the file stops.
TEST_F(StreamControl, RetriesAfterTheLastStreamFinishOrResumeTheFile) {
    task.fileSize = 1000;
    task.sizeKnown = true;
    CloseStream(Run(0, {0, -1}, 1000), CloseReason::kError);
    ASSERT_EQ(env.timers.size(), 1u);
    env.FireTimers();
    EXPECT_EQ(env.quits, 1);

    // Closing a stream writes its bytes into the map. Without this, the first half's 1000 bytes
    // would still be there for the second half.
    task.ranges.clear();
    task.fileSize = -1;
    CloseStream(Run(0, {0, -1}, 5000), CloseReason::kError);
    env.FireTimers();
    EXPECT_EQ(env.opened.back().range, (LongRange{5000, -1}));
    EXPECT_EQ(env.quits, 1);
}

// One question at a time: the answer accepts the certificate that question showed.
TEST_F(StreamControl, CertificateQuestionsAreAskedOneAtATime) {
    task.fileSize = 1'000'000;
    task.sizeKnown = true;
    CloseStream(Run(0, {0, 500}), CloseReason::kError | CloseReason::kUntrustedRoot);
    // The first question is still open, so this failure posts nothing.
    CloseStream(Run(0, {500, 500}), CloseReason::kError | CloseReason::kCertificateChanged);
    ASSERT_EQ(env.posted.size(), 1u);
    EXPECT_EQ(env.posted[0].Kind(), kDownloadEventUntrustedRoot);

    // Filled in by hand, as the fake environment never connects and so never sees a certificate.
    // The answer files the bytes under the host name, and the false argument leaves
    // storeCertificate off. After it, the next certificate failure may ask again.
    task.askedCertificate = HostCertificate{"127.0.0.1", {1, 2, 3}};
    AcceptAskedCertificate(task, false);
    EXPECT_TRUE(task.certificateAccepted);
    EXPECT_FALSE(task.storeCertificate);
    EXPECT_EQ(task.acceptedCertificates.size(), 1u);
    EXPECT_EQ(task.acceptedCertificates["127.0.0.1"], (Bytes{1, 2, 3}));
    CloseStream(Run(0, {0, 500}), CloseReason::kError | CloseReason::kCertificateChanged);
    ASSERT_EQ(env.posted.size(), 2u);
    EXPECT_EQ(env.posted[1].Kind(), kDownloadEventCertificateChanged);
}

TEST_F(StreamControl, RangeDoneQuitsWhenCompleteElsePlansMore) {
    task.fileSize = 1000;
    task.sizeKnown = true;
    DownloadStream& s = Run(0, {0, 1000}, 1000);
    EXPECT_EQ(CloseStream(s, CloseReason::kRangeDone), 1);
    EXPECT_EQ(env.quits, 1);

    task.ranges.clear();
    task.fileSize = 300000;
    // With one slot the rest can't be split: 300,000 - 100,000 leaves one range of 200,000 bytes.
    task.maxStreams = 1;
    DownloadStream& t = Run(0, {0, 100000}, 100000);
    CloseStream(t, CloseReason::kRangeDone);
    EXPECT_EQ(env.quits, 1);
    EXPECT_EQ(env.opened.back().range, (LongRange{100000, 200000}));
}

// A fatal close flags the mirror, gives back its host count and starts the replacement within the
// same call, without a timer. The 404 stays with the stream and doesn't fail the task while
// another mirror is alive.
TEST_F(StreamControl, FatalOnOneOfTwoMirrorsMovesTheWorkToTheOther) {
    task.mirrors.push_back(MakeMirror("http://127.0.0.1:2/b"));
    task.fileSize = 1'000'000;
    task.sizeKnown = true;
    task.maxStreams = 1;
    DownloadStream& s = Run(0, {0, -1});
    s.error = {net::ErrorDomain::kHTTP, 404};
    EXPECT_EQ(CloseStream(s, CloseReason::kError | CloseReason::kFatal), 1);
    EXPECT_TRUE(MirrorFlag(task.mirrors[0], kMirrorFatalErrorKey));
    EXPECT_EQ(env.released, std::vector<std::string>{"http://127.0.0.1:1/a"});
    ASSERT_EQ(task.streams.size(), 1u);
    EXPECT_EQ(task.streams[0]->mirror, 1u);
    EXPECT_FALSE(task.failed);
    ExpectExactOpenCount();
}

TEST_F(StreamControl, DeadFirstMirrorWithoutSizeGoesToTheNextLiveOne) {
    task.mirrors.push_back(MakeMirror("http://127.0.0.1:2/b"));
    DownloadStream& s = Run(0, {0, -1});
    CloseStream(s, CloseReason::kError | CloseReason::kFatal);
    // The first entry is the stream from Run, the second its replacement.
    ASSERT_EQ(env.opened.size(), 2u);
    EXPECT_EQ(env.opened[1].mirror, 1u);
    EXPECT_EQ(env.opened[1].range, (LongRange{0, -1}));

    // The second dies too: the download fails, no request loop against dead servers.
    DownloadStream& t = *task.streams.back();
    t.error = {net::ErrorDomain::kNetDB, 7};
    CloseStream(t, CloseReason::kError | CloseReason::kFatal);
    EXPECT_EQ(env.opened.size(), 2u);
    EXPECT_TRUE(task.failed);
    EXPECT_EQ(env.quits, 1);
    EXPECT_EQ(task.error, (net::StreamError{net::ErrorDomain::kNetDB, 7}));
}

// The fatal close of the only mirror doesn't end the task while another stream still delivers
// bytes. Failure comes when the retry finds no live mirror. The message is the one from the fatal
// stream, not from the last one to close, and the map keeps what both streams had fetched, so that
// work isn't lost.
TEST_F(StreamControl, EveryMirrorDeadWhileStreamsRunFailsLaterAndKeepsTheMap) {
    task.fileSize = 1'000'000;
    task.sizeKnown = true;
    DownloadStream& a = Run(0, {0, 500000}, 1000);
    DownloadStream& b = Run(0, {500000, 500000}, 2000);
    a.error = {net::ErrorDomain::kHTTP, 410};
    a.errorMessage = "HTTP/1.1 410 Gone";
    CloseStream(a, CloseReason::kError | CloseReason::kFatal);
    EXPECT_FALSE(task.failed);
    EXPECT_EQ(env.quits, 0);
    ExpectExactOpenCount();

    CloseStream(b, CloseReason::kError);  // an ordinary error: retried later
    env.FireTimers();
    EXPECT_TRUE(task.failed);
    EXPECT_EQ(env.quits, 1);
    EXPECT_EQ(task.errorMessage, "HTTP/1.1 410 Gone");
    EXPECT_EQ(task.ranges, (BlockMap{{0, 1000}, {500000, 2000}}));
    EXPECT_EQ(env.opened.size(), 2u);  // nothing restarted from byte 0
}

// With the only mirror refusing ranges, the second half can't be fetched separately. The stream
// that already runs from byte 0 becomes open-ended and covers it.
TEST_F(StreamControl, RangeRefusedByEveryMirrorHandsByteZeroToARunningStream) {
    task.fileSize = 1'000'000;
    task.sizeKnown = true;
    DownloadStream& a = Run(0, {0, 500000}, 1000);
    DownloadStream& b = Run(0, {500000, 500000});
    CloseStream(b, CloseReason::kRangeNotHonoured | CloseReason::kError);
    ASSERT_EQ(task.streams.size(), 1u);
    EXPECT_EQ(a.range, (LongRange{0, -1}));

    // Alone and refused again: one stream from byte 0.
    CloseStream(a, CloseReason::kRangeNotHonoured | CloseReason::kError);
    ASSERT_EQ(task.streams.size(), 1u);
    EXPECT_EQ(env.opened.back().range, (LongRange{0, -1}));
    EXPECT_TRUE(task.ranges.empty());
    ExpectExactOpenCount();
}

// The earlier stream takes over when the dying one stands at or at most 24,576 bytes past its end.
// In the second row the position is 25,576 against an end of 1000, exactly the limit, so the range
// grows to the dying range's end at 51,000. One byte more and it stays as it was.
TEST_F(StreamControl, HandOverRangeExtendsTheStreamJustBefore) {
    struct Case {
        LongRange before;
        std::int64_t dyingPosition;
        LongRange dyingRange;
        LongRange expected;
    } cases[] = {
        {{0, 1000}, 1000, {1000, 5000}, {0, 6000}},
        {{0, 1000}, 1000 + 24576, {1000, 50000}, {0, 51000}},
        {{0, 1000}, 1000 + 24577, {1000, 50000}, {0, 1000}},  // too far ahead
        {{0, 1000}, 999, {900, 5000}, {0, 1000}},             // not after its end
        {{0, 1000}, 3000, {1000, -1}, {0, -1}},               // open-ended dying range
    };
    for (const Case& c : cases) {
        task.streams.clear();
        task.openStreams = 0;
        DownloadStream& before = Run(0, c.before);
        DownloadStream& dying = Run(0, c.dyingRange);
        // Set apart from the range because the distance is measured from the position, not from
        // where the dying range starts.
        dying.position = c.dyingPosition;
        HandOverRange(dying);
        EXPECT_EQ(before.range, c.expected) << c.dyingPosition;
    }
}

// The stranger points to the task but was never put in its list, and being in the list is what
// counts.
TEST_F(StreamControl, RemovingAnUnknownStreamChangesNothing) {
    Run(0, {0, 10});
    DownloadStream stranger;
    stranger.task = &task;
    EXPECT_FALSE(RemoveStream(stranger));
    EXPECT_EQ(task.streams.size(), 1u);
}

// A refused open must undo both the list entry and the count, or the slot would stay taken. The
// watchdog is armed even so, which lets the task recover once opens succeed.
TEST_F(StreamControl, FailedOpenLeavesNoRecord) {
    env.openResult = -1;
    task.fileSize = 1'000'000;
    task.sizeKnown = true;
    SpawnMoreStreams(task);
    EXPECT_TRUE(task.streams.empty());
    EXPECT_EQ(task.openStreams, 0);
    ASSERT_EQ(env.timers.size(), 1u);  // the watchdog tries again
    env.openResult = noErr;
    env.FireTimers();
    EXPECT_FALSE(task.streams.empty());
}

}  // namespace
}  // namespace zl
