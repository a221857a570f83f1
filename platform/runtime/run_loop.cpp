/*
 * Runs a thread's event loop on epoll: a round waits, then serves ready descriptors, due timers
 * and signalled sources, in that order. RunLoop is the owner's side; timers, watches and sources
 * reach the shared RunLoopCore through weak pointers and so may outlive the loop. The core's mutex
 * guards its lists and is released before a callback runs, so callbacks can call back into the
 * loop. Arming a timer, signalling a source or asking for a stop writes to an eventfd, which makes
 * a sleeping round return and work out its wait afresh.
 */
#include "platform/runtime/run_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/runtime/run_loop_core.h"

namespace zl {

bool IsMainThread() {
    // On Linux the initial thread's id equals the process id, so nothing has to be recorded at
    // start-up.
    return ::gettid() == ::getpid();
}

// ---- core

RunLoopCore::RunLoopCore(std::shared_ptr<Clock> loopClock) : clock(std::move(loopClock)) {
    epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = wakeFd;
    ::epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &event);
}

RunLoopCore::~RunLoopCore() {
    ::close(wakeFd);
    ::close(epollFd);
}

void RunLoopCore::Wake() {
    const std::uint64_t one = 1;
    // The eventfd adds writes up, so several wakes before a round cost one event. A write is
    // refused only when the counter is full, and then the descriptor is readable anyway.
    [[maybe_unused]] const auto written = ::write(wakeFd, &one, sizeof one);
}

// Needs a core already owned by a shared_ptr, as weak_from_this is empty inside the core's
// constructor; RunLoop therefore calls this after make_shared. The weak capture keeps the clock
// from holding the core alive.
void RunLoopCore::WatchClock() {
    std::weak_ptr<RunLoopCore> weak = weak_from_this();
    clockListener = clock->OnJump([weak] {
        if (auto core = weak.lock()) {
            core->Wake();
        }
    });
}

// Brings epoll in line with the union of what the live watches on fd want; the caller holds the
// mutex. With one watch reading (1) and one writing (2), wanted is 3; when the writer goes, wanted
// is 1 and epoll gets a MOD. A union of 0 takes the descriptor out.
void RunLoopCore::UpdateFdRegistration(int fd) {
    auto& list = watches[fd];
    std::erase_if(list, [](const auto& weak) { return weak.expired(); });
    std::uint32_t wanted = 0;
    for (const auto& weak : list) {
        if (auto watch = weak.lock(); watch && !watch->removed_) {
            wanted |= watch->events_;
        }
    }
    if (list.empty()) {
        watches.erase(fd);
    }
    const auto found = registeredEvents.find(fd);
    const std::uint32_t current = found == registeredEvents.end() ? 0 : found->second;
    if (wanted == current) {
        return;
    }
    epoll_event event{};
    event.events = ((wanted & kFdRead) ? EPOLLIN : 0u) | ((wanted & kFdWrite) ? EPOLLOUT : 0u);
    event.data.fd = fd;
    if (wanted == 0) {
        ::epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, nullptr);  // fails harmlessly once fd is closed
        registeredEvents.erase(fd);
    } else if (::epoll_ctl(epollFd, current == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &event) ==
               0) {
        // Recorded only when epoll accepted the change; AddFdWatch looks here to learn whether the
        // descriptor can be watched.
        registeredEvents[fd] = wanted;
    }
}

std::optional<Duration> RunLoopCore::TimeUntilNextTimer() {
    std::optional<Clock::TimePoint> next;
    {
        std::lock_guard lock(mutex);
        std::erase_if(timers, [](const auto& weak) { return weak.expired(); });
        for (const auto& weak : timers) {
            auto timer = weak.lock();
            // A firing timer is left out: in a loop nested in its callback it would not be called,
            // yet if overdue it would make each wait zero and the loop spin.
            if (timer && timer->valid_ && !timer->firing_ && timer->nextFire_ &&
                (!next || *timer->nextFire_ < *next)) {
                next = timer->nextFire_;
            }
        }
    }
    if (!next) {
        return std::nullopt;
    }
    const Clock::TimePoint now = clock->Now();
    if (*next <= now) {
        return Duration::zero();
    }
    if (!clock->RunsByItself()) {
        return std::nullopt;  // only an advance of the clock brings it closer
    }
    return std::chrono::duration_cast<Duration>(*next - now);
}

