/*
 * Exercises the desktop actions, user scripts, the idle decision and the opening of finished
 * downloads without touching the real desktop. A recording server on a private bus answers the
 * power, session and file manager calls, and small scripts write down the arguments they were
 * started with. The bus address, settings, lookup and open command are process-wide, so the tests
 * that change the address, lookup or command put a neutral value back at the end. Launched
 * programs run on their own, which is why their output files are polled for.
 */
#include "core/system_actions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/file_mappings.h"
#include "core/preferences.h"
#include "platform/desktop/desktop_actions.h"
#include "tests/support/files.h"
#include "tests/support/session_bus.h"
#include "tests/support/wait_until.h"

namespace zl {
namespace {

namespace fs = std::filesystem;

// Stands in for logind and the file manager on a private bus, and records every call as
// "interface.method path argument...".
class RecordingDesktopServer {
  public:
    // An early return leaves ok_ false and starts no thread, so a test must check Ok() before it
    // relies on the server. The destructor copes with such a half-built object.
    explicit RecordingDesktopServer(const std::string& address) {
        sd_bus* raw = nullptr;
        if (sd_bus_new(&raw) < 0) {
            return;
        }
        bus_ = raw;
        // The address and the client flag have to be set before the start. The flag makes the
        // connection greet the bus daemon, without which it could not own names.
        if (sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
            sd_bus_start(bus_) < 0) {
            return;
        }
        // The objects are in place before the names are requested, so a caller that sees a name
        // also finds its methods.
        Serve("/org/freedesktop/login1", "org.freedesktop.login1.Manager", kManagerTable);
        Serve("/org/freedesktop/login1/session/auto", "org.freedesktop.login1.Session",
              kSessionTable);
        Serve("/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", kFileManagerTable);
        ok_ = sd_bus_request_name(bus_, "org.freedesktop.login1", 0) >= 0 &&
              sd_bus_request_name(bus_, "org.freedesktop.FileManager1", 0) >= 0;
        // From here until the join, only this thread uses bus_, because an sd-bus connection must
        // not be used by two threads at once.
        thread_ = std::thread([this] {
            while (!stop_) {
                // Handles what is queued until no progress is reported, then waits at most 50 ms,
                // so that a set stop_ is soon noticed.
                while (sd_bus_process(bus_, nullptr) > 0) {
                }
                sd_bus_wait(bus_, 50'000);
            }
        });
    }
    // The thread must end first, since it still uses bus_ and may be inside a handler. The slots
    // go next and the connection last. After a failed construction there is no thread to join,
    // hence the joinable test.
    ~RecordingDesktopServer() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        for (sd_bus_slot* slot : slots_) {
            sd_bus_slot_unref(slot);
        }
        sd_bus_flush_close_unref(bus_);
    }
    bool Ok() const { return ok_; }
    // Returns a copy, because the server thread may append as soon as the lock is released.
    std::vector<std::string> Calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    // Passing this makes it the self pointer of the static handlers, so the object has to stay at
    // one address while the slot lives. The slot is kept for release in the destructor.
    void Serve(const char* path, const char* interface, const sd_bus_vtable* table) {
        sd_bus_slot* slot = nullptr;
        if (sd_bus_add_object_vtable(bus_, &slot, path, interface, table, this) >= 0) {
            slots_.push_back(slot);
        }
    }
    // Runs on the server thread. Only the member name is stored, without its interface. The
    // arguments bring their own leading space, so a call without any ends right after the path.
    void Record(sd_bus_message* message, std::string arguments) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::string(sd_bus_message_get_member(message)) + " " +
                         sd_bus_message_get_path(message) + arguments);
    }
    static int OnBooleanCall(sd_bus_message* message, void* self, sd_bus_error*) {
        // sd-bus writes a boolean as an int; a C++ bool would be too small for it.
        int interactive = 0;
        sd_bus_message_read(message, "b", &interactive);
        static_cast<RecordingDesktopServer*>(self)->Record(message,
                                                           interactive ? " true" : " false");
        // Recording comes before the reply, so a caller that waited for its answer can already see
        // the entry. Without a reply it would wait for its timeout.
        return sd_bus_reply_method_return(message, "");
    }
    static int OnPlainCall(sd_bus_message* message, void* self, sd_bus_error*) {
        static_cast<RecordingDesktopServer*>(self)->Record(message, "");
        return sd_bus_reply_method_return(message, "");
    }
    static int OnShowItems(sd_bus_message* message, void* self, sd_bus_error*) {
        std::string arguments;
        char** uris = nullptr;
        // The array and the strings in it belong to the reader, so each string is freed and then
        // the array. The string argument that follows the array is left unread.
        if (sd_bus_message_read_strv(message, &uris) >= 0 && uris) {
            for (char** uri = uris; *uri; ++uri) {
                arguments += std::string(" ") + *uri;
                free(*uri);
            }
            free(uris);
        }
        static_cast<RecordingDesktopServer*>(self)->Record(message, arguments);
        return sd_bus_reply_method_return(message, "");
    }

