#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "queue/block_map.h"
#include "queue/download_task.h"

namespace zl::test {

// The engine's delays, short enough for a test and still in their order.
inline DownloadTimings FastTimings() {
    using std::chrono::milliseconds;
    DownloadTimings t;
    t.retry = milliseconds(100);
    t.longRetry = milliseconds(200);
    t.quickRetry = milliseconds(40);
    t.watchdog = milliseconds(300);
    t.streamTimeout = milliseconds(500);
    t.noRestartsTimeout = milliseconds(700);
    t.answeredNoRestartsTimeout = milliseconds(800);
    t.progressInterval = milliseconds(50);
    return t;
}

// A download as the engine tests start one: one mirror, its data file and "download Info" in
// `partial`, the engine's own delays and network check unless told otherwise.
class DownloadSetupBuilder {
  public:
    DownloadSetupBuilder(const std::string& url, const std::filesystem::path& partial) {
        setup_.uid = 7;
        setup_.mirrors = {Mirror{*Url::Parse(url), {}}};
        setup_.dataFile = partial / "data";
        setup_.infoFile = partial / std::string(kBlockStateFileName);
    }

    DownloadSetupBuilder& Connections(int connections) {
        setup_.connections = connections;
        return *this;
    }
    DownloadSetupBuilder& UserAgent(std::string userAgent) {
        setup_.userAgent = std::move(userAgent);
        return *this;
    }
    DownloadSetupBuilder& AnonFtpPassword(std::string password) {
        setup_.anonFtpPassword = std::move(password);
        return *this;
    }
    // The data file keeps its name whatever the server calls the file.
    DownloadSetupBuilder& KeepingItsName() {
        setup_.elementFlags = ElementFlag::kNameChosen;
        return *this;
    }
    // Short delays, and a network that never counts as up, so that a name that does not
    // resolve is never taken for a dead mirror.
    DownloadSetupBuilder& Fast() {
        setup_.timings = FastTimings();
        setup_.isNetworkReachable = [] { return false; };
        return *this;
    }

    DownloadSetup Build() const { return setup_; }

  private:
    DownloadSetup setup_;
};

}  // namespace zl::test
