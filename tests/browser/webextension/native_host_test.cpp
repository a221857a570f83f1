// The host as the browser talks to it: messages in, answers out, links handed to a listener on
// the application's socket.
#include "browser/webextension/native_host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "browser/handoff/hand_off.h"
#include "platform/appleevents/codec.h"
#include "platform/prefs/preferences.h"
#include "tests/browser/browser_test_support.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"
#include "tests/support/session_bus.h"
#include "tests/support/wait_until.h"

namespace zl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using test::RecordingApplication;
using test::SetPreference;
using test::Texts;

std::string Framed(const std::string& json) {
    return FrameMessage(json);
}

// The three frames come to 22 bytes (4+7, 4+0 and 4+3), so `cut` runs from 0 to 22 and falls once
// inside every header, once inside every body and once on every boundary. Both ends are included:
// there one of the two reads is empty and must yield nothing. The frame of length zero has to come
// out as a message with empty text, not be swallowed.
TEST(MessageReader, CutsMessagesHoweverTheReadsSplitThem) {
    const std::string stream = Framed("{\"a\":1}") + Framed("") + Framed("[2]");
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        // A reader carries an unfinished frame from one Feed to the next, so each cut needs a
        // fresh one.
        MessageReader reader;
        auto messages = reader.Feed(std::string_view(stream).substr(0, cut));
        const auto rest = reader.Feed(std::string_view(stream).substr(cut));
        messages.insert(messages.end(), rest.begin(), rest.end());
        // Fatal, because the lines below index into the vector.
        ASSERT_EQ(messages.size(), 3u) << cut;
        EXPECT_EQ(messages[0].json, "{\"a\":1}");
        EXPECT_EQ(messages[1].json, "");
        EXPECT_EQ(messages[2].json, "[2]");
    }
}

// The oversized message is reported as soon as its head is in, long before its body ends, and the
// rest of the body is then skipped by count. The reader must stay in step: if it skipped one byte
// too many or too few, it would take the wrong bytes for the next header.
TEST(MessageReader, AnOversizedMessageIsDroppedAndTheNextOneStillArrives) {
    const std::uint32_t length = kMaxMessageBytes + 1;
    std::string header(4, '\0');
    // The length goes in with the machine's own byte order, which is what native messaging uses
    // for its 4-byte prefix.
    std::memcpy(header.data(), &length, 4);
    MessageReader reader;
    auto messages = reader.Feed(header + std::string(1000, 'x'));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].oversized);
    // Only the first `kOversizedHeadBytes` of the body are kept, so this first read of 1000 bytes
    // has to be at least that long for the check to hold.
    EXPECT_EQ(messages[0].json, std::string(kOversizedHeadBytes, 'x'));
    // The body arrives as 1000, then length - 2000, then 1000 bytes, which adds up to `length`.
    // This middle part belongs to a message already reported, so it must not produce a second
    // report.
    EXPECT_TRUE(reader.Feed(std::string(length - 2000, 'x')).empty());
    messages = reader.Feed(std::string(1000, 'x') + Framed("{}"));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_FALSE(messages[0].oversized);
    EXPECT_EQ(messages[0].json, "{}");
}

// Its head says which download it was, however the reads cut it.
TEST(MessageReader, AnOversizedMessageKeepsItsFirstBytesHoweverTheReadsSplitThem) {
    const std::uint32_t length = kMaxMessageBytes + 1;
    std::string stream(4, '\0');
    std::memcpy(stream.data(), &length, 4);
    const std::string report = R"({"type":"download","id":9,"body":")";
    stream += report + std::string(length - report.size(), 'b') + Framed("{}");
    // The head starts after the 4 header bytes and holds the 34 bytes of `report` followed by
    // filler.
    const std::string head = stream.substr(4, kOversizedHeadBytes);
    // The cuts sit where the reader changes state: nothing read, one byte short of the header, the
    // header alone, one body byte, and 40, two bytes past the report's own 38. The last three stop
    // one byte before the end of the head, exactly on it and one byte after it.
    for (const std::size_t cut :
         {std::size_t{0}, std::size_t{3}, std::size_t{4}, std::size_t{5}, std::size_t{40},
          kOversizedHeadBytes + 3, kOversizedHeadBytes + 4, kOversizedHeadBytes + 5}) {
        MessageReader reader;
        auto messages = reader.Feed(std::string_view(stream).substr(0, cut));
        const auto rest = reader.Feed(std::string_view(stream).substr(cut));
        messages.insert(messages.end(), rest.begin(), rest.end());
        ASSERT_EQ(messages.size(), 2u) << cut;
        EXPECT_TRUE(messages[0].oversized);
        EXPECT_EQ(messages[0].json, head) << cut;
        EXPECT_EQ(messages[1].json, "{}");
    }
}

