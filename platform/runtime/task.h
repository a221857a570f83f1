#pragma once

#include <pthread.h>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/runtime/result_codes.h"

namespace zl {

// A preemptive task: a named thread with a stack of its own size.
class Task {
  public:
    // Stacks are never smaller than this, whatever a caller asks for.
    static constexpr std::size_t kMinimumStackSize = 256 * 1024;

    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    // Joins the thread when it was not joined yet.
    ~Task();

    // Starts a joinable task running `body`. The name is cut to the 15 bytes a thread name holds.
    static OSStatus Start(std::string name, std::size_t stackSize, std::function<void()> body,
                          std::unique_ptr<Task>& out);
    // Starts a task that nobody joins; it lives until `body` returns or the process ends.
    static OSStatus StartDetached(std::string name, std::size_t stackSize,
                                  std::function<void()> body);

    // Waits until the body has returned. Joining from the task itself is refused (paramErr).
    OSStatus Join();
    const std::string& Name() const { return name_; }

  private:
    Task() = default;
    static OSStatus Launch(std::string name, std::size_t stackSize, std::function<void()> body,
                           pthread_t& thread);

    std::string name_;
    pthread_t thread_{};
    bool joinable_ = false;
};

}  // namespace zl