void RunLoopCore::DispatchRound(int timeoutMs) {
    epoll_event events[32];
    // Descriptors beyond 32 stay ready and are reported by a later round. On failure, such as a
    // signal interrupting the wait, count is -1 and the round goes on with timers and sources.
    const int count = ::epoll_wait(epollFd, events, 32, timeoutMs);
    for (int i = 0; i < count; ++i) {
        const int fd = events[i].data.fd;
        if (fd == wakeFd) {
            // One read takes the whole count and resets it to zero, however many wakes were
            // written.
            std::uint64_t drained;
            [[maybe_unused]] const auto got = ::read(wakeFd, &drained, sizeof drained);
            continue;
        }
        std::uint32_t ready = 0;
        // epoll reports hang-ups and errors even when not asked for. They count as ready for
        // reading and writing, so the callback makes its call and meets the error there.
        if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP)) {
            ready |= kFdRead;
        }
        if (events[i].events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) {
            ready |= kFdWrite;
        }
        DispatchFd(fd, ready);
    }
    DispatchTimers();
    DispatchSources();
}

void RunLoopCore::DispatchFd(int fd, std::uint32_t ready) {
    // These shared pointers keep each watch alive through its callback, even if the callback drops
    // the last handle.
    std::vector<std::shared_ptr<FdWatch>> due;
    {
        std::lock_guard lock(mutex);
        auto found = watches.find(fd);
        if (found == watches.end()) {
            return;
        }
        for (const auto& weak : found->second) {
            if (auto watch = weak.lock()) {
                due.push_back(std::move(watch));
            }
        }
    }
    for (const auto& watch : due) {
        std::uint32_t wanted;
        {
            std::lock_guard lock(mutex);
            // Read again for each watch, since an earlier callback in this list may have paused or
            // removed it.
            wanted = watch->events_ & ready;
            // A watch whose callback runs a nested loop is not called again inside it.
            if (watch->removed_ || watch->inCallback_ || wanted == 0) {
                continue;
            }
            watch->inCallback_ = true;
        }
        watch->callback_(*watch, wanted);
        std::lock_guard lock(mutex);
        watch->inCallback_ = false;
    }
}

void RunLoopCore::DispatchTimers() {
    // Taken once for the whole pass, and the due list is built once, so a timer that arms itself
    // again with no delay waits for the next round and cannot starve the sources.
    const Clock::TimePoint now = clock->Now();
    std::vector<std::shared_ptr<RunLoopTimer>> due;
    {
        std::lock_guard lock(mutex);
        for (const auto& weak : timers) {
            auto timer = weak.lock();
            if (timer && timer->valid_ && !timer->firing_ && timer->nextFire_ &&
                *timer->nextFire_ <= now) {
                due.push_back(std::move(timer));
            }
        }
    }
    std::sort(due.begin(), due.end(),
              [](const auto& a, const auto& b) { return *a->nextFire_ < *b->nextFire_; });
    for (const auto& timer : due) {
        {
            std::lock_guard lock(mutex);
            // Checked again because a callback earlier in the list may have invalidated or rearmed
            // this timer, or run a nested loop that already fired it.
            if (!timer->valid_ || timer->firing_ || !timer->nextFire_ || *timer->nextFire_ > now) {
                continue;
            }
            const Duration interval = timer->interval_;
            if (interval > Duration::zero()) {
                // Missed periods are skipped: one call, then back on the timer's own beat.
                const auto fired = *timer->nextFire_;
                // Due at 100 with interval 10 and now at 135: 35 / 10 gives 3 whole periods, plus
                // 1 is 4, so the next call is at 140.
                timer->nextFire_ = fired + interval * ((now - fired) / interval + 1);
            } else {
                // Disarmed before the callback, so a new date that the callback sets is kept.
                timer->nextFire_.reset();
            }
            timer->firing_ = true;
        }
        timer->callback_(*timer);
        std::lock_guard lock(mutex);
        timer->firing_ = false;
    }
}