// Runs a NativeHost inside the test process, with its answers collected in `answers_` and its
// hand-overs received by `application_`. Handle is called directly, so framing and pipes play no
// part here; the HostProgram tests below cover those.
class Host : public ::testing::Test {
  protected:
    // The stored settings are in place before the host is built, so the tests need no change
    // announcement. The zip and iso types are the listed ones, and the leading dot in ".kept.test"
    // lets the entry cover a host such as dl.kept.test.
    void SetUp() override {
        test::WritePluginTypes(
            {{"application/zip", "zip", "Zip"}, {"application/x-iso9660-image", "iso", "Image"}});
        SetPreference("special cased domains", Value::MakeArray({Value::String(".kept.test")}));
        host_ = std::make_unique<NativeHost>(
            RunLoop::Main(), [this](const std::string& json) { answers_.push_back(json); });
    }

    // The answers to one message.
    std::vector<Json> Ask(const Json& message) { return AskRaw(message.dump()); }
    // Takes raw text so that tests can send what is not valid JSON. Earlier answers are dropped
    // first, and the new ones are read right after Handle returns without turning the run loop, so
    // an answer has to be given within the call.
    std::vector<Json> AskRaw(const std::string& text) {
        answers_.clear();
        host_->Handle({text, false});
        std::vector<Json> parsed;
        for (const std::string& answer : answers_) {
            parsed.push_back(Json::parse(answer));
        }
        return parsed;
    }

    // A good link after it is answered, and the first link to arrive is its.
    void ExpectNothingSentBefore() {
        const Json sent = {{"type", "sent"}};
        EXPECT_EQ(Ask({{"type", "link"}, {"url", "http://site.test/ok.zip"}}),
                  std::vector<Json>{sent});
        // Events are recorded in order of arrival, so anything sent earlier by mistake would be
        // events[0] and fail the comparison. This proves that nothing was sent without having to
        // wait for a timeout.
        const auto& events = application_.AwaitEvents(1);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(Texts(events[0], keyDirectObject),
                  std::vector<std::string>{"http://site.test/ok.zip"});
    }

    // Being a member, it exists before SetUp runs, so there is a listener by the time a test asks
    // for a hand-over.
    RecordingApplication application_;
    std::vector<std::string> answers_;
    // Declared last so that it is destroyed first: its callback writes to `answers_`.
    std::unique_ptr<NativeHost> host_;
};

const Json kSent = {{"type", "sent"}};

// Cookies are grouped by the URL they apply to. "sid" differs between the page and the file, which
// shows which of them wins: for f.zip the result is "sid=F; lang=en; ", the file's value plus what
// only the page has. A URL with no entry of its own, such as f.bin, gets the page's "sid=P;
// lang=en; ".
const Json kPageCookies = {
    {"http://site.test/page",
     {{{"name", "sid"}, {"value", "P"}}, {{"name", "lang"}, {"value", "en"}}}},
    {"http://site.test/f.zip", {{{"name", "sid"}, {"value", "F"}}}}};

