/*
 * Runs functions on their own POSIX threads, either joinable through a Task object or detached.
 * Both ways of starting go through Launch, which puts the name and body in a heap block and hands
 * that to RunTaskBody on the new thread. The `joinable_` flag is set only after a successful
 * launch and cleared by Join, so a thread is joined at most once, by an explicit call or by the
 * destructor.
 */
#include "platform/runtime/task.h"

#include <unistd.h>
#include <cerrno>

namespace zl {
namespace {

struct TaskStart {
    std::string name;
    std::function<void()> body;
};

void* RunTaskBody(void* arg) {
    std::unique_ptr<TaskStart> start(static_cast<TaskStart*>(arg));
    // Thread names hold 15 bytes and the terminator.
    pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
    start->body();
    return nullptr;
}

std::size_t StackSizeFor(std::size_t asked) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t size = std::max(asked, Task::kMinimumStackSize);
    // Rounds up to whole pages: with 4096-byte pages, 300000 becomes 74 pages, or 303104 bytes.
    return (size + page - 1) / page * page;
}

}  // namespace

Task::~Task() {
    Join();
}

OSStatus Task::Launch(std::string name, std::size_t stackSize, std::function<void()> body,
                      pthread_t& thread) {
    if (!body) {
        return paramErr;
    }
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        return kMPInsufficientResourcesErr;
    }
    int err = pthread_attr_setstacksize(&attr, StackSizeFor(stackSize));
    auto start = std::make_unique<TaskStart>(TaskStart{std::move(name), std::move(body)});
    if (err == 0) {
        // The pthread calls return the error instead of setting errno. On failure `start` still
        // owns the block and frees it.
        err = pthread_create(&thread, &attr, RunTaskBody, start.get());
    }
    pthread_attr_destroy(&attr);
    if (err != 0) {
        return err == EAGAIN ? kMPInsufficientResourcesErr : OSStatusFromErrno(err);
    }
    start.release();  // the thread owns it now
    return noErr;
}

OSStatus Task::Start(std::string name, std::size_t stackSize, std::function<void()> body,
                     std::unique_ptr<Task>& out) {
    std::unique_ptr<Task> task(new Task());
    task->name_ = name;
    const OSStatus status = Launch(std::move(name), stackSize, std::move(body), task->thread_);
    if (status != noErr) {
        return status;
    }
    task->joinable_ = true;
    // A task already held by `out` is destroyed here, which waits for that task's body to return.
    out = std::move(task);
    return noErr;
}

OSStatus Task::StartDetached(std::string name, std::size_t stackSize, std::function<void()> body) {
    pthread_t thread;
    const OSStatus status = Launch(std::move(name), stackSize, std::move(body), thread);
    if (status == noErr) {
        pthread_detach(thread);
    }
    return status;
}

OSStatus Task::Join() {
    if (!joinable_) {
        return noErr;
    }
    if (pthread_equal(thread_, pthread_self())) {
        return paramErr;
    }
    pthread_join(thread_, nullptr);
    joinable_ = false;
    return noErr;
}

}  // namespace zl
