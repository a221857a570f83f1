#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/prefs/preferences.h"
#include "platform/values/property_list.h"
#include "tests/app/application_driver.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/wait_until.h"

namespace zl {

// The second copy runs in a home of its own, so it has its own preferences, queue and script
// socket.
class SecondCopy {
  public:
    explicit SecondCopy(const std::filesystem::path& home) : home_(home) {
        std::filesystem::create_directories(home / "run");
        ::chmod((home / "run").c_str(), 0700);
    }
    // Its program runs through this launcher (another computer's namespace, say).
    void RunThrough(std::vector<std::string> launcher) { launcher_ = std::move(launcher); }
    std::vector<std::string> Command(const std::string& program) const {
        return {"env",
                "HOME=" + home_.string(),
                "XDG_CONFIG_HOME=" + (home_ / ".config").string(),
                "XDG_DATA_HOME=" + (home_ / ".local/share").string(),
                "XDG_STATE_HOME=" + (home_ / ".local/state").string(),
                "XDG_CACHE_HOME=" + (home_ / ".cache").string(),
                "XDG_RUNTIME_DIR=" + (home_ / "run").string(),
                program};
    }
    // Where this copy keeps its preferences and archives.
    std::filesystem::path PreferencesFolder() const {
        return home_ / ".config" /
               Preferences().File().parent_path().lexically_relative(
                   std::filesystem::path(std::getenv("XDG_CONFIG_HOME")));
    }
    test::ChildProcess& Process() { return app_; }
    // Its log, written at quit.
    std::filesystem::path LogFile() const { return home_ / ".local/state/zephlow/Zephlow Log.txt"; }
    void WritePreferences(const Dictionary& values) const {
        const std::filesystem::path file =
            home_ / ".config" /
            Preferences().File().lexically_relative(
                std::filesystem::path(std::getenv("XDG_CONFIG_HOME")));
        std::filesystem::create_directories(file.parent_path());
        ASSERT_EQ(
            WritePropertyListFile(file, Value::MakeDictionary(values), PropertyListFormat::Xml),
            noErr);
    }
    bool Start() {
        std::vector<std::string> command = launcher_;
        const auto app = Command(ZEPHLOW3_BINARY);
        command.insert(command.end(), app.begin(), app.end());
        return app_.Start(command, home_ / "zephlow3.out") &&
               test::WaitUntil(
                   [&] {
                       return Send({"ZeES", "QCnt"}).exitCode == 0;
                   },
                   std::chrono::seconds(60));
    }
    test::Sent Send(const std::vector<std::string>& arguments) const {
        static int count = 0;
        const std::filesystem::path output = home_ / ("zlsend" + std::to_string(++count) + ".out");
        std::vector<std::string> argv = Command(ZLSEND_BINARY);
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        test::ChildProcess sender;
        EXPECT_TRUE(sender.Start(argv, output));
        int status = 0;
        EXPECT_TRUE(sender.WaitForExit(std::chrono::seconds(60), &status));
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, test::ReadWholeFile(output)};
    }
    // Asks it to connect to the sharing copy at `address` ("host:port") as `user`.
    test::Sent LogIn(const std::string& address, const std::string& user,
                     const std::string& password) const {
        return Send(
            {"ZeES", "CHos", "----=text:" + address, "User=text:" + user, "Pass=text:" + password});
    }
    // The id of the one host it is connected to, once it is there.
    std::optional<std::string> ConnectedHostID() const {
        std::optional<std::string> id;
        test::WaitUntil(
            [&] {
                const std::string hosts = Send({"ZeES", "LHos"}).output;
                std::smatch match;
                if (std::regex_search(hosts, match, std::regex("hostID = (\\d+), "))) {
                    id = match[1];
                }
                return id.has_value();
            },
            std::chrono::seconds(30));
        return id;
    }
    // The names of the files among its downloads (sorted into folders by kind) with exactly
    // these bytes.
    std::vector<std::string> NamesOfDownloaded(const std::string& bytes) const {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(home_ / "Downloads", error)) {
            if (entry.is_regular_file() && test::ReadWholeFile(entry.path()) == bytes) {
                names.push_back(entry.path().filename().string());
            }
        }
        return names;
    }
    // The one file among its downloads with exactly these bytes.
    bool HasDownloaded(const std::string& bytes) const {
        return NamesOfDownloaded(bytes).size() == 1;
    }
    void Quit() {
        EXPECT_EQ(Send({"aevt", "quit"}).exitCode, 0);
        int status = -1;
        EXPECT_TRUE(app_.WaitForExit(std::chrono::seconds(60), &status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << test::ReadWholeFile(home_ / "zephlow3.out");
    }

  private:
    std::filesystem::path home_;
    std::vector<std::string> launcher_;
    test::ChildProcess app_;
};

}  // namespace zl
