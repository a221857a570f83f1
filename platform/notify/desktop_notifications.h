#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zl {

// Desktop notifications (the freedesktop notification service through libnotify), standing in for
// a notification framework the application registers its notice names with. A name must be
// registered before a notice of that name is posted; the name travels as the notice's category.
//
// No notification server, or no session bus at all, changes nothing else: posting reports false
// and the caller goes on.
class DesktopNotifications {
  public:
    // Registers the application and the names of its notices, in order. Returns whether a
    // notification server answered; registration is kept either way, so a server that starts
    // later still shows the notices.
    bool Register(std::string_view applicationName, const std::vector<std::string>& names);

    const std::vector<std::string>& RegisteredNames() const { return names_; }
    const std::string& ApplicationName() const { return applicationName_; }

    // Shows one notice; the description is plain text, escaped for a server that reads markup
    // in it. Returns false with `error` set when the name is not registered or the
    // server could not be reached.
    bool Post(std::string_view name, std::string_view title, std::string_view description,
              std::string* error = nullptr);

  private:
    std::string applicationName_;
    std::vector<std::string> names_;
};

}  // namespace zl
