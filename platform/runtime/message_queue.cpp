/*
 * Passes three-word messages between threads through a deque guarded by a mutex, with a condition
 * variable for the waiters. Both Wait forms end in WaitUntil; Notify wakes one waiter and Delete
 * wakes them all. A process-wide registry, under its own mutex, maps each queue's number to a weak
 * reference, so a number travelling in a message does not keep its queue alive.
 */
#include "platform/runtime/message_queue.h"

#include <atomic>
#include <map>

namespace zl {
namespace {

std::mutex gRegistryMutex;
// Never destroyed: queues held by globals (the download limiter's) are released after static
// destruction has begun.
std::map<std::intptr_t, std::weak_ptr<MessageQueue>>& Registry() {
    static auto* registry = new std::map<std::intptr_t, std::weak_ptr<MessageQueue>>;
    return *registry;
}

std::intptr_t NextQueueId() {
    static std::atomic<std::intptr_t> next{1};
    return next++;
}

}  // namespace

MessageQueue::MessageQueue() : id_(NextQueueId()) {}

MessageQueue::~MessageQueue() {
    std::lock_guard lock(gRegistryMutex);
    Registry().erase(id_);
}

std::shared_ptr<MessageQueue> MessageQueue::Create() {
    std::shared_ptr<MessageQueue> queue(new MessageQueue());
    std::lock_guard lock(gRegistryMutex);
    Registry()[queue->id_] = queue;
    return queue;
}

std::shared_ptr<MessageQueue> MessageQueue::Lookup(std::intptr_t id) {
    std::lock_guard lock(gRegistryMutex);
    auto found = Registry().find(id);
    // lock() gives null for a queue whose last owner is gone but whose destructor has not yet
    // erased the entry.
    return found == Registry().end() ? nullptr : found->second.lock();
}

OSStatus MessageQueue::Notify(std::intptr_t p1, std::intptr_t p2, std::intptr_t p3) {
    {
        std::lock_guard lock(mutex_);
        if (deleted_) {
            return kMPDeletedErr;
        }
        messages_.push_back({p1, p2, p3});
    }
    // Signalled after unlocking, so the woken waiter does not run straight into a held mutex.
    arrived_.notify_one();
    return noErr;
}

OSStatus MessageQueue::Wait(QueueMessage& out) {
    return WaitUntil(out, nullptr);
}

OSStatus MessageQueue::Wait(QueueMessage& out, Duration timeout) {
    const auto deadline = RealDeadlineAfter(timeout);
    return WaitUntil(out, &deadline);
}

OSStatus MessageQueue::WaitUntil(QueueMessage& out,
                                 const std::chrono::steady_clock::time_point* deadline) {
    std::unique_lock lock(mutex_);
    auto ready = [this] { return deleted_ || !messages_.empty(); };
    if (deadline) {
        // The predicate is tested even when the deadline has passed, so a timeout of 0 still takes
        // a queued message.
        if (!arrived_.wait_until(lock, *deadline, ready)) {
            return kMPTimeoutErr;
        }
    } else {
        arrived_.wait(lock, ready);
    }
    if (deleted_) {
        return kMPDeletedErr;
    }
    out = messages_.front();
    messages_.pop_front();
    return noErr;
}

void MessageQueue::Delete() {
    {
        std::lock_guard lock(mutex_);
        deleted_ = true;
        messages_.clear();
    }
    arrived_.notify_all();
}

}  // namespace zl
