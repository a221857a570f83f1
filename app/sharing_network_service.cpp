/*
 * Runs two servers on neighbouring ports, with the Bonjour records that go with them: the sharing
 * listener on the share port and the transfer server on the port after it. Many of the methods
 * pass straight to a free function of the same name; the object adds the two tables that the
 * servers read, the choice of port and the announcement after a successful start. A start that
 * fails is reported in the log and in an alert, and returns before anything is announced. The
 * transfer tables take the current preferences before that server starts and again before its
 * limits change.
 */
#include "app/sharing_network_service.h"

#include <cstring>

#include "app/sharing_session_tables.h"
#include "app/transfer_server_tables.h"
#include "core/cocoa_bridge.h"
#include "core/preferences.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "core/toolbox_helpers.h"
#include "platform/strings/localized_strings.h"
#include "sharing/bonjour_services.h"
#include "sharing/received_files.h"
#include "sharing/sharing_client_events.h"
#include "sharing/sharing_server.h"
#include "sharing/transfer_server.h"

namespace zl {

namespace {

// A port that cannot be opened turns sharing off: the user is told at once, not only the log.
void ReportPortFailure(const char* format, std::uint16_t port, const ListenFailure& failure) {
    // The values fill the format's placeholders in order: the port, the step that failed, then the
    // system's text for the error number.
    const std::string text =
        FormatString(LocalizedString(format),
                     {std::int64_t{port}, failure.step, std::string(std::strerror(failure.error))});
    PostLogMessage(text);
    Service<Alerts>().ShowStandardAlert(text);
}

}  // namespace

// Both tables are made once, here, so a stop followed by a new start hands the servers the same
// ones.
SharingNetworkService::SharingNetworkService()
    : tables_(std::make_shared<SharingSessionTables>()),
      transferTables_(std::make_shared<TransferServerTables>()) {}

void SharingNetworkService::StartSharingListener() {
    const auto port = static_cast<std::uint16_t>(gSettings.sharePort);
    const auto failure = zl::StartSharingListener({.port = port}, tables_);
    if (failure) {
        ReportPortFailure("File sharing could not start on port %d: %@ failed (%@).", port,
                          *failure);
        return;
    }
    // Only a server that listens is announced.
    if (GetDefaultsBool("advertise rendezvous")) {
        // The port the listener reports goes first; the configured one stands in when it reports
        // none.
        zl::RegisterSharingService(SharingListenerPort().value_or(port));
    }
}

void SharingNetworkService::StopSharingListener() {
    // The zl:: matters: without it the name would find this method and call itself without end.
    // The same goes for the other methods here that forward to a function of their own name and
    // arguments.
    zl::StopSharingListener();
    // Done whether or not "advertise rendezvous" led to a registration at the start.
    zl::UnregisterSharingService();
}

void SharingNetworkService::StartTransferServices() {
    // Must come before the start: until the first call the tables hold default settings instead of
    // the user's.
    transferTables_->TakeSettings();
    const auto port = static_cast<std::uint16_t>(gSettings.sharePort + 1);
    const auto failure = StartTransferServer({.port = port}, transferTables_);
    if (failure) {
        ReportPortFailure("File transfers could not start on port %d: %@ failed (%@).", port,
                          *failure);
        return;
    }
    // The server runs even when uploads are off, since it also serves the queue's shared
    // downloads; just the upload announcement depends on this setting.
    if (gSettings.allowUploads) {
        zl::RegisterUploadService(TransferServerPort().value_or(port));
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

void SharingNetworkService::StartBrowsingSharingServices() {
    zl::StartBrowsingSharingServices();
}

void SharingNetworkService::StartBrowsingUploadServices() {
    zl::StartBrowsingUploadServices();
}

void SharingNetworkService::CancelAllRendezvousResolves() {
    zl::CancelAllRendezvousResolves();
}

void SharingNetworkService::StopBrowsingSharingServices() {
    zl::StopBrowsingSharingServices();
}

void SharingNetworkService::StopBrowsingUploadServices() {
    zl::StopBrowsingUploadServices();
}

void SharingNetworkService::UnregisterSharingService() {
    zl::UnregisterSharingService();
}

void SharingNetworkService::UnregisterUploadService() {
    zl::UnregisterUploadService();
}

bool SharingNetworkService::IsSharingListenerRunning() const {
    // There is no separate running flag to keep in step: a reported port is what counts as
    // running.
    return SharingListenerPort().has_value();
}

bool SharingNetworkService::AreTransferServicesRunning() const {
    return TransferServerPort().has_value();
}

bool SharingNetworkService::IsUploadServiceRegistered() const {
    return zl::IsUploadServiceRegistered();
}

void SharingNetworkService::RegisterSharingService() {
    // Unlike the start, this does not look at "advertise rendezvous" or at whether the listener
    // runs, so that choice is the caller's.
    const auto port = static_cast<std::uint16_t>(gSettings.sharePort);
    zl::RegisterSharingService(SharingListenerPort().value_or(port));
}

void SharingNetworkService::RegisterUploadService() {
    const auto port = static_cast<std::uint16_t>(gSettings.sharePort + 1);
    zl::RegisterUploadService(TransferServerPort().value_or(port));
}

void SharingNetworkService::UpdateTransferServerLimits() {
    transferTables_->TakeSettings();
    // The limits are read back from the tables, so the running server gets the same values that
    // later calls of Settings() return.
    zl::UpdateTransferServerLimits(transferTables_->Settings());
}

}  // namespace zl
