#pragma once

#include <functional>
#include <memory>

#include "platform/runtime/run_loop.h"

namespace zl::net {

// What a pull stream keeps of its client: the callback, and the loop source through which the
// stream reports errors and ends from its loop rather than from inside the client's own calls.
template <class Stream, class Event>
struct StreamClient {
    using Callback = std::function<void(Stream&, Event)>;

    Stream* owner = nullptr;
    Callback callback;
    std::shared_ptr<RunLoopSource> kick;

    // Runs the callback, which may replace or drop itself, or close the stream.
    void Emit(Event event) {
        if (owner && callback) {
            Callback call = callback;
            call(*owner, event);
        }
    }

    // `impl->OnKick()` runs on `loop` after each Kick, while `impl` lives.
    template <class Impl>
    void Attach(RunLoop& loop, const std::shared_ptr<Impl>& impl) {
        std::weak_ptr<Impl> weak = impl;
        kick = RunLoopSource::Create([weak] {
            if (const auto self = weak.lock()) {
                self->OnKick();
            }
        });
        loop.AddSource(kick);
    }

    void Kick() {
        if (kick) {
            kick->Signal();
        }
    }

    // No callback and no kick after this.
    void Detach() {
        if (kick) {
            kick->Invalidate();
            kick.reset();
        }
        callback = nullptr;
        owner = nullptr;
    }
};

}  // namespace zl::net
