#pragma once

#include <avahi-common/watch.h>

#include <memory>

namespace zl {

class RunLoop;

// Avahi's poll interface served by one of our run loops, so the daemon's messages are handled
// on that loop's thread like every other source there.
class AvahiRunLoopPoll {
  public:
    explicit AvahiRunLoopPoll(RunLoop& loop);
    AvahiRunLoopPoll(const AvahiRunLoopPoll&) = delete;
    AvahiRunLoopPoll& operator=(const AvahiRunLoopPoll&) = delete;

    const AvahiPoll* Api() const { return &api_; }
    RunLoop& Loop() const { return loop_; }

  private:
    RunLoop& loop_;
    AvahiPoll api_{};
};

}  // namespace zl