void RunLoopCore::DispatchSources() {
    std::vector<std::shared_ptr<RunLoopSource>> live;
    {
        std::lock_guard lock(mutex);
        std::erase_if(sources, [](const auto& weak) { return weak.expired(); });
        for (const auto& weak : sources) {
            if (auto source = weak.lock()) {
                live.push_back(std::move(source));
            }
        }
    }
    for (const auto& source : live) {
        {
            std::lock_guard lock(source->mutex_);
            // A source moved to another loop may still be in this list; comparing its core with
            // this one keeps it from running on the wrong thread.
            if (!source->valid_ || !source->signalled_ || source->core_.lock().get() != this) {
                continue;
            }
            // Cleared before the call, so a signal that arrives during perform_ leads to another
            // call. It also means a source listed twice runs once per signal.
            source->signalled_ = false;
        }
        source->perform_();
    }
}

// ---- timers

RunLoopTimer::RunLoopTimer(std::weak_ptr<RunLoopCore> core, Duration interval, Callback callback)
    : core_(std::move(core)), interval_(interval), callback_(std::move(callback)) {}

RunLoopTimer::~RunLoopTimer() = default;

void RunLoopTimer::SetNextFireIn(Duration delay) {
    if (auto core = core_.lock()) {
        SetNextFireDate(core->clock->Now() + delay);
    }
}

void RunLoopTimer::SetNextFireDate(Clock::TimePoint when) {
    auto core = core_.lock();
    if (!core) {
        return;
    }
    {
        std::lock_guard lock(core->mutex);
        if (!valid_) {
            return;
        }
        nextFire_ = when;
    }
    // The loop may be asleep until a later timer, so it has to work out its wait again. A date in
    // the past fires in the next round.
    core->Wake();
}

void RunLoopTimer::Invalidate() {
    auto core = core_.lock();
    if (!core) {
        valid_ = false;
        return;
    }
    std::lock_guard lock(core->mutex);
    valid_ = false;
    // No wake is needed: a loop sleeping towards this date at worst wakes once and finds nothing
    // due.
    nextFire_.reset();
}

// Also false once the loop is gone, whatever valid_ says, as the timer can no longer fire.
bool RunLoopTimer::IsValid() const {
    auto core = core_.lock();
    if (!core) {
        return false;
    }
    std::lock_guard lock(core->mutex);
    return valid_;
}

// ---- fd watches

FdWatch::FdWatch(std::weak_ptr<RunLoopCore> core, int fd, std::uint32_t events, Callback callback)
    : core_(std::move(core)), fd_(fd), callback_(std::move(callback)), events_(events) {}

// The core's weak pointer to this watch has already expired here, so the update drops it and
// recounts what the others want. It takes the core's mutex, so the last handle must not be
// released while that is held.
FdWatch::~FdWatch() {
    if (auto core = core_.lock()) {
        std::lock_guard lock(core->mutex);
        core->UpdateFdRegistration(fd_);
    }
}

void FdWatch::SetEvents(std::uint32_t events) {
    if (auto core = core_.lock()) {
        std::lock_guard lock(core->mutex);
        // Removal is final: new events do not bring a removed watch back.
        if (!removed_) {
            events_ = events;
            core->UpdateFdRegistration(fd_);
        }
    }
}

void FdWatch::Remove() {
    if (auto core = core_.lock()) {
        std::lock_guard lock(core->mutex);
        removed_ = true;
        core->UpdateFdRegistration(fd_);
    }
}

// ---- sources

