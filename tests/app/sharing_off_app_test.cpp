// The whole application in this process shares a folder and announces it on a private mDNS
// daemon; a second copy logs in to it twice, through Bonjour and by address, and fetches the
// shared film. Sharing turned off in the preferences window mid-fetch: the Bonjour computer leaves
// the second copy's host list at once, the host reached by address when its refresh fails, and the
// download stops where it was and waits.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QCheckBox>

#include <atomic>
#include <regex>
#include <string>

#include "cocoa/preferences_window.h"
#include "cocoa/prefs_window_controller.h"
#include "core/seams/cocoa_windows.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "platform/gui/window.h"
#include "platform/prefs/preferences.h"
#include "sharing/bonjour_services.h"
#include "sharing/sharing_passwords.h"
#include "tests/app/second_copy.h"
#include "tests/app/shared_folder.h"
#include "tests/app/whole_application.h"
#include "tests/app/window_script.h"
#include "tests/queue/queue_fixture.h"
#include "tests/support/mdns_daemon.h"
#include "tests/support/ports.h"
#include "tests/support/sandbox.h"
#include "tests/support/secret_service.h"

namespace zl {
namespace {

using namespace std::chrono_literals;

// Drives two applications from one script of steps: the sharing one runs in this process, the
// fetching one is a second process reached by Apple events. A step returns false as long as what
// it waits for is not there yet, and true once it has done its part. Later steps use what earlier
// ones stored, such as the host's ID and the download's UID, so their order matters. What the
// steps record is compared after the application's loop has ended.
constexpr char kPassword[] = "pw-3f8c51-alice";
constexpr std::uint32_t kFilms = kFirstUserFolder;
constexpr std::int32_t kOKControl = 5;
// The send limit keeps the fetch going for minutes.
constexpr std::int64_t kSendLimit = 16384;

// Finds the box by its "zephBinding" property, not by its caption, at any depth below the window.
// A box without the property yields an empty string and is passed over; with no match the result
// is null, which the caller takes as "not there yet".
QCheckBox* BoundCheckBox(QWidget& window, const char* binding) {
    for (auto* box : window.findChildren<QCheckBox*>()) {
        if (box->property("zephBinding").toString() == binding) {
            return box;
        }
    }
    return nullptr;
}

// The bytes a download's status line says it has.
std::int64_t BytesDone(const std::string& info) {
    std::smatch match;
    // "Downloading, 81920 bytes" gives 81920. A line in any other state gives -1, so a finished or
    // failed download is never mistaken for one that has 0 bytes.
    return std::regex_search(info, match, std::regex("Downloading, (\\d+) bytes"))
               ? std::stoll(match[1])
               : -1;
}

// Prepares the shared folder, the settings and the favourite's password, but starts neither
// application: the one in this process starts in the test body, and the second copy in the first
// step.
class SharingOffApp : public test::QueueTest {
  protected:
    void SetUp() override {
        // Comes before the base SetUp, so a machine that cannot run the daemon skips the test
        // before a queue or any settings are written.
        if (!daemon_.Skipped().empty()) {
            GTEST_SKIP() << daemon_.Skipped();
        }
        ASSERT_TRUE(daemon_.Ok());
        test::QueueTest::SetUp();
        ASSERT_TRUE(keychain_.Ok());
        filmUID_ = SaveQueueWithFolderedDownload("http://127.0.0.1:9/film.mov",
                                                 test::SandboxRoot() / "shared" / "film.mov", film_,
                                                 kFilms, "Films", true);
        PreferenceDomain& preferences = Preferences();
        ShareFoldersWith(preferences, "alice", kPassword, port_, {kFilms});
        // At 16384 bytes a second the 6,000,000 bytes of the film take about 366 seconds, far
        // longer than the steps that turn sharing off need.
        preferences.Set("Bandwidth settings2",
                        Value::MakeDictionary({{"status", Value::Boolean(true)},
                                               {"limit", Value::Int64(kSendLimit)}}));
        ASSERT_EQ(preferences.Synchronize(), noErr);

        // The password goes to the keyring only; the favourite written in StartSecondCopy holds
        // just the address, the user and the Bonjour mark.
        ASSERT_EQ(KeepSharingPassword(kFavouritePasswordService, "Studio", kPassword), noErr);
    }
    // The second copy knows this one as the Bonjour favourite "Studio", by the name it
    // announces.
    bool StartSecondCopy(const std::string& announced) {
        // The address is the announced name without a port, and it is known only once this process
        // announces itself. That is why the favourite is written from a step and not in SetUp.
        const Dictionary studio{{"address", Value::String(announced)},
                                {"user", Value::String("alice")},
                                {"rendezvous", Value::Boolean(true)}};
        second_.WritePreferences(
            {{"Start On Launch", Value::Boolean(false)},
             {"Share Folders", Value::Boolean(false)},
             {"Favourites", Value::MakeDictionary({{"Studio", Value::MakeDictionary(studio)}})}});
        return second_.Start();
    }
    void TearDown() override {
        // GoogleTest calls TearDown after a skipped or failed SetUp too, and the script may have
        // ended before its first step, so there may be no second copy to quit.
        if (second_.Process().Running()) {
            second_.Quit();
        }
        test::QueueTest::TearDown();
    }

