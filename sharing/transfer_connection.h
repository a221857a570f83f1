#pragma once

// One connection of the transfer server, on a task of its own: it reads requests, answers them,
// sends a file or receives an upload, and reports to the main thread with 'S_se' events.

#include <memory>

#include "platform/net/connection_registry.h"
#include "platform/net/socket.h"
#include "sharing/transfer_cancel.h"
#include "sharing/transfer_limiter.h"
#include "sharing/transfer_protocol.h"
#include "sharing/transfer_server.h"

namespace zl {

// What every connection of one running server shares.
struct TransferServerState {
    TransferServerOptions options;
    std::shared_ptr<TransferServerInputs> inputs;
    std::unique_ptr<NonceIssuer> nonces;
    std::unique_ptr<ServerBandwidthLimiter> sendLimiter;
    std::unique_ptr<ServerBandwidthLimiter> receiveLimiter;
};

// The role a receiving connection has in the registry, so the receives can be cancelled alone.
inline constexpr int kReceivingConnectionRole = 1;

// The open connections of the transfer server; never destroyed, since connections may still
// end while the process exits.
net::ConnectionRegistry& OpenTransferConnections();
// The files being sent and received, for the whole process.
TransferCounters& ServerTransferCounters();

// Serves `socket` until the connection ends; `ticket` is its place in OpenTransferConnections.
void RunTransferConnection(net::UniqueFd socket, std::shared_ptr<TransferServerState> server,
                           std::shared_ptr<TransferCancel> cancel,
                           net::ConnectionRegistry::Ticket& ticket);

}  // namespace zl