// One row of the table below. A row that leaves `sentCookies` as {} has no value there, which
// means that the browser keeps the download and no event is checked.
struct DownloadCase {
    const char* name;
    // Fields laid over the default report of the test, so a row names only what differs from a
    // plain GET of a zip file.
    Json report;
    const char* action;
    // The hand-over, when there is one.
    std::optional<std::vector<std::string>> sentCookies;
    // Compared only when `sentCookies` has a value; empty for a download that is not a posted
    // form.
    std::vector<std::string> sentData;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the whole
// parameter.
void PrintTo(const DownloadCase& c, std::ostream* out) {
    *out << c.name;
}

// WithParamInterface rather than TestWithParam, since Host already derives from ::testing::Test
// and a second such base would be ambiguous.
class Downloads : public Host, public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(Downloads, AreKeptOrCancelledAfterTheHandOver) {
    const DownloadCase& c = GetParam();
    Json report = {{"type", "download"},
                   {"id", 7},
                   {"url", "http://site.test/f.zip"},
                   {"mime", "application/zip"},
                   {"referrer", "http://site.test/page"},
                   {"cookies", kPageCookies}};
    // A row's {} makes a null Json, not an empty object, and update() throws when given anything
    // but an object.
    if (c.report.is_object()) {
        // Replaces whole top-level fields and adds new ones. PostedForm, for instance, changes the
        // url and gains a method and a body, but keeps the mime application/zip, the referrer and
        // the cookies.
        report.update(c.report);
    }
    const auto answers = Ask(report);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], (Json{{"type", "answer"}, {"id", 7}, {"action", c.action}}));
    // The rows that are kept end here; they have only the answer to check.
    if (!c.sentCookies) {
        return;
    }
    const auto& events = application_.AwaitEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(Texts(events[0], keyDirectObject),
              std::vector<std::string>{report["url"].get<std::string>()});
    EXPECT_EQ(events[0].TextParam(FourCC("Refe")), report["referrer"].get<std::string>());
    EXPECT_EQ(Texts(events[0], FourCC("Co_k")), *c.sentCookies);
    EXPECT_EQ(Texts(events[0], FourCC("Data")), c.sentData);
}

// Every row without a mime of its own is an application/zip download, a listed type, so
// ExtensionNotListed is still handed over although .bin is in no list. SpecialCasedHost is kept
// because dl.kept.test falls under the ".kept.test" set in SetUp. The last argument turns each
// row's name into the test's name, so names must be unique and contain no spaces.
INSTANTIATE_TEST_SUITE_P(
    NativeHost, Downloads,
    ::testing::Values(
        // A listed type from an ordinary host: the part the plug-in played.
        DownloadCase{"ListedType", {}, "cancel", {{"sid=F; lang=en; "}}, {}},
        DownloadCase{"ExtensionNotListed",
                     {{"url", "http://site.test/f.bin"}},
                     "cancel",
                     {{"sid=P; lang=en; "}},
                     {}},
        DownloadCase{"PostedForm",
                     {{"url", "http://site.test/get.php"},
                      {"method", "POST"},
                      {"body", "a=1&b=2"},
                      {"bodyType", "application/x-www-form-urlencoded"}},
                     "cancel",
                     {{"sid=P; lang=en; "}},
                     {"a=1&b=2"}},
        // Its file fields would go over as their names alone.
        DownloadCase{"MultipartForm",
                     {{"url", "http://site.test/get.php"},
                      {"method", "POST"},
                      {"body", "code=4+2&upload=up.bin"},
                      {"bodyType", "Multipart/Form-Data"}},
                     "keep",
                     {},
                     {}},
        // Zephlow would post them again as application/x-www-form-urlencoded.
        DownloadCase{"TextPlainForm",
                     {{"url", "http://site.test/get.php"},
                      {"method", "POST"},
                      {"body", "a=1\r\nb=2\r\n"},
                      {"bodyType", "text/plain"}},
                     "keep",
                     {},
                     {}},
        DownloadCase{"PostOfUnknownType",
                     {{"url", "http://site.test/get.php"}, {"method", "POST"}, {"body", "a=1"}},
                     "keep",
                     {},
                     {}},
        // A form is never handed over without its body.
        DownloadCase{"PostWithoutBody",
                     {{"url", "http://site.test/get.php"}, {"method", "POST"}},
                     "keep",
                     {},
                     {}},
        DownloadCase{"PostedFormOfUnlistedExtension",
                     {{"url", "http://site.test/f.bin"}, {"method", "POST"}, {"body", "a=1"}},
                     "keep",
                     {},
                     {}},
        DownloadCase{"SpecialCasedHost", {{"url", "http://dl.kept.test/f.zip"}}, "keep", {}, {}},
        DownloadCase{"UnlistedType", {{"mime", "application/pdf"}}, "keep", {}, {}},
        DownloadCase{"Page", {{"mime", "text/html"}}, "keep", {}, {}},
        DownloadCase{"OtherMethod", {{"method", "PUT"}}, "keep", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Host, NoReferrerHandsOverWithoutRefererOrCookies) {
    const auto answers = Ask({{"type", "download"},
                              {"id", 1},
                              {"url", "http://site.test/f.zip"},
                              {"mime", "application/zip"},
                              {"referrer", ""}});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]["action"], "cancel");
    const auto& events = application_.AwaitEvents(1);
    ASSERT_EQ(events.size(), 1u);
    // The parameters have to be missing altogether, not present with empty text, hence the
    // comparison with null.
    EXPECT_EQ(events[0].Param(FourCC("Refe")), nullptr);
    EXPECT_EQ(events[0].Param(FourCC("Co_k")), nullptr);
}