    // The two texts after a method name are its argument and result types: "b" takes a boolean,
    // and "ass" further down takes an array of strings and one string. sd-bus keeps a pointer to
    // the table, so the tables are static.
    static constexpr sd_bus_vtable kManagerTable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("PowerOff", "b", "", OnBooleanCall, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Suspend", "b", "", OnBooleanCall, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END};
    static constexpr sd_bus_vtable kSessionTable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Terminate", "", "", OnPlainCall, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END};
    static constexpr sd_bus_vtable kFileManagerTable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("ShowItems", "ass", "", OnShowItems, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END};

    sd_bus* bus_ = nullptr;
    std::vector<sd_bus_slot*> slots_;
    std::thread thread_;
    // Set by the test's thread and read by the server thread, hence atomic.
    std::atomic<bool> stop_{false};
    bool ok_ = false;
    // Guards calls_ alone; mutable so that the const Calls() can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// HOME must be set, because a path cannot be built from a null pointer.
fs::path Home() {
    return std::getenv("HOME");
}

TEST(SystemActionsTest, SystemActionsReachLogindAndTheFileManagerOnTheBus) {
    test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.Ok());
    // Must come before the first request, or the shutdown below would go to the machine's own
    // system bus.
    SetSystemBusAddress(bus.Address());
    EXPECT_NE(RequestShutDown(), noErr);  // nobody answers yet: an error, never success

    RecordingDesktopServer server(bus.Address());
    ASSERT_TRUE(server.Ok());
    ASSERT_TRUE(bus.WaitForName("org.freedesktop.login1"));
    EXPECT_EQ(RequestShutDown(), noErr);
    EXPECT_EQ(RequestSleep(), noErr);
    EXPECT_EQ(RequestLogOut(), noErr);
    // The space shows that the path is escaped when it becomes a file URI: "a file.txt" arrives as
    // "a%20file.txt".
    const fs::path file = Home() / "a file.txt";
    std::ofstream(file) << "x";
    RevealInFinder(file);
    // Nothing waits here, so the requests must not return before the server has recorded them. The
    // order of the entries is compared as well.
    EXPECT_EQ(server.Calls(), (std::vector<std::string>{
                                  "PowerOff /org/freedesktop/login1 true",
                                  "Suspend /org/freedesktop/login1 true",
                                  "Terminate /org/freedesktop/login1/session/auto",
                                  "ShowItems /org/freedesktop/FileManager1 file://" +
                                      Home().string() + "/a%20file.txt",
                              }));
    // The private bus ends with this test, so its address must not stay in use.
    SetSystemBusAddress("");
}

TEST(SystemActionsTest, ScriptNamesMustBePlainFileNames) {
    // A slash anywhere disqualifies a name, as do the empty name and the two dot names. Dots that
    // merely begin a longer name do no harm, as "..x" shows.
    const std::pair<const char*, bool> names[] = {
        {"Disconnect Modem", true},
        {"", false},
        {".", false},
        {"..", false},
        {"../x", false},
        {"a/b", false},
        {"..x", true},
        {"/abs", false},
    };
    for (const auto& [name, plain] : names) {
        EXPECT_EQ(IsPlainScriptName(name), plain) << name;
    }
    // The three results separate the stages: a name that is not plain, a plain name without a
    // file, and a file that may not be executed.
    EXPECT_EQ(RunUserScript("../x", {}), bdNamErr);
    EXPECT_EQ(RunUserScript("missing", {}), fnfErr);
    fs::create_directories(ScriptsFolder());
    std::ofstream(ScriptsFolder() / "plain") << "#!/bin/sh\n";
    EXPECT_EQ(RunUserScript("plain", {}), permErr);  // no execute bit
    EXPECT_EQ(RunDisconnectModemScript(), noErr);    // missing: nothing happens
}

TEST(SystemActionsTest, ScriptRunsWithItsArgumentVectorNeverThroughAShell) {
    const fs::path output = Home() / "arguments";
    test::MakeArgumentWriter(ScriptsFolder() / "after download", output);
    // A shell would alter each of these: split at the space, expand $HOME and run touch, strip the
    // quotes, or replace the star by file names.
    const std::vector<std::string> arguments = {"a b", "$HOME;touch x", "'quoted'", "*"};
    ASSERT_EQ(RunUserScript("after download", arguments), noErr);
    ASSERT_TRUE(test::WaitUntil([&] { return fs::exists(output); }));
    EXPECT_EQ(test::ReadWholeFile(output), "a b\n$HOME;touch x\n'quoted'\n*\n");
}

TEST(SystemActionsTest, IdleActionDecisionTable) {
    // The starting state is one that does act, with action 3, so a row that gives 0 shows what its
    // own change blocks.
    IdleState idle;
    idle.takeActionWhenDone = true;
    idle.postDownloadAction = 3;
    struct Case {
        const char* what;
        std::function<void(IdleState&)> change;
        std::int64_t expected;
    };
    // Running transfers hold the action back by themselves, but waiting ones do so only while
    // their queue runs: two queued items give 0 in a running queue and 3 in a stopped one. Of the
    // action numbers tried, 0 and 6 count as no action.
    const Case cases[] = {
        {"all done", [](IdleState&) {}, 3},
        {"upload running", [](IdleState& s) { s.runningUploads = 1; }, 0},
        {"download running", [](IdleState& s) { s.activeDownloads = 1; }, 0},
        {"receiving", [](IdleState& s) { s.receivingFiles = 1; }, 0},
        {"uploads waiting",
         [](IdleState& s) {
             s.uploadQueueRunning = true;
             s.waitingUploads = 1;
         },
         0},
        {"uploads waiting, queue stopped", [](IdleState& s) { s.waitingUploads = 1; }, 3},
        {"queued in a running queue",
         [](IdleState& s) {
             s.queueRunning = true;
             s.queuedCount = 2;
         },
         0},
        {"queued in a stopped queue", [](IdleState& s) { s.queuedCount = 2; }, 3},
        {"action off", [](IdleState& s) { s.takeActionWhenDone = false; }, 0},
        {"action 0", [](IdleState& s) { s.postDownloadAction = 0; }, 0},
        {"action 6", [](IdleState& s) { s.postDownloadAction = 6; }, 0},
        {"action 1", [](IdleState& s) { s.postDownloadAction = 1; }, 1},
    };
    for (const Case& c : cases) {
        // A fresh copy per row keeps one change from leaking into the next.
        IdleState state = idle;
        c.change(state);
        EXPECT_EQ(DecideIdleAction(state), c.expected) << c.what;
    }
}

TEST(SystemActionsTest, PostProcessingOpensOnlyWhatItMay) {
    const fs::path opened = Home() / "opened";
    // The opener is a script that writes its arguments to the file, so the file's existence proves
    // that something was opened.
    SetOpenCommand(test::MakeArgumentWriter(Home() / "bin/opener", opened).string());
    // Stands in for the desktop's lookup. The comparison is case-sensitive, so "c.ZIP" gets no
    // mapping.
    SetFileMappingLookup([](std::string_view name) -> std::optional<FileMapping> {
        if (name.ends_with(".zip") || name.ends_with(".sh")) {
            return FileMapping{true};
        }
        if (name.ends_with(".dmg")) {
            return FileMapping{false};
        }
        return std::nullopt;
    });
    gSettings = PreferenceSettings();
    gSettings.postProcessTypes = ".zip;.sh;.dmg";
    // Permissions are set after the text is written, and replace whatever the file was created
    // with.
    const auto make = [](const char* name, const char* text, fs::perms perms) {
        const fs::path file = Home() / name;
        std::ofstream(file) << text;
        fs::permissions(file, perms);
        return file;
    };
    const auto readable = fs::perms::owner_read | fs::perms::owner_write;
    const fs::path zip = make("a.zip", "PK", readable);
    EXPECT_FALSE(PostProcessFile(zip, false, "a.zip", ""));  // the caller forbids
    // The suffix is listed in the settings, but the mapping's flag is false, and that is enough to
    // refuse.
    EXPECT_FALSE(PostProcessFile(make("b.dmg", "x", readable), true, "b.dmg", ""));
    EXPECT_FALSE(PostProcessFile(make("c.ZIP", "PK", readable), true, "c.ZIP", ""));
    // Listed and mapped with a true flag, yet a script is refused.
    EXPECT_FALSE(PostProcessFile(make("d.sh", "#!/bin/sh\n", readable), true, "d.sh", ""));
    // The name passes but the content begins like an ELF program. The literal is in two pieces
    // because E is a hex digit and would be read as part of \x7f.
    EXPECT_FALSE(PostProcessFile(make("e.zip",
                                      "\x7f"
                                      "ELF",
                                      readable),
                                 true, "e.zip", ""));
    // The execute bit alone rules out a file whose name and text would pass.
    EXPECT_FALSE(
        PostProcessFile(make("f.zip", "PK", readable | fs::perms::owner_exec), true, "f.zip", ""));
    gSettings.postProcess = false;
    // The same file and arguments succeed below once the switch is on, so the switch is the sole
    // reason for this refusal.
    EXPECT_FALSE(PostProcessFile(zip, true, "a.zip", ""));
    EXPECT_FALSE(fs::exists(opened));
    gSettings.postProcess = true;
    EXPECT_TRUE(PostProcessFile(zip, true, "a.zip", ""));
    ASSERT_TRUE(test::WaitUntil([&] { return fs::exists(opened); }));
    EXPECT_EQ(test::ReadWholeFile(opened), zip.string() + "\n");
    // Both settings outlive the test, so later tests must not find this lambda or the script.
    SetFileMappingLookup(nullptr);
    SetOpenCommand("xdg-open");
}

TEST(SystemActionsTest, WithTheDesktopLookupPostprocesstypesDecides) {
    const fs::path opened = Home() / "opened";
    SetOpenCommand(test::MakeArgumentWriter(Home() / "bin/opener", opened).string());
    InstallFileMappingLookup();
    gSettings = PreferenceSettings();
    gSettings.postProcess = true;
    gSettings.postProcessTypes = ".zip;.dmg";
    // The suffix is listed and the file is not executable, so what refuses it is the #! at its
    // start.
    const fs::path script = Home() / "run.zip";
    std::ofstream(script) << "#!/bin/sh\n";
    EXPECT_FALSE(PostProcessFile(script, true, "run.zip", ""));
    EXPECT_FALSE(PostProcessFile(Home() / "missing.txt", true, "missing.txt", ""));
    const fs::path zip = Home() / "a.zip";
    std::ofstream(zip) << "PK";
    EXPECT_TRUE(PostProcessFile(zip, true, "a.zip", ""));
    ASSERT_TRUE(test::WaitUntil([&] { return fs::exists(opened); }));
    EXPECT_EQ(test::ReadWholeFile(opened), zip.string() + "\n");
    SetFileMappingLookup(nullptr);
    SetOpenCommand("xdg-open");
}

}  // namespace
}  // namespace zl
