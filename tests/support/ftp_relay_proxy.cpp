#include "tests/support/ftp_relay_proxy.h"

#include <fstream>
#include <iostream>

#include "tests/support/nginx.h"
#include "tests/support/sandbox.h"

namespace zl::test {

bool FtpRelayProxy::Start() {
    static int instance = 0;
    folder_ = SandboxRoot() / ("ftp-proxy" + std::to_string(instance++));
    std::filesystem::create_directories(folder_);
    // A free port can be taken by someone else before the proxy binds it: try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = FreeLoopbackPort();
        const std::filesystem::path config = folder_ / "ftp-proxy.conf";
        std::ofstream(config) << "[-Global-]\nServerType standalone\nListen 127.0.0.1\nPort "
                              << port_
                              << "\nAllowMagicUser yes\nDestinationAddress 127.0.0.1\n"
                                 "DestinationTransferMode passive\nForkLimit 1000\n"
                                 "LogLevel INF\nLogDestination "
                              << Log().string() << "\n";
        if (!process_.Start({"ftp-proxy", "-d", "-n", "-f", config.string()},
                            folder_ / "ftp-proxy.out")) {
            break;
        }
        if (WaitUntil([&] { return !process_.Running() || PortAnswers(port_); },
                      std::chrono::seconds(10)) &&
            process_.Running()) {
            return true;
        }
        process_.Stop();
    }
    std::cerr << ReadWholeFile(folder_ / "ftp-proxy.out") << ReadWholeFile(Log());
    return false;
}

}  // namespace zl::test
