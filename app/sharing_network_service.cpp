#include "app/sharing_network_service.h"

#include <cstring>

#include "app/sharing_session_tables.h"
#include "app/transfer_server_tables.h"
#include "core/preferences.h"
#include "core/toolbox_helpers.h"
#include "sharing/received_files.h"
#include "sharing/sharing_client_events.h"

namespace zl {

SharingNetworkService::SharingNetworkService()
    : tables_(std::make_shared<SharingSessionTables>()),
      transferTables_(std::make_shared<TransferServerTables>()) {}

void SharingNetworkService::StartSharingListener() {
    const auto port = static_cast<std::uint16_t>(gSettings.sharePort);
    const auto failure = zl::StartSharingListener({.port = port}, tables_);
    if (failure) {
        PostLogMessage("File sharing could not start on port " + std::to_string(port) + ": " +
                       failure->step + " failed (" + std::strerror(failure->error) + ")");
    }
}

void SharingNetworkService::StopSharingListener() {
    zl::StopSharingListener();
}

void SharingNetworkService::StartTransferServices() {
    transferTables_->TakeSettings();
    const auto port = static_cast<std::uint16_t>(gSettings.sharePort + 1);
    const auto failure = StartTransferServer({.port = port}, transferTables_);
    if (failure) {
        PostLogMessage("File transfers could not start on port " + std::to_string(port) + ": " +
                       failure->step + " failed (" + std::strerror(failure->error) + ")");
    }
}

void SharingNetworkService::StopTransferServices() {
    StopTransferServer();
}

void SharingNetworkService::SetTransferServerAccepting(bool accepting) {
    zl::SetTransferServerAccepting(accepting);
}

void SharingNetworkService::CancelAllReceivingFiles() {
    zl::CancelAllReceivingFiles();
    // Receives whose start the main thread has not listed yet.
    CancelReceivingTransfers();
}

int SharingNetworkService::ReceivingCount() const {
    return ReceivingFileCount();
}

void SharingNetworkService::InstallSharingClientHandler() {
    zl::InstallSharingClientHandler(sharingClientHandler_);
}

}  // namespace zl
