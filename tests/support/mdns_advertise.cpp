// Advertises one service from a process of its own, as another program or computer would:
//   zl_mdns_advertise NAME TYPE PORT
// Prints "established NAME" once the service is announced (NAME after any rename), and runs until
// it is ended; the daemon withdraws the service when the process goes.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/mdns/mdns_connection.h"
#include "platform/mdns/service_advertiser.h"
#include "platform/runtime/run_loop.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s NAME TYPE PORT\n", argv[0]);
        return 2;
    }
    const auto port = static_cast<std::uint16_t>(std::atoi(argv[3]));
    zl::ServiceAdvertiser advertiser(
        zl::MdnsConnection::Create(), zl::ServiceRegistration{argv[2], argv[1], "", port, {}},
        [](const zl::ServiceAdvertiser::Event& event) {
            if (event.kind == zl::ServiceAdvertiser::Event::Kind::kEstablished) {
                std::printf("established %s\n", event.name.c_str());
                std::fflush(stdout);
            }
        });
    zl::RunLoop::Current().Run();
}
