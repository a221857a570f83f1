#include "app/sharing_network_service.h"

#include <cstring>

#include "app/sharing_session_tables.h"
#include "core/preferences.h"
#include "core/toolbox_helpers.h"
#include "sharing/received_files.h"

namespace zl {

SharingNetworkService::SharingNetworkService()
    : tables_(std::make_shared<SharingSessionTables>()) {}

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

void SharingNetworkService::CancelAllReceivingFiles() {
    zl::CancelAllReceivingFiles();
}

}  // namespace zl
