#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/runtime/message_queue.h"

namespace zl {

// Start-up flags other parts read.
extern bool gStartupRunActive;   // only during the short start-up run of the event loop
extern bool gStartupDone;        // start-up has decided about the queue
extern bool gQueueStartPending;  // a queue start was asked for before gStartupDone

extern std::uint32_t gCurrentContainer;  // the container the main list shows
extern std::shared_ptr<MessageQueue> gSpeedSampleQueue;
extern std::shared_ptr<MessageQueue> gDownloadLimiterQueue;
extern std::filesystem::path gQueueFileLocation;

inline constexpr const char* kQueueFileName = "Zephlow 3 Queue.plist";
inline constexpr unsigned kMinimumOpenFiles = 1200;

// The times of the sequence, kept together so tests can shorten them.
struct ApplicationTimings {
    std::chrono::milliseconds startupRun{100};
    std::chrono::milliseconds quitWaitStep{500};
    std::chrono::milliseconds schedulerFirst{1000}, schedulerInterval{2000};
    std::chrono::milliseconds autosaveFirst{100000}, autosaveInterval{120000};
    std::chrono::milliseconds proxyFirst{200000}, proxyInterval{200000};
    std::chrono::milliseconds refreshFirst{500}, refreshInterval{1200};
    std::chrono::milliseconds reconnectDelay{5000};
    std::chrono::milliseconds logFlushInterval{25000};
};
void SetApplicationTimings(const ApplicationTimings& timings);

// Raises the soft open-file limit to at least `minimum`, never lowering the hard limit.
// Returns the soft limit in effect afterwards.
std::uint64_t RaiseOpenFileLimit(std::uint64_t minimum);

// Brings the application up, runs the main loop until the application is asked to quit, then
// takes it down. `applicationPath` is stored as "last location" for the browser pieces.
void RunApplication(const std::string& applicationPath);

void ApplicationStartup(const std::string& applicationPath);
void ApplicationQuit();
// True from the start of the quit sequence on.
bool ApplicationQuitting();

// Runs the quit sequence at once, from inside the main loop, for an end that cannot wait for the
// loop to return (the display went away under it), also while the sequence is already under way
// in a loop of its own; returns once the queue and uploads writes under way are on disk, and the
// caller ends the process afterwards.
void QuitWithoutLeavingTheLoop();

// Ends the main loop, so the quit sequence follows; asked during start-up (its short run of the
// event loop included), start-up finishes first and the main loop is never entered.
void RequestApplicationQuit();

// Sends a new download limit in bytes per second to the download limiter.
void SendDownloadLimit(std::int32_t bytesPerSecond);

// SIGINT and SIGTERM end the application through the quit sequence. Call first in main, before
// any thread starts, so every thread inherits the blocked signals; the main loop then reads them.
void BlockQuitSignals();
// A peer that closes its connection while a file or a TLS record is written to it fails that
// write with EPIPE instead of ending the process: sendfile and OpenSSL's socket writes take no
// MSG_NOSIGNAL. Call first in main, with BlockQuitSignals.
void IgnoreBrokenPipes();
// A signal that arrives before the main loop runs makes start-up skip it.
void WatchQuitSignals();

}  // namespace zl