RunLoopSource::RunLoopSource(Perform perform) : perform_(std::move(perform)) {}
RunLoopSource::~RunLoopSource() = default;

std::shared_ptr<RunLoopSource> RunLoopSource::Create(Perform perform) {
    return std::shared_ptr<RunLoopSource>(new RunLoopSource(std::move(perform)));
}

void RunLoopSource::Signal() {
    std::shared_ptr<RunLoopCore> core;
    {
        std::lock_guard lock(mutex_);
        if (!valid_) {
            return;
        }
        // Kept even when the source is on no loop yet; AddSource finds it and wakes the loop then.
        signalled_ = true;
        core = core_.lock();
    }
    if (core) {
        core->Wake();
    }
}

// Does not wait for a perform callback that is already running on the loop's thread; that call
// still finishes.
void RunLoopSource::Invalidate() {
    std::lock_guard lock(mutex_);
    valid_ = false;
    core_.reset();
}

bool RunLoopSource::IsValid() const {
    std::lock_guard lock(mutex_);
    return valid_;
}

// ---- the loop

namespace {
std::unique_ptr<MainLoopBackend>& InstalledBackend() {
    static std::unique_ptr<MainLoopBackend> backend;
    return backend;
}

// Converts a wait for epoll_wait, where -1 means no limit. Fractions round up: 1.2 ms becomes 2,
// since rounding down would wake the loop before the timer is due and make it spin with zero waits
// until then.
int TimeoutMs(std::optional<Duration> wait) {
    if (!wait) {
        return -1;
    }
    if (*wait <= Duration::zero()) {
        return 0;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*wait).count();
    return static_cast<int>(std::min<long long>(ms, INT_MAX));
}
}  // namespace

RunLoop::RunLoop(std::shared_ptr<Clock> clock)
    : core_(std::make_shared<RunLoopCore>(clock ? std::move(clock) : RealClock())) {
    core_->WatchClock();
}

RunLoop::~RunLoop() = default;

RunLoop& RunLoop::Main() {
    // Never destroyed: a worker that outlives main() (a save finishing) may still post to it.
    static RunLoop* const loop = new RunLoop;
    return *loop;
}

RunLoop& RunLoop::Current() {
    if (IsMainThread()) {
        return Main();
    }
    thread_local std::unique_ptr<RunLoop> loop = std::make_unique<RunLoop>();
    return *loop;
}

// Dates already armed are not converted; they are compared with the new clock as they stand. The
// wake makes a sleeping round measure its wait by that clock.
void RunLoop::SetClock(std::shared_ptr<Clock> clock) {
    core_->clock = clock ? std::move(clock) : RealClock();
    core_->WatchClock();
    core_->Wake();
}

const std::shared_ptr<Clock>& RunLoop::GetClock() const {
    return core_->clock;
}

std::shared_ptr<RunLoopTimer> RunLoop::AddTimer(Duration firstFire, Duration interval,
                                                RunLoopTimer::Callback callback) {
    // A negative interval is raised to zero and so makes a one-shot timer.
    std::shared_ptr<RunLoopTimer> timer(
        new RunLoopTimer(core_, std::max(interval, Duration::zero()), std::move(callback)));
    // Set without the mutex, as no other thread can see the timer before it is added to the list.
    timer->nextFire_ = core_->clock->Now() + firstFire;
    {
        std::lock_guard lock(core_->mutex);
        core_->timers.push_back(timer);
    }
    core_->Wake();
    return timer;
}

std::shared_ptr<FdWatch> RunLoop::AddFdWatch(int fd, std::uint32_t events,
                                             FdWatch::Callback callback) {
    // Declared before the lock guard so that on the failing path the mutex is released first; the
    // watch's destructor takes it again.
    std::shared_ptr<FdWatch> watch(new FdWatch(core_, fd, events, std::move(callback)));
    std::lock_guard lock(core_->mutex);
    core_->watches[fd].push_back(watch);
    core_->UpdateFdRegistration(fd);
    // epoll refuses some descriptors, regular files among them. A watch added with no events is
    // not registered yet, so it passes this test and a later SetEvents may still be refused.
    if (events != 0 && !core_->registeredEvents.contains(fd)) {
        watch->removed_ = true;
        core_->UpdateFdRegistration(fd);
        return nullptr;
    }
    return watch;
}

