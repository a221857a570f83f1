#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/appleevents/apple_event.h"

namespace zl {

// An event written on a command line: CLASS ID [KEY=TYPE:VALUE ...]. CLASS, ID and KEY are
// four-character codes; TYPE is text, bool (true/false or 1/0), magn, long, shor, comp, file
// (a path) or null (no value). A KEY given more than once makes a list of its items, in order.
struct ParsedEventArguments {
    std::optional<AppleEvent> event;
    std::string error;  // one line, when the arguments are refused
};
ParsedEventArguments ParseEventArguments(const std::vector<std::string>& arguments);

// The reply's direct parameter as lines: one per list item, numbers in decimal, booleans
// true/false, a file its path; nothing for 'null' or no direct parameter.
std::vector<std::string> DirectParameterLines(const AppleEvent& reply);

}  // namespace zl
