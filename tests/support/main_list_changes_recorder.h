#pragma once

// The main-list changes the tables post while a recorder lives, for tests that stand in for the
// main list.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "core/main_list_changes.h"
#include "platform/runtime/notification_center.h"

namespace zl::test {

class MainListChangesRecorder {
  public:
    // `onChange`, when given, sees each change as it arrives: for stand-ins that keep rows or
    // read them while the change is news.
    explicit MainListChangesRecorder(std::function<void(const MainListChange&)> onChange = {})
        : onChange_(std::move(onChange)) {
        LocalNotificationCenter::Default().AddObserver(
            this, kMainListChangedNotification, [this](const LocalNotification& note) {
                if (const MainListChange* change = MainListChangeOf(note)) {
                    changes.push_back(*change);
                    if (onChange_) {
                        onChange_(*change);
                    }
                }
            });
    }
    ~MainListChangesRecorder() { LocalNotificationCenter::Default().RemoveObserver(this); }
    MainListChangesRecorder(const MainListChangesRecorder&) = delete;
    MainListChangesRecorder& operator=(const MainListChangesRecorder&) = delete;

    // Every row of the changes of kind `what`, in order.
    std::vector<std::uintptr_t> Rows(MainListChange::What what) const {
        std::vector<std::uintptr_t> rows;
        for (const MainListChange& change : changes) {
            if (change.what == what) {
                rows.insert(rows.end(), change.rows.begin(), change.rows.end());
            }
        }
        return rows;
    }
    int Count(MainListChange::What what) const {
        return static_cast<int>(
            std::count_if(changes.begin(), changes.end(),
                          [&](const auto& change) { return change.what == what; }));
    }

    std::vector<MainListChange> changes;

  private:
    std::function<void(const MainListChange&)> onChange_;
};

}  // namespace zl::test