// Follows the switch through its three effects: the answer to the toggle is the menu with its new
// title, the setting is written to the preferences, and the next download is left to the browser.
TEST_F(Host, TheSwitchMakesTheBrowserKeepItsDownloadsAndRetitlesTheMenu) {
    const Json disable = {{"type", "menu"},
                          {"items",
                           {{{"kind", "separator"}},
                            {{"kind", "toggle"}, {"title", "Disable Zephlow"}},
                            {{"kind", "separator"}},
                            {{"kind", "download"}, {"title", "Download with Zephlow"}}}}};
    // With nothing stored yet the host counts as active, so the menu offers to disable it.
    EXPECT_EQ(Ask({{"type", "menu"}}), std::vector<Json>{disable});
    Json enable = disable;
    // Index 1 is the toggle, after the first separator; the rest of the menu has to stay as it
    // was.
    enable["items"][1]["title"] = "Enable Zephlow";
    EXPECT_EQ(Ask({{"type", "toggle"}}), std::vector<Json>{enable});
    // Reads through a domain object of its own, so the value must have reached the stored
    // preferences and not just the host's memory.
    PreferenceDomain stored(kApplicationDomain, PreferenceScope::CurrentUserAnyHost);
    EXPECT_EQ(stored.Copy("plugin deactivated").AsBoolean(), true);
    // The same kind of download is cancelled while the switch is on, so "keep" here can come only
    // from the toggle.
    const auto answers = Ask({{"type", "download"},
                              {"id", 2},
                              {"url", "http://site.test/f.zip"},
                              {"mime", "application/zip"}});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]["action"], "keep");
}

// A link carries no mime and no id: the user asked for it, so no type has to be listed and the
// answer is just "sent". `pageUrl` takes the place that `referrer` has in a download, and the
// cookies are merged in the same way.
TEST_F(Host, DownloadWithZephlowHandsTheLinkOverWithThePageAsReferer) {
    EXPECT_EQ(Ask({{"type", "link"},
                   {"url", "http://site.test/f.zip"},
                   {"pageUrl", "http://site.test/page"},
                   {"cookies", kPageCookies}}),
              std::vector<Json>{kSent});
    const auto& events = application_.AwaitEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].TextParam(FourCC("Refe")), "http://site.test/page");
    EXPECT_EQ(Texts(events[0], FourCC("Co_k")), std::vector<std::string>{"sid=F; lang=en; "});
}

// The event of each is larger than the application reads; the browser keeps them, and the next
// hand-over is the first the application gets.
TEST_F(Host, WhatTheApplicationCannotTakeStaysWithTheBrowser) {
    // As long as a whole frame may be, so a URL containing it cannot fit once the rest of the
    // event is added.
    const std::string huge(kMaxAppleEventFrameBytes, 'x');
    const Json download = {{"type", "download"},
                           {"id", 5},
                           {"url", "http://site.test/f.zip"},
                           {"mime", "application/zip"},
                           {"referrer", "http://site.test/page"},
                           {"cookies", kPageCookies}};
    Json posted = download;
    posted.update({{"url", "http://site.test/get.php"}, {"method", "POST"}, {"body", huge}});
    Json longURL = download;
    longURL["url"] = "http://site.test/f.zip?" + huge;
    for (const Json& report : {posted, longURL}) {
        EXPECT_EQ(Ask(report),
                  std::vector<Json>({{{"type", "answer"}, {"id", 5}, {"action", "keep"}}}))
            << report["url"].get<std::string>().substr(0, 40);
    }
    // A link has no download to leave with the browser and no id to answer to, so its refusal is
    // an error rather than a "keep".
    const auto linkAnswers = Ask({{"type", "link"}, {"url", "http://site.test/f.zip?" + huge}});
    ASSERT_EQ(linkAnswers.size(), 1u);
    EXPECT_EQ(linkAnswers[0]["type"], "error");
    ExpectNothingSentBefore();
}

