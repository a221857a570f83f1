#pragma once

#include <functional>
#include <memory>

namespace zl {

class RunLoop;

// Calls run in order on a later round of one loop, outside the daemon library's own callbacks,
// so a call may destroy the object that posted it. Calls still queued when this ends never run.
class DeferredCalls {
  public:
    explicit DeferredCalls(RunLoop& loop);
    ~DeferredCalls();
    DeferredCalls(const DeferredCalls&) = delete;
    DeferredCalls& operator=(const DeferredCalls&) = delete;

    void Post(std::function<void()> call);

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace zl
