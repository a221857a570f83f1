/*
 * Keeps a mutex-guarded list of registrations and hands each post to those whose name and object
 * match. Post calls Deliver directly on the main thread and queues it there from any other.
 * Deliver collects the matches under the lock but calls them without it, so a callback may add or
 * remove observers or post again.
 */
#include "platform/runtime/notification_center.h"

#include "platform/runtime/main_thread.h"

namespace zl {

struct LocalNotificationCenter::Registration {
    const void* observer;
    std::string name;
    const void* object;
    Callback callback;
    bool removed = false;  // guarded by the centre's mutex
};

LocalNotificationCenter& LocalNotificationCenter::Default() {
    // Never destroyed: services that outlive main unregister from it during static destruction.
    static LocalNotificationCenter* const center = new LocalNotificationCenter;
    return *center;
}

void LocalNotificationCenter::AddObserver(const void* observer, std::string name, Callback callback,
                                          const void* object) {
    auto registration = std::make_shared<Registration>(
        Registration{observer, std::move(name), object, std::move(callback)});
    std::lock_guard lock(mutex_);
    registrations_.push_back(std::move(registration));
}

void LocalNotificationCenter::RemoveObserver(const void* observer, const std::string& name) {
    std::lock_guard lock(mutex_);
    std::erase_if(registrations_, [&](const std::shared_ptr<Registration>& registration) {
        const bool match =
            registration->observer == observer && (name.empty() || registration->name == name);
        if (match) {
            // A delivery in progress may hold this registration in its own list; erasing it here
            // would not stop that call, the flag does.
            registration->removed = true;
        }
        return match;
    });
}

void LocalNotificationCenter::Post(std::string name, const void* object, std::any info) {
    LocalNotification note{std::move(name), object, std::move(info)};
    if (IsMainThread()) {
        Deliver(note);
    } else {
        // The note is captured by copy, since the local one is gone by the time the main thread
        // runs this.
        PostToMainThread([this, note] { Deliver(note); });
    }
}

void LocalNotificationCenter::Deliver(const LocalNotification& note) {
    std::vector<std::shared_ptr<Registration>> matching;
    {
        std::lock_guard lock(mutex_);
        for (const auto& registration : registrations_) {
            // An observer without an object hears every post of the name; a post without an object
            // reaches only such observers.
            if (registration->name == note.name &&
                (!registration->object || registration->object == note.object)) {
                matching.push_back(registration);
            }
        }
    }
    for (const auto& registration : matching) {
        {
            // An observer removed by an earlier one in this delivery is not called.
            std::lock_guard lock(mutex_);
            if (registration->removed) {
                continue;
            }
        }
        registration->callback(note);
    }
}

}  // namespace zl
