#pragma once

#include <sys/types.h>
#include <cstdint>

namespace zl::test {

// A port on 127.0.0.1 that nothing listens on at the time of the call.
std::uint16_t FreeLoopbackPort();
// A sharing port: one that, with the next (the transfer port), nothing holds at the time of the
// call on any address.
std::uint16_t FreeSharingPorts();

// True when process `pid` itself holds the listening socket of 127.0.0.1:`port` (or of `port`
// on every address), not merely some process: another program that took the port first does
// not count.
bool ListensOn(pid_t pid, std::uint16_t port);

}  // namespace zl::test
