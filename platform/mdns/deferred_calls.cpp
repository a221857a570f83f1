/*
 * Queues calls and runs them from a single loop timer, which the first Post makes and later ones
 * arm again.
 */
#include "platform/mdns/deferred_calls.h"

#include <deque>

#include "platform/runtime/run_loop.h"

namespace zl {

struct DeferredCalls::State {
    RunLoop* loop = nullptr;
    std::deque<std::function<void()>> calls;
    std::shared_ptr<RunLoopTimer> timer;
    bool alive = true;
};

DeferredCalls::DeferredCalls(RunLoop& loop) : state_(std::make_shared<State>()) {
    state_->loop = &loop;
}

DeferredCalls::~DeferredCalls() {
    state_->alive = false;
    state_->calls.clear();
    if (state_->timer) {
        state_->timer->Invalidate();
    }
}

void DeferredCalls::Post(std::function<void()> call) {
    state_->calls.push_back(std::move(call));
    if (state_->timer) {
        state_->timer->SetNextFireIn(Duration::zero());
        return;
    }
    // The state owns the timer, so a strong capture in the timer's callback would form a cycle.
    std::weak_ptr<State> weak = state_;
    state_->timer =
        state_->loop->AddTimer(Duration::zero(), Duration::zero(), [weak](RunLoopTimer&) {
            const auto state = weak.lock();
            while (state && state->alive && !state->calls.empty()) {
                // Moved out before it runs, because a call that destroys the DeferredCalls clears
                // the queue. The locked state outlives that, and alive then ends the loop. Calls
                // posted meanwhile run in this same pass.
                auto call = std::move(state->calls.front());
                state->calls.pop_front();
                call();
            }
        });
}

}  // namespace zl
