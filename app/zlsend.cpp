// zlsend: sends one Apple event to the running Zephlow 3 and prints the reply's direct
// parameter, standing in for the script editor.
//   zlsend [--launch] CLASS ID [KEY=TYPE:VALUE ...]
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/appleevents/event_arguments.h"
#include "platform/appleevents/transport.h"

namespace {

namespace fs = std::filesystem;

// The codes tell a script how far the event got: 1 when it was delivered but its reply carries an
// error, 2 when it did not get through or no program was found to launch, 64 when the arguments
// could not be used.
constexpr int kExitEventFailed = 1;
constexpr int kExitNotDelivered = 2;
constexpr int kExitUsage = 64;

int Usage(const std::string& problem) {
    std::fprintf(stderr, "zlsend: %s\n", problem.c_str());
    std::fprintf(stderr,
                 "usage: zlsend [--launch] CLASS ID [KEY=TYPE:VALUE ...]\n"
                 "  TYPE: text, bool, magn, long, shor, comp, file or null\n");
    return kExitUsage;
}

// zephlow3 next to this program, else the one on PATH.
fs::path ApplicationProgram() {
    std::error_code error;
    // The link names the real executable, so the neighbour is found even when zlsend was started
    // through a symbolic link. If it cannot be read, the search goes on with PATH.
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        const fs::path sibling = self.parent_path() / "zephlow3";
        if (::access(sibling.c_str(), X_OK) == 0) {
            return sibling;
        }
    }
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest = path;
        // "/usr/bin::/opt" is taken as "/usr/bin", an empty entry and "/opt". Without a colon,
        // substr takes all that is left and rest becomes empty, which ends the loop.
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            const fs::path candidate = fs::path(rest.substr(0, colon)) / "zephlow3";
            // An empty entry leaves the bare name "zephlow3", which has no parent path; it is
            // skipped, so that it does not pick up a program from the working directory.
            if (!candidate.parent_path().empty() && ::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
            rest = colon == std::string_view::npos ? "" : rest.substr(colon + 1);
        }
    }
    // An empty path tells main that nothing was found.
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    bool launch = false;
    // The option counts in first place only, and is removed so that the parser sees CLASS as its
    // first argument.
    if (!arguments.empty() && arguments.front() == "--launch") {
        launch = true;
        arguments.erase(arguments.begin());
    }
    const zl::ParsedEventArguments parsed = zl::ParseEventArguments(arguments);
    if (!parsed.event) {
        return Usage(parsed.error);
    }

    zl::AppleEvent reply;
    std::string error;
    zl::OSStatus status = zl::SendAppleEvent(*parsed.event, reply, error);
    // A launched copy takes its event on a connection of its own, whatever the socket's state.
    if ((status == zl::procNotFound || status == zl::permErr) && launch) {
        const fs::path program = ApplicationProgram();
        if (program.empty()) {
            std::fprintf(stderr, "zlsend: zephlow3 was not found next to zlsend or on PATH\n");
            return kExitNotDelivered;
        }
        // Status, reply and error are reused, so the checks below serve both ways of sending.
        status = zl::LaunchApplicationWithEvent(program, *parsed.event, reply, error);
    }
    if (status != zl::noErr) {
        std::fprintf(stderr, "zlsend: %s\n", error.c_str());
        return kExitNotDelivered;
    }
    // Delivery and outcome are separate: an event can arrive and still fail, and then the reply
    // holds the error number and perhaps a text.
    if (const zl::OSStatus result = reply.ErrorNumber(); result != zl::noErr) {
        const auto text = reply.TextParam(zl::keyErrorString);
        std::fprintf(stderr, "zlsend: the event failed with error %d%s%s\n", result,
                     text ? ": " : "", text ? text->c_str() : "");
        return kExitEventFailed;
    }
    for (const std::string& line : zl::DirectParameterLines(reply)) {
        std::printf("%s\n", line.c_str());
    }
    return EXIT_SUCCESS;
}