struct BadCase {
    const char* name;
    std::string message;
    // Whether the error must name the message's id. It does when the message could be parsed and
    // its id is a number, which lets the extension match the error to a download.
    bool answersWithId;
};

void PrintTo(const BadCase& c, std::ostream* out) {
    *out << c.name;
}

class BadMessages : public Host, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadMessages, GetAnErrorAndChangeNothing) {
    const auto answers = AskRaw(GetParam().message);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]["type"], "error");
    EXPECT_TRUE(answers[0]["message"].is_string());
    EXPECT_EQ(answers[0].contains("id"), GetParam().answersWithId);
    PreferenceDomain stored(kApplicationDomain, PreferenceScope::CurrentUserAnyHost);
    // No value at all, not false: nothing may have been written. This matters for the NotUtf8 row,
    // a toggle that would have set it.
    EXPECT_FALSE(stored.Copy("plugin deactivated").AsBoolean().has_value());
    ExpectNothingSentBefore();
}

// The valid fields of a download without the braces around them, so that each row using it is
// wrong in one respect only.
const std::string kGood = R"("url":"http://site.test/f.zip","mime":"application/zip")";

// The rows go from text that cannot be parsed, through JSON of the wrong shape, to fields of the
// wrong type. The byte 0xff occurs in no valid UTF-8 text. IdNotNumber expects no id in the error,
// since "1" in quotes is not one to give back, while UnknownType gets its 3 back although nothing
// else in it is understood.
INSTANTIATE_TEST_SUITE_P(
    NativeHost, BadMessages,
    ::testing::Values(
        BadCase{"Empty", "", false}, BadCase{"NotJson", "{\"type\":", false},
        BadCase{"NotUtf8", "{\"type\":\"toggle\",\"x\":\"\xff\"}", false},
        BadCase{"Array", "[\"toggle\"]", false}, BadCase{"NoType", "{}", false},
        BadCase{"TypeNotText", "{\"type\":1}", false},
        BadCase{"UnknownType", "{\"type\":\"quit\",\"id\":3}", true},
        BadCase{"DownloadWithoutId", "{\"type\":\"download\"," + kGood + "}", false},
        BadCase{"IdNotNumber", "{\"type\":\"download\",\"id\":\"1\"," + kGood + "}", false},
        BadCase{"DownloadWithoutURL", "{\"type\":\"download\",\"id\":1,\"mime\":\"a/b\"}", true},
        BadCase{"BodyNotText", "{\"type\":\"download\",\"id\":1,\"body\":[1]," + kGood + "}", true},
        BadCase{"CookiesNotPairs",
                "{\"type\":\"download\",\"id\":1,\"cookies\":{\"u\":[1]}," + kGood + "}", true},
        BadCase{"CookieWithoutValue",
                "{\"type\":\"link\",\"url\":\"http://a.test/x\",\"cookies\":{\"u\":[{\"name\":"
                "\"n\"}]}}",
                false},
        BadCase{"LinkWithoutDownloadItem", "{\"type\":\"link\",\"url\":\"mailto:a@b.test\"}",
                false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Host, AnOversizedMessageGetsAnError) {
    answers_.clear();
    // With an empty head there is neither a type nor an id to find, so a plain error is all that
    // can be said.
    host_->Handle({"", true});
    ASSERT_EQ(answers_.size(), 1u);
    EXPECT_EQ(Json::parse(answers_[0])["type"], "error");
}

// Only its first bytes were read: a download they name is kept by the browser at once.
TEST_F(Host, AnOversizedDownloadIsAnsweredWithItsId) {
    // Each head breaks off before its JSON is complete, or, in the last row, is not an object, so
    // parsing it whole is not enough to find the id. The second row has the id ahead of the type,
    // so the order must not matter. A null `answer` stands for an error: an id nested under
    // "cookies", one quoted inside the body's text, one belonging to a link and one inside an
    // array must not be taken for the download's.
    const struct {
        const char* head;
        Json answer;
    } cases[] = {
        {R"({"type":"download","id":12,"url":"http://site.test/f.zip","body":"aaaa)",
         {{"type", "answer"}, {"id", 12}, {"action", "keep"}}},
        {R"({"id":13,"type":"download","url":"http://si)",
         {{"type", "answer"}, {"id", 13}, {"action", "keep"}}},
        // Not the report's own id.
        {R"({"type":"download","cookies":{"u":{"id":3}},"url":"http://si)", nullptr},
        {R"({"type":"download","body":"\"id\":4,","id)", nullptr},
        {R"({"type":"link","id":5,"url":"http://si)", nullptr},
        {R"(["download",{"id":6}])", nullptr},
    };
    for (const auto& c : cases) {
        answers_.clear();
        host_->Handle({c.head, true});
        ASSERT_EQ(answers_.size(), 1u) << c.head;
        const Json answer = Json::parse(answers_[0]);
        if (c.answer.is_null()) {
            EXPECT_EQ(answer["type"], "error") << c.head;
        } else {
            EXPECT_EQ(answer, c.answer) << c.head;
        }
    }
}

// The change is made from outside the host, as the application would make it, and the host has to
// pick it up without being sent a message.
TEST(NativeHostAnnouncements, TheApplicationsChangeReachesTheDecisionsAndTheMenu) {
    // Set up before the host is built and destroyed after it, so the notification travels over a
    // bus that belongs to this test alone.
    test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.Ok());
    test::WritePluginTypes({{"application/zip", "zip", "Zip"}});
    std::vector<Json> answers;
    NativeHost host(RunLoop::Main(),
                    [&](const std::string& json) { answers.push_back(Json::parse(json)); });
    PreferenceDomain other(kApplicationDomain, PreferenceScope::CurrentUserAnyHost);
    other.Set("special cased domains", Value::MakeArray({Value::String("site.test")}));
    // Written out before the notification is posted: the host reads the settings again when it
    // hears of the change, and would otherwise find the old ones.
    ASSERT_EQ(other.Synchronize(), noErr);
    ASSERT_EQ(PostDistributedNotification(kBrowserConfigurationChanging), noErr);
    // The notification is delivered by the main run loop, so it has to turn here. The host then
    // sends a menu unasked, which serves as the sign that the new settings are in use.
    ASSERT_TRUE(RunLoop::Main().RunUntil([&] { return !answers.empty(); }, 10s));
    EXPECT_EQ(answers[0]["type"], "menu");
    answers.clear();
    host.Handle(
        {R"({"type":"download","id":4,"url":"http://site.test/f.zip","mime":"application/zip"})",
         false});
    ASSERT_EQ(answers.size(), 1u);
    // The zip type is still listed; the download is kept only because site.test is now special
    // cased.
    EXPECT_EQ(answers[0]["action"], "keep");
}

// The executable between two pipes, as the browser starts it: all of `input`, then the end
// unless the browser keeps the connection open; its standard error goes to `log`.
class HostProgram {
  public:
    // Starts the program and writes all of `input` before it returns. A failure is recorded on the
    // running test and not thrown, so the object can still be destroyed normally.
    explicit HostProgram(const std::string& input, bool keepOpen = false,
                         const fs::path& log = "/dev/null") {
        int in[2];
        int out[2];
        // O_CLOEXEC keeps the parent's ends out of the child. If the child inherited the writing
        // end of its own input, it would never see that input end. The copies that dup2 makes on 0
        // and 1 do not carry the flag and stay open.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe2";
            return;
        }
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        ::posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                           0600);
        // A browser of the Chrome family passes the extension's origin as the first argument.
        const char* argv[] = {ZL_BROWSER_HOST, "chrome-extension://a/", nullptr};
        EXPECT_EQ(::posix_spawn(&child_, ZL_BROWSER_HOST, &actions, nullptr,
                                const_cast<char* const*>(argv), environ),
                  0);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        // The child's ends are closed on this side by now, so a read from `out_` reports the end
        // once the host is gone instead of blocking for good.
        out_ = out[0];
        in_ = in[1];
        // The host answers as it reads, so the pipe never holds more than a few answers.
        for (std::size_t done = 0; done < input.size();) {
            const ssize_t n = ::write(in_, input.data() + done, input.size() - done);
            if (n <= 0) {
                ADD_FAILURE() << "write to the host";
                break;
            }
            // A write to a pipe may take only part of what it is given, so the loop goes on from
            // where it stopped.
            done += static_cast<std::size_t>(n);
        }
        if (!keepOpen) {
            CloseInput();
        }
    }
    ~HostProgram() {
        // Comes before the wait: the host runs until its input ends, so waiting with the pipe
        // still open would hang.
        CloseInput();
        ::close(out_);
        if (child_ > 0 && !reaped_) {
            ::waitpid(child_, nullptr, 0);
        }
    }

    pid_t Pid() const { return child_; }
    // May be called repeatedly, and is, by the constructor, Answers and the destructor. Setting
    // `in_` to -1 prevents a second close from hitting a descriptor that has since been reused.
    void CloseInput() {
        if (in_ >= 0) {
            ::close(in_);
            in_ = -1;
        }
    }

    // The next answer; null when the host ended first.
    Json NextAnswer() {
        char buffer[4096];
        // One read may bring several answers or only part of one. Whole ones queue in `pending_`
        // for later calls, and `reader_` holds an unfinished one until the next read.
        while (pending_.empty()) {
            const ssize_t got = ::read(out_, buffer, sizeof buffer);
            if (got <= 0) {
                return nullptr;
            }
            for (const ReceivedMessage& message :
                 reader_.Feed(std::string_view(buffer, static_cast<std::size_t>(got)))) {
                pending_.push_back(Json::parse(message.json));
            }
        }
        Json answer = std::move(pending_.front());
        pending_.erase(pending_.begin());
        return answer;
    }

    // Every answer until the host ends; false when it did not end well.
    bool Answers(std::vector<Json>& answers) {
        // A host started with `keepOpen` would otherwise never end, and the loop below would never
        // finish.
        CloseInput();
        for (Json answer; !(answer = NextAnswer()).is_null();) {
            answers.push_back(std::move(answer));
        }
        int status = -1;
        // Remembered so that the destructor does not wait for the same child twice.
        reaped_ = ::waitpid(child_, &status, 0) == child_;
        return reaped_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

  private:
    pid_t child_ = -1;
    int in_ = -1;
    int out_ = -1;
    bool reaped_ = false;
    MessageReader reader_;
    std::vector<Json> pending_;
};

// Text that is not JSON costs an error answer but not the connection: the answers keep the order
// of the messages, and the host still exits with status 0.
TEST(NativeHostProgram, AnswersEachMessageAndEndsWhenTheBrowserCloses) {
    HostProgram host(Framed(R"({"type":"menu"})") + Framed("nonsense"));
    std::vector<Json> answers;
    ASSERT_TRUE(host.Answers(answers));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0]["type"], "menu");
    EXPECT_EQ(answers[1]["type"], "error");
}

