// zephlow3-browser-host: started by the browser for the Zephlow extension; reads its messages
// on standard input and answers on standard output until the browser closes the connection.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "browser/webextension/native_host.h"
#include "platform/runtime/run_loop.h"

namespace {

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    // The host waits for none of the applications it starts; the system reaps them when they
    // quit, so none is left a zombie while the browser keeps the host.
    struct sigaction reapChildren {};
    reapChildren.sa_handler = SIG_DFL;
    reapChildren.sa_flags = SA_NOCLDWAIT;
    ::sigaction(SIGCHLD, &reapChildren, nullptr);
    zl::RunLoop& loop = zl::RunLoop::Current();
    int status = 0;
    zl::NativeHost host(loop, [&](const std::string& json) {
        if (!WriteAll(STDOUT_FILENO, zl::FrameMessage(json))) {
            status = 1;
            loop.Stop();
        }
    });
    ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
    zl::MessageReader reader;
    const auto watch =
        loop.AddFdWatch(STDIN_FILENO, zl::kFdRead, [&](zl::FdWatch& self, std::uint32_t) {
            char buffer[65536];
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
                return;
            }
            if (got <= 0) {
                status = got < 0 ? 1 : status;
                self.Remove();
                loop.Stop();
                return;
            }
            for (const zl::ReceivedMessage& message :
                 reader.Feed(std::string_view(buffer, static_cast<std::size_t>(got)))) {
                host.Handle(message);
            }
        });
    if (!watch) {
        std::fputs("zephlow3-browser-host: standard input cannot be watched\n", stderr);
        return 1;
    }
    loop.Run();
    return status;
}
