#pragma once

// The one registry of command status: whether a command is enabled, checked, and the title its
// menu item shows. The menu bar and the toolbars show what it holds for their commands; handlers
// of {'cmds', update status} set it when the focus changes and before a menu opens.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/four_char_code.h"

namespace zl::gui {

struct CommandState {
    std::optional<bool> enabled;
    std::optional<bool> checked;
    std::optional<std::string> title;
};

class CommandStatus {
  public:
    static CommandStatus& Instance();

    void SetEnabled(FourCharCode command, bool enabled);
    void SetChecked(FourCharCode command, bool checked);
    void SetTitle(FourCharCode command, std::string title);
    // What was set for the command; empty fields were never set.
    CommandState State(FourCharCode command) const;
    // Forgets every command (tests, and a fresh menu bar that starts from its nib).
    void Clear();

    // A view (the menu bar, a toolbar) hears each change while the returned token lives.
    using View = std::function<void(FourCharCode command, const CommandState& state)>;
    std::shared_ptr<void> Watch(View view);

  private:
    void Changed(FourCharCode command);

    std::map<FourCharCode, CommandState> states_;
    std::map<int, View> views_;
    int nextView_ = 0;
};

}  // namespace zl::gui
