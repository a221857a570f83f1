#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/result_codes.h"
#include "platform/runtime/run_loop.h"
#include "platform/runtime/task.h"

namespace zl {

// Keeps one file in step with state that one thread owns, without holding that thread: the owner
// takes a snapshot, one worker writes the snapshots in the order they were taken, so an older one
// never lands after a newer one. A snapshot still waiting when a newer one comes is dropped: the
// newer holds everything it held. Every member is called on the owner's thread, the thread of
// the owner's loop (the main thread unless another loop is given).
class DeferredSave {
  public:
    // Writes one snapshot; runs on the worker and owns everything it needs.
    using Write = std::function<OSStatus()>;
    // Takes the snapshot; none when there is nothing to write.
    using Snapshot = std::function<std::optional<Write>()>;
    // Told of every write's outcome, on the owner's thread.
    using Outcome = std::function<void(OSStatus)>;

    DeferredSave(std::string name, Snapshot snapshot, Outcome outcome,
                 RunLoop& owner = RunLoop::Main());
    // Lets the write in progress and the one waiting finish.
    ~DeferredSave();
    DeferredSave(const DeferredSave&) = delete;
    DeferredSave& operator=(const DeferredSave&) = delete;

    // How soon a scheduled save follows the first change after the last one.
    void SetDelay(std::chrono::milliseconds delay) { delay_ = delay; }
    // Runs on the worker once it has had nothing to write for `after` since its last write: a
    // burst of saves reuses what the first one allocated, and the hook gives it back after.
    void SetIdleHook(std::chrono::milliseconds after, std::function<void()> hook);
    // A save within the delay; more changes until then join it.
    void Schedule();
    // A snapshot now, written behind the write in progress.
    void SaveSoon();
    // Returns when every snapshot taken so far is written; their outcomes are told first.
    void WaitUntilWritten();
    // A snapshot now, and back when it is written.
    void SaveAndWait();

  private:
    struct Shared;

    std::string name_;
    Snapshot snapshot_;
    RunLoop& owner_;
    std::chrono::milliseconds delay_{1000};
    std::shared_ptr<RunLoopTimer> timer_;
    bool armed_ = false;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<Task> worker_;
};

}  // namespace zl
