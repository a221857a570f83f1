#pragma once

#include <any>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zl {

struct LocalNotification {
    std::string name;
    const void* object = nullptr;  // compared only, never dereferenced here
    std::any info;                 // what the poster says about the change; may be empty
};

// The application's local notifications. Observers always run on the main thread: a post on
// the main thread reaches them at once, a post on a worker travels through the main queue.
class LocalNotificationCenter {
  public:
    using Callback = std::function<void(const LocalNotification&)>;

    static LocalNotificationCenter& Default();

    // `observer` identifies the registration for removal; `object` nullptr observes any object.
    void AddObserver(const void* observer, std::string name, Callback callback,
                     const void* object = nullptr);
    // Removes the observer's registrations for `name`, or all of them when `name` is empty.
    void RemoveObserver(const void* observer, const std::string& name = {});
    void Post(std::string name, const void* object = nullptr, std::any info = {});

  private:
    struct Registration;
    void Deliver(const LocalNotification& note);

    std::mutex mutex_;
    std::vector<std::shared_ptr<Registration>> registrations_;
};

}  // namespace zl