void RunLoop::AddSource(const std::shared_ptr<RunLoopSource>& source) {
    bool signalled;
    {
        // The source's mutex and the core's are taken one after the other, never nested, so no
        // lock order between them has to be kept.
        std::lock_guard lock(source->mutex_);
        source->core_ = core_;
        // Adding an invalidated source makes it usable again.
        source->valid_ = true;
        signalled = source->signalled_;
    }
    {
        std::lock_guard lock(core_->mutex);
        core_->sources.push_back(source);
    }
    if (signalled) {
        core_->Wake();
    }
}

void RunLoop::Run() {
    while (!TakeStopRequest()) {
        RunOnce(std::nullopt);
    }
}

bool RunLoop::RunFor(Duration duration) {
    const auto deadline = RealDeadlineAfter(duration);
    for (;;) {
        // Tested before the deadline, so a pending stop wins even for a duration of 0, which
        // otherwise returns true without a round.
        if (TakeStopRequest()) {
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return true;
        }
        RunOnce(deadline - now);
    }
}

bool RunLoop::RunUntil(const std::function<bool()>& done, Duration timeout) {
    const auto deadline = RealDeadlineAfter(timeout);
    for (;;) {
        // Comes first, so a condition that already holds gives true even with a timeout of 0, and
        // a pending stop is then left for the next run.
        if (done()) {
            return true;
        }
        if (TakeStopRequest()) {
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        RunOnce(deadline - now);
    }
}

void RunLoop::RunOnce(std::optional<Duration> maxWait) {
    if (core_->backend) {
        core_->backend->WaitAndDispatch(*this, maxWait);
        return;
    }
    std::optional<Duration> wait = TimeUntilNextTimer();
    // The shorter limit wins: with a timer due in 50 ms and maxWait 20 ms, the round waits 20. If
    // neither is set, only an event or a wake ends the wait.
    if (maxWait && (!wait || *maxWait < *wait)) {
        wait = maxWait;
    }
    core_->DispatchRound(TimeoutMs(wait));
}

void RunLoop::Stop() {
    // Set before the wake, so the woken loop is sure to find it.
    core_->stopRequested = true;
    core_->Wake();
}

bool RunLoop::TakeStopRequest() {
    // Reads and clears in one step, so one request ends one run; several requests made before this
    // test count as one.
    return core_->stopRequested.exchange(false);
}

void RunLoop::WakeUp() {
    core_->Wake();
}

int RunLoop::WaitFd() const {
    return core_->epollFd;
}

std::optional<Duration> RunLoop::TimeUntilNextTimer() const {
    return core_->TimeUntilNextTimer();
}

void RunLoop::DispatchPending() {
    // Goes straight to the core: RunOnce would hand the call to the backend, which is the one
    // calling here.
    core_->DispatchRound(0);
}

// The old backend is detached before the new one is attached, so the two never service the loop
// together. The core has only a plain pointer to it; InstalledBackend owns the current one, and
// the caller receives the previous one.
std::unique_ptr<MainLoopBackend> SetMainLoopBackend(std::unique_ptr<MainLoopBackend> backend) {
    RunLoop& loop = RunLoop::Main();
    std::unique_ptr<MainLoopBackend> previous = std::move(InstalledBackend());
    if (previous) {
        previous->Detach(loop);
        loop.core_->backend = nullptr;
    }
    InstalledBackend() = std::move(backend);
    if (InstalledBackend()) {
        // Set before Attach, so a round run from inside Attach already goes through the new
        // backend.
        loop.core_->backend = InstalledBackend().get();
        InstalledBackend()->Attach(loop);
    }
    return previous;
}

}  // namespace zl