// What the host refuses is larger than this by a few bytes only.
TEST(NativeHostProgram, AFormJustWithinWhatTheApplicationTakesGoesWhole) {
    test::WritePluginTypes({{"application/zip", "zip", "Zip"}});
    RecordingApplication application;
    // Leaves 200 bytes of the frame for everything else in the event, such as the URL and the
    // descriptors' own headers.
    const std::string body(kMaxAppleEventFrameBytes - 200, 'b');
    HostProgram host(Framed(Json{{"type", "download"},
                                 {"id", 3},
                                 {"url", "http://site.test/get.php"},
                                 {"mime", "application/zip"},
                                 {"method", "POST"},
                                 {"body", body},
                                 {"bodyType", "application/x-www-form-urlencoded"}}
                                .dump()));
    const auto& events = application.AwaitEvents(1);
    ASSERT_EQ(events.size(), 1u);
    const Descriptor* sent = events[0].Param(FourCC("Data"));
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(sent->Bytes(), body);
    std::vector<Json> answers;
    ASSERT_TRUE(host.Answers(answers));
    EXPECT_EQ(answers, std::vector<Json>({{{"type", "answer"}, {"id", 3}, {"action", "cancel"}}}));
}

// A download report as the extension sends it, for a type the host hands over.
std::string ListedDownload(int id) {
    return Framed(Json{{"type", "download"},
                       {"id", id},
                       {"url", "http://site.test/f.zip"},
                       {"mime", "application/zip"}}
                      .dump());
}