    std::string Hosts() const { return second_.Send({"ZeES", "LHos"}).output; }
    std::size_t HostCount() const {
        const std::string hosts = Hosts();
        std::size_t count = 0;
        // Each host in the listing has one "hostID = ". Searching on from at + 1 keeps the same
        // match from being counted twice.
        for (auto at = hosts.find("hostID = "); at != std::string::npos;
             at = hosts.find("hostID = ", at + 1)) {
            ++count;
        }
        return count;
    }
    // Means something only after the fetch step has stored download_.
    std::string Info() const {
        return second_.Send({"ZeES", "Info", "----=magn:" + download_}).output;
    }
    // "Studio" is the only favourite written for the second copy, so any "Connected:Yes" in the
    // list is its own.
    bool StudioConnected() const {
        return second_.Send({"ZeES", "LiFv"}).output.find("Connected:Yes") != std::string::npos;
    }

    test::MdnsDaemon daemon_;
    test::SecretService keychain_;
    std::uint16_t port_ = test::FreeLoopbackPort();
    const std::string film_ = test::RandomBytes(6000000, 13);
    std::uint32_t filmUID_ = 0;
    SecondCopy second_{test::SandboxRoot() / "second"};
    std::string directHost_;
    std::string download_;
};

TEST_F(SharingOffApp, TheHostsLeaveTheOtherCopysListAndItsFetchWaits) {
    test::Script script;
    // Stays -1 if the step that measures it is never reached, which fails the checks at the end.
    std::int64_t bytesWhenOff = -1;
    std::string refreshReply;
    std::string infoAtEnd;
    script.Then("the second copy", [&] {
        const auto announced = OwnComputerName();
        if (!announced) {
            return false;
        }
        // EXPECT and not ASSERT, because ASSERT returns without a value and the step has to return
        // a bool.
        EXPECT_TRUE(StartSecondCopy(*announced));
        return true;
    });
    script.Then("connected through Bonjour", [&] {
        // Sent again at each try, since browsing may not have found the computer yet; success is
        // judged from the favourites list, not from this reply.
        second_.Send({"ZeES", "CFav", "----=text:Studio"});
        return StudioConnected();
    });
    script.Then("connected by address too", [&] {
        EXPECT_EQ(second_.LogIn("127.0.0.1:" + std::to_string(port_), "alice", kPassword).output,
                  "0\n");
        return true;
    });
    script.Then("the film fetched from the host by address", [&] {
        const std::string hosts = Hosts();
        // The host by address is the newer of the two.
        std::string last;
        const std::regex id("hostID = (\\d+), ");
        for (std::sregex_iterator it(hosts.begin(), hosts.end(), id); it != std::sregex_iterator();
             ++it) {
            // Each match overwrites the one before: IDs 3 and 7 in that order leave "7".
            last = (*it)[1];
        }
        // With one host listed, the login by address has not shown up yet and the last ID would be
        // the Bonjour host's.
        if (HostCount() < 2) {
            return false;
        }
        directHost_ = last;
        const std::string queued = second_
                                       .Send({"ZeES", "DDL ", "----=magn:" + directHost_,
                                              "UID =magn:" + std::to_string(filmUID_)})
                                       .output;
        EXPECT_NE(queued, "0\n");
        // Drops the newline that ends the reply: "12\n" becomes "12".
        download_ = queued.substr(0, queued.size() - 1);
        EXPECT_EQ(second_.Send({"ZeES", "StaQ"}).exitCode, 0);
        return true;
    });
    script.Then("sharing turned off in the preferences window mid-fetch", [&] {
        // Waits for the first bytes, so that sharing goes off during a transfer and not before it.
        if (BytesDone(Info()) <= 0) {
            return false;
        }
        Service<PreferencesWindow>().ShowPreferencesWindow(kSharingPane);
        QWidget* window = OpenPreferencesWindow();
        QCheckBox* share = window ? BoundCheckBox(*window, "values.Share Folders") : nullptr;
        if (!share) {
            return false;
        }
        share->setChecked(false);
        // The click comes after the box was changed, so the window is accepted with sharing off.
        qobject_cast<QAbstractButton*>(gui::Window::Of(window)->GetControl(kOKControl))->click();
        return true;
    });
    script.Then("the Bonjour computer gone from the list", [&] {
        // port_ + 1 is the transfer server's port. Both listeners must be gone and Studio
        // disconnected, while one host, the one reached by address, is still listed.
        if (test::ListensOn(::getpid(), port_) || test::ListensOn(::getpid(), port_ + 1) ||
            StudioConnected() || HostCount() != 1) {
            return false;
        }
        // Taken once the listeners are closed, as the mark the count at the end must still match.
        bytesWhenOff = BytesDone(Info());
        return true;
    });
    script.Then("the host by address gone after its refresh", [&] {
        // The reply, "0\n" when all goes well, is not empty, so later tries only wait for the host
        // to go and do not refresh again.
        if (refreshReply.empty()) {
            refreshReply = second_.Send({"ZeES", "RrfH", "----=magn:" + directHost_}).output;
        }
        return HostCount() == 0;
    });
    script.Then("the fetch still where it stopped", [&] {
        infoAtEnd = Info();
        return true;
    });
    // Up to here the steps were only registered; they run inside the application's loop.
    test::RunWholeApplication([&] { script.Run(); });

    EXPECT_EQ(script.Unfinished(), "");
    EXPECT_EQ(refreshReply, "0\n");
    EXPECT_GT(bytesWhenOff, 0);
    EXPECT_LT(bytesWhenOff, static_cast<std::int64_t>(film_.size()));
    // Equality also demands that the status still reads "Downloading": a failed download would
    // give -1.
    EXPECT_EQ(BytesDone(infoAtEnd), bytesWhenOff) << infoAtEnd;
    EXPECT_FALSE(test::SandboxFilesContain(kPassword));
}

}  // namespace
}  // namespace zl
