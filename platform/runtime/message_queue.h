#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/runtime/clock.h"
#include "platform/runtime/result_codes.h"

namespace zl {

// Three pointer-sized words, as tasks send them to each other.
struct QueueMessage {
    std::intptr_t p1 = 0;
    std::intptr_t p2 = 0;
    std::intptr_t p3 = 0;
};

// A first-in first-out queue of messages between tasks. Held by std::shared_ptr: a waiter keeps
// the queue alive, so deleting it only wakes the waiter, it never frees memory under it.
class MessageQueue : public std::enable_shared_from_this<MessageQueue> {
  public:
    static std::shared_ptr<MessageQueue> Create();
    ~MessageQueue();

    // A message may name a queue (a reply queue) by this number; Lookup turns it back into the
    // queue while the queue exists, so a stale number reaches nothing.
    std::intptr_t Id() const { return id_; }
    static std::shared_ptr<MessageQueue> Lookup(std::intptr_t id);

    // From any thread. kMPDeletedErr once the queue was deleted.
    OSStatus Notify(std::intptr_t p1, std::intptr_t p2, std::intptr_t p3);
    // Waits without a time limit.
    OSStatus Wait(QueueMessage& out);
    // Waits at most `timeout` (0 only takes what is there): kMPTimeoutErr when nothing came.
    OSStatus Wait(QueueMessage& out, Duration timeout);
    // Wakes every waiter with kMPDeletedErr and refuses every later wait and notify.
    void Delete();

  private:
    MessageQueue();
    OSStatus WaitUntil(QueueMessage& out, const std::chrono::steady_clock::time_point* deadline);

    const std::intptr_t id_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<QueueMessage> messages_;
    bool deleted_ = false;
};

}  // namespace zl