// Zephlow 3 not running, with `program` as its "last location".
void NothingRunningButAt(const fs::path& program) {
    // The two checks after this are preconditions: an application that is running or installed
    // could receive the download in place of `program`.
    SetPreference("last location", Value::String(program.string()));
    ASSERT_FALSE(IsApplicationRunning());
    ASSERT_FALSE(fs::exists(kInstalledApplicationPath)) << "an application is installed";
}

// An executable file for "last location" whose text is `script`.
fs::path Program(const std::string& name, const std::string& script) {
    const fs::path program = test::SandboxRoot() / name;
    test::WriteWholeFile(program, script);
    // A newly written file has no execute permission, and without it the file could not be started
    // whatever its text.
    fs::permissions(program, fs::perms::owner_all);
    return program;
}

// Two ways for the start to fail: the path does not exist, or the file may be executed but has
// neither a binary header nor a #! line, so the system refuses it. Either way the answer is an
// ordinary "keep"; the reason goes to standard error, since standard output carries only framed
// answers.
TEST(NativeHostProgram, WhenZephlowCannotBeStartedTheBrowserKeepsTheDownloadAndHearsWhy) {
    test::WritePluginTypes({{"application/zip", "zip", "Zip"}});
    const struct {
        const char* name;
        fs::path program;
        const char* why;
    } cases[] = {
        {"not found", test::SandboxRoot() / "nowhere/zephlow3", "nor its \"last location\""},
        {"not a program", Program("not a program", "no program\n"),
         "could not be started: starting "},
    };
    for (const auto& c : cases) {
        NothingRunningButAt(c.program);
        const fs::path log = test::SandboxRoot() / "host.err";
        std::vector<Json> answers;
        {
            // Opening the log truncates it, so the second case cannot pass on text left by the
            // first. Answers also waits for the host to exit, so the log is complete when it is
            // read below.
            HostProgram host(ListedDownload(4), false, log);
            ASSERT_TRUE(host.Answers(answers)) << c.name;
        }
        EXPECT_EQ(answers, std::vector<Json>({{{"type", "answer"}, {"id", 4}, {"action", "keep"}}}))
            << c.name;
        const std::string said = test::ReadWholeFile(log);
        EXPECT_NE(said.find("the link to site.test was not handed over: Zephlow 3 is not running"),
                  std::string::npos)
            << said;
        EXPECT_NE(said.find(c.why), std::string::npos) << said;
    }
}

