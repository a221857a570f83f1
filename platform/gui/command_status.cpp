/*
 * Keeps the last status set for each command and passes each change on to the watching views. A
 * setter changes one field, then Changed sends the whole state, even when the value is the same as
 * before. Setters belong on the main thread; Clear empties the states without telling the views.
 */
#include "platform/gui/command_status.h"

#include <vector>

#include "platform/gui/main_thread_check.h"

namespace zl::gui {

CommandStatus& CommandStatus::Instance() {
    static CommandStatus status;
    return status;
}

void CommandStatus::SetEnabled(FourCharCode command, bool enabled) {
    AssertMainThread();
    states_[command].enabled = enabled;
    Changed(command);
}

void CommandStatus::SetChecked(FourCharCode command, bool checked) {
    AssertMainThread();
    states_[command].checked = checked;
    Changed(command);
}

void CommandStatus::SetTitle(FourCharCode command, std::string title) {
    AssertMainThread();
    states_[command].title = std::move(title);
    Changed(command);
}

CommandState CommandStatus::State(FourCharCode command) const {
    // Looks the command up with find, since indexing the map would add an entry for a command
    // nobody has set.
    const auto found = states_.find(command);
    return found == states_.end() ? CommandState{} : found->second;
}

void CommandStatus::Clear() {
    states_.clear();
}

std::shared_ptr<void> CommandStatus::Watch(View view) {
    const int id = nextView_++;
    views_.emplace(id, std::move(view));
    // The token holds a null pointer and so tests as false, yet its deleter still runs when the
    // last copy goes. It captures this registry, which must outlive it.
    return std::shared_ptr<void>(nullptr, [this, id](void*) { views_.erase(id); });
}

void CommandStatus::Changed(FourCharCode command) {
    // Copies, so that a view that calls Clear or drops its token cannot pull the state or the list
    // from under the loops.
    const CommandState state = states_[command];
    // A view may stop watching while it hears the change.
    std::vector<View> views;
    for (const auto& [id, view] : views_) {
        views.push_back(view);
    }
    for (const auto& view : views) {
        view(command, state);
    }
}

}  // namespace zl::gui
