/*
 * Exercises stored preferences with real files in the sandbox and real second processes. A domain
 * object buffers its changes in memory; Synchronize merges them into the file and picks up what
 * others stored there. A second object or a forked child on the same domain therefore shows what
 * another program would see. UserDefaults sits on top of a domain and adds fallback values that
 * stay out of the file.
 */
#include "platform/prefs/preferences.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <fstream>

#include "platform/prefs/user_defaults.h"
#include "platform/values/property_list.h"
#include "tests/support/sandbox.h"
#include "tests/support/wait_until.h"

namespace zl {
namespace {
namespace fs = std::filesystem;

constexpr auto kUser = PreferenceScope::CurrentUserAnyHost;
constexpr auto kHost = PreferenceScope::AnyUserCurrentHost;

// Runs `body` in a forked process (a second program using the same domain) and waits for it.
template <typename Body>
pid_t Spawn(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A body reports failure by calling _exit itself; returning normally means status 0. The
        // child must not return from here, or it would go on running the remaining tests as a
        // second test runner.
        body();
        ::_exit(0);
    }
    // The parent gets here without waiting, so several children can run side by side; collecting
    // them is left to the caller.
    return pid;
}

// True only for a child that ended by itself with status 0. Death by a signal counts as failure,
// as does a non-zero status.
bool Reap(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(Preferences, ChangesAreBufferedUntilSynchronizeThenStoredPrivately) {
    PreferenceDomain domain(kApplicationDomain, kUser);
    domain.Set("Queue Length", Value::Int16(3));
    EXPECT_EQ(domain.Copy("Queue Length"), Value::Int16(3));
    // Copy already answers with the pending value, yet no file exists until the first Synchronize.
    EXPECT_FALSE(fs::exists(domain.File()));
    ASSERT_EQ(domain.Synchronize(), noErr);
    EXPECT_EQ(domain.File(),
              test::SandboxRoot() / "home/.config/zephlow/com.quarnel.Zephlow.plist");
    struct stat st {};
    ASSERT_EQ(::stat(domain.File().c_str(), &st), 0);
    // User preferences are readable and writable by their owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    PreferenceDomain reader(kApplicationDomain, kUser);
    EXPECT_EQ(reader.Copy("Queue Length").AsInteger(), 3);
    // The second list names keys to remove. The reader loaded the old state before this, so its
    // own Synchronize has to bring in both the new key and the removal, which leaves one key.
    domain.SetMultiple({{"a", Value::Boolean(true)}}, {"Queue Length"});
    ASSERT_EQ(domain.Synchronize(), noErr);
    ASSERT_EQ(reader.Synchronize(), noErr);
    EXPECT_TRUE(reader.Copy("Queue Length").IsNone());
    EXPECT_EQ(reader.CopyAll().size(), 1u);
}

TEST(Preferences, SynchronizeSeesAnotherProcessAndNeverLosesItsKeys) {
    PreferenceDomain& app = Preferences();
    app.Set("Share port", Value::Int16(2550));
    ASSERT_EQ(app.Synchronize(), noErr);
    app.Set("switchMain", Value::Boolean(true));  // pending while the other process writes

    ASSERT_TRUE(Reap(Spawn([] {
        PreferenceDomain safari(kApplicationDomain, kUser);
        safari.Set("plugin deactivated", Value::Boolean(true));
        if (safari.Synchronize() != noErr) {
            ::_exit(1);
        }
    })));
    // The other process has written the file by now, but this object keeps its earlier view until
    // it synchronizes.
    EXPECT_TRUE(app.Copy("plugin deactivated").IsNone());
    // Has to merge in both directions: the pending switchMain goes out and the child's key comes
    // in. Writing the buffered view over the file would lose the child's key.
    ASSERT_EQ(app.Synchronize(), noErr);
    EXPECT_EQ(app.Copy("plugin deactivated"), Value::Boolean(true));

    // A new object has nothing buffered, so its answers show what really reached the file.
    PreferenceDomain fresh(kApplicationDomain, kUser);
    EXPECT_EQ(fresh.Copy("switchMain"), Value::Boolean(true));
    EXPECT_EQ(fresh.Copy("plugin deactivated"), Value::Boolean(true));
    EXPECT_EQ(fresh.Copy("Share port").AsInteger(), 2550);
}

TEST(Preferences, ConcurrentWritersKeepEveryKey) {
    std::vector<pid_t> children;
    // Eight children store ten distinct keys each and synchronize after every one, so 80 keys must
    // remain. Each round reads, merges and rewrites the same file; without exclusion between
    // processes, one writer would overwrite keys that another had just added.
    for (int i = 0; i < 8; ++i) {
        children.push_back(Spawn([i] {
            PreferenceDomain domain(kApplicationDomain, kUser);
            for (int round = 0; round < 10; ++round) {
                domain.Set("writer " + std::to_string(i) + "." + std::to_string(round),
                           Value::Int32(round));
                if (domain.Synchronize() != noErr) {
                    ::_exit(1);
                }
            }
        }));
    }
    for (pid_t pid : children) {
        EXPECT_TRUE(Reap(pid));
    }
    PreferenceDomain domain(kApplicationDomain, kUser);
    EXPECT_EQ(domain.CopyAll().size(), 80u);
}

TEST(Preferences, AWriterKilledHalfWayLeavesTheLastWholeFile) {
    PreferenceDomain domain(kApplicationDomain, kUser);
    domain.Set("before", Value::Boolean(true));
    ASSERT_EQ(domain.Synchronize(), noErr);
    // One MiB per write makes it likely that the kill lands in the middle of one.
    const std::string big(1 << 20, 'x');
    const pid_t writer = Spawn([&] {
        PreferenceDomain w(kApplicationDomain, kUser);
        for (int round = 0;; ++round) {
            w.Set("big", Value::String(big + std::to_string(round)));
            w.Synchronize();
        }
    });
    // Waits until at least one big value has been stored completely. Each probe is a new object,
    // so it looks at the file and not at an old view.
    ASSERT_TRUE(test::WaitUntil([&] {
        PreferenceDomain probe(kApplicationDomain, kUser);
        return !probe.Copy("big").IsNone();
    }));
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    Value root;
    // Reads the file directly, because a domain would set a damaged file aside and start empty,
    // which would hide the damage from this check.
    ASSERT_EQ(ReadPropertyListFile(domain.File(), root), noErr);
    EXPECT_EQ(*root.Find("before"), Value::Boolean(true));
    // The round that was stored last is unknown, so only the start of the value is compared.
    EXPECT_EQ(root.Find("big")->AsString()->substr(0, 4), "xxxx");
}

TEST(Preferences, ADamagedFileIsSetAsideAndTheDomainStartsEmpty) {
    PreferenceDomain domain(kApplicationDomain, kUser);
    fs::create_directories(domain.File().parent_path());
    // The domain object exists before this broken file does, so the Copy that follows is what
    // first meets it and sets it aside.
    std::ofstream(domain.File()) << "<plist><dict><key>x";
    EXPECT_TRUE(domain.Copy("x").IsNone());
    EXPECT_TRUE(fs::exists(domain.File().string() + ".damaged"));
    domain.Set("y", Value::Boolean(true));
    ASSERT_EQ(domain.Synchronize(), noErr);
    Value root;
    EXPECT_EQ(ReadPropertyListFile(domain.File(), root), noErr);
}

TEST(Preferences, HostScopeUsesTheSystemFolderOrFallsBackPerUser) {
    PreferenceDomain host(kApplicationDomain, kHost);
    EXPECT_EQ(host.File(), test::SandboxRoot() / "system-prefs/com.quarnel.Zephlow.plist");
    host.Set("systemplug", Value::Boolean(true));
    ASSERT_EQ(host.Synchronize(), noErr);
    struct stat st {};
    ASSERT_EQ(::stat(host.File().c_str(), &st), 0);
    // The machine-wide file must be readable by other users, unlike the private user file.
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // A system folder that cannot be made (its parent is a file): the user's ByHost file,
    // which reads the machine-wide value until the user stores one.
    const fs::path blocker = test::SandboxRoot() / "blocker";
    std::ofstream(blocker) << "";
    fs::copy_file(host.File(), blocker.string() + ".plist");
    ::setenv(kSystemPreferencesFolderVariable, (blocker / "zephlow").c_str(), 1);
    PreferenceDomain fallback(kApplicationDomain, kHost);
    EXPECT_EQ(fallback.File().parent_path(), test::SandboxRoot() / "home/.config/zephlow/ByHost");
    fallback.Set("systemplug", Value::Boolean(false));
    ASSERT_EQ(fallback.Synchronize(), noErr);
    EXPECT_TRUE(fs::exists(fallback.File()));
    // A new object must find the user's stored false, although the copied machine-wide file says
    // true.
    PreferenceDomain again(kApplicationDomain, kHost);
    EXPECT_EQ(again.Copy("systemplug"), Value::Boolean(false));
}

TEST(UserDefaults, RegisteredValuesAnswerOnlyForKeysNeverStoredAndAreNeverWritten) {
    PreferenceDomain domain(kApplicationDomain, kUser);
    UserDefaults defaults(domain);
    // A lookup takes the stored value first, then the registered one; with neither, Bool answers
    // false.
    defaults.RegisterDefaults({{"Share port", Value::Int32(2550)},
                               {"playlist name", Value::String("ZL3 downloads")},
                               {"confirm removals", Value::Boolean(true)}});
    EXPECT_EQ(defaults.Integer("Share port"), 2550);
    EXPECT_EQ(defaults.String("playlist name"), "ZL3 downloads");
    EXPECT_TRUE(defaults.Bool("confirm removals"));
    EXPECT_FALSE(defaults.Bool("never registered"));
    // A stored false must hide the registered true, so a lookup may not take false for missing.
    defaults.Set("confirm removals", Value::Boolean(false));
    ASSERT_EQ(defaults.Synchronize(), noErr);
    EXPECT_FALSE(defaults.Bool("confirm removals"));
    // Three values were registered but one was set, so one key is in the file.
    const Dictionary stored = PreferenceDomain(kApplicationDomain, kUser).CopyAll();
    EXPECT_EQ(stored.size(), 1u);
}

}  // namespace
}  // namespace zl
