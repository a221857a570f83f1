#include "core/deferred_save.h"

#include <utility>

namespace zl {

namespace {

constexpr std::size_t kWorkerStackSize = 512 * 1024;

}  // namespace

struct DeferredSave::Shared {
    explicit Shared(Outcome told) : outcome(std::move(told)) {}

    // Owner's thread: hands every outcome gathered so far to the owner.
    void Tell() {
        std::vector<OSStatus> told;
        {
            std::lock_guard lock(mutex);
            told.swap(outcomes);
        }
        for (const OSStatus status : told) {
            outcome(status);
        }
    }

    // Worker, lock held: false when the idle hook is due instead.
    bool WaitForWork(std::unique_lock<std::mutex>& lock, bool wrote) {
        const auto ready = [this] { return waiting || stopping; };
        if (wrote && idle) {
            return changed.wait_for(lock, idleAfter, ready);
        }
        changed.wait(lock, ready);
        return true;
    }

    // The worker's body: one write at a time, in the order the snapshots were taken.
    static void RunWrites(const std::shared_ptr<Shared>& shared) {
        bool wrote = false;  // since the idle hook last ran
        for (;;) {
            Write write;
            {
                std::unique_lock lock(shared->mutex);
                if (!shared->WaitForWork(lock, wrote)) {
                    const auto idle = shared->idle;
                    lock.unlock();
                    idle();
                    wrote = false;
                    continue;
                }
                if (!shared->waiting) {
                    return;
                }
                write = std::move(*shared->waiting);
                shared->waiting.reset();
                shared->writing = true;
            }
            const OSStatus status = write();
            write = nullptr;  // the snapshot's memory goes here, not on the owner's thread
            wrote = true;
            {
                std::lock_guard lock(shared->mutex);
                shared->outcomes.push_back(status);
            }
            // Signalled before the write counts as done, so no waiter returns (and no loop
            // ends) while this thread still reaches for the owner's loop.
            shared->told->Signal();
            {
                std::lock_guard lock(shared->mutex);
                shared->writing = false;
            }
            shared->changed.notify_all();
        }
    }

    const Outcome outcome;
    // Performs Tell on the owner's loop.
    std::shared_ptr<RunLoopSource> told;
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Write> waiting;
    bool writing = false;
    bool stopping = false;
    std::vector<OSStatus> outcomes;
    std::chrono::milliseconds idleAfter{0};
    std::function<void()> idle;
};

DeferredSave::DeferredSave(std::string name, Snapshot snapshot, Outcome outcome, RunLoop& owner)
    : name_(std::move(name)),
      snapshot_(std::move(snapshot)),
      owner_(owner),
      shared_(std::make_shared<Shared>(std::move(outcome))) {
    shared_->told = RunLoopSource::Create([weak = std::weak_ptr<Shared>(shared_)] {
        if (const auto alive = weak.lock()) {
            alive->Tell();
        }
    });
    owner_.AddSource(shared_->told);
}

DeferredSave::~DeferredSave() {
    if (timer_) {
        timer_->Invalidate();
    }
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
    }
    shared_->changed.notify_all();
    worker_.reset();  // joins after the last write
    shared_->told->Invalidate();
}

void DeferredSave::SetIdleHook(std::chrono::milliseconds after, std::function<void()> hook) {
    std::lock_guard lock(shared_->mutex);
    shared_->idleAfter = after;
    shared_->idle = std::move(hook);
}

void DeferredSave::Schedule() {
    if (armed_) {
        return;
    }
    armed_ = true;
    timer_ = owner_.AddTimer(delay_, std::chrono::milliseconds(0), [this](RunLoopTimer&) {
        armed_ = false;
        SaveSoon();
    });
}

void DeferredSave::SaveSoon() {
    if (armed_) {
        timer_->Invalidate();
        armed_ = false;
    }
    std::optional<Write> write = snapshot_();
    if (!write) {
        return;
    }
    {
        std::lock_guard lock(shared_->mutex);
        shared_->waiting = std::move(*write);
    }
    shared_->changed.notify_all();
    if (!worker_) {
        const OSStatus started = Task::Start(
            name_, kWorkerStackSize, [shared = shared_] { Shared::RunWrites(shared); }, worker_);
        if (started != noErr) {
            // No worker: this thread writes, as it did before there was one.
            std::optional<Write> unwritten;
            {
                std::lock_guard lock(shared_->mutex);
                unwritten.swap(shared_->waiting);
            }
            if (unwritten) {
                shared_->outcome((*unwritten)());
            }
        }
    }
}

void DeferredSave::WaitUntilWritten() {
    {
        std::unique_lock lock(shared_->mutex);
        shared_->changed.wait(lock, [&] { return !shared_->waiting && !shared_->writing; });
    }
    shared_->Tell();
}

void DeferredSave::SaveAndWait() {
    SaveSoon();
    WaitUntilWritten();
}

}  // namespace zl