// The processes whose parent is `parent`, each as "pid state".
std::vector<std::string> ChildrenOf(pid_t parent) {
    std::vector<std::string> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string stat = test::ReadWholeFile(entry.path() / "stat");
        // The line reads "pid (name) state ppid ...", and the name may itself contain spaces and
        // brackets, so the fields are counted from the last bracket. From "17 (quick zephlow3) Z
        // 12" this leaves " Z 12": state Z, parent 12.
        const auto end = stat.rfind(')');
        // Skips entries of /proc that are not processes and processes that ended while the
        // directory was being read.
        if (end == std::string::npos) {
            continue;
        }
        std::istringstream fields(stat.substr(end + 1));
        std::string state;
        pid_t ppid = 0;
        if (fields >> state >> ppid && ppid == parent) {
            children.push_back(entry.path().filename().string() + " " + state);
        }
    }
    return children;
}

TEST(NativeHostProgram, AnApplicationItStartedLeavesNoZombieWhenItQuits) {
    test::WritePluginTypes({{"application/zip", "zip", "Zip"}});
    // Takes its event and quits.
    NothingRunningButAt(Program("quick zephlow3", "#!/bin/sh\ncat <&3 >/dev/null\n"));
    // The input stays open so that the host goes on running. If it ended, its children would pass
    // to another parent and the list would be empty whether or not it had reaped them.
    HostProgram host(ListedDownload(6), true);
    EXPECT_EQ(host.NextAnswer(), (Json{{"type", "answer"}, {"id", 6}, {"action", "cancel"}}));
    std::vector<std::string> children;
    // A child that has quit but was not waited for stays in /proc with state Z, so the list
    // empties only once the host has reaped it. The "cancel" above shows that the program was
    // started, so an empty list cannot mean that it has yet to appear.
    EXPECT_TRUE(test::WaitUntil(
        [&] {
            // Kept outside the lambda so that a timeout can print the children still there, with
            // their states.
            children = ChildrenOf(host.Pid());
            return children.empty();
        },
        30s))
        << testing::PrintToString(children);
}

}  // namespace
}  // namespace zl
