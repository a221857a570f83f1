// The whole application in this process on the offscreen platform, browsing a private mDNS
// daemon on which no computer is announced: an upload to a Bonjour name fails with the modal
// "computer not found" alert. Main-queue events run while that alert is open; a start of the same
// upload then resolves the name again and fails again with its own alert, and the upload ends
// failed instead of resolving for good.
#include <gtest/gtest.h>
#include <QApplication>
#include <QMessageBox>

#include <memory>
#include <string>

#include "core/seams/sharing.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "sharing/upload_items.h"
#include "tests/app/upload_pair.h"
#include "tests/app/whole_application.h"
#include "tests/app/window_script.h"
#include "tests/support/files.h"
#include "tests/support/mdns_daemon.h"
#include "tests/support/sandbox.h"

namespace zl {
namespace {

constexpr const char* kNotFound = "The computer named Nobody could not be found on the network.";

// The modal alert that says so, while it is open.
QMessageBox* NotFoundAlert() {
    auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    return alert && alert->isVisible() && alert->text().toStdString() == kNotFound ? alert
                                                                                   : nullptr;
}

TEST(UploadResolveApp, AStartWhileTheComputerNotFoundAlertIsOpenResolvesAgain) {
    test::MdnsDaemon daemon;
    if (!daemon.Skipped().empty()) {
        GTEST_SKIP() << daemon.Skipped();
    }
    ASSERT_TRUE(daemon.Ok());
    ASSERT_NO_FATAL_FAILURE(StartNoQueueAndShareNothing());
    const std::filesystem::path file = test::SandboxRoot() / "outgoing" / "notes.txt";
    test::WriteWholeFile(file, "notes");

    std::shared_ptr<UploadItem> upload;
    bool failedWhileAlerted = false;
    test::Script script;
    script.Then("the queue window", [] { return Service<QueueWindow>().IsQueueWindowVisible(); });
    script.Then("an upload to a Bonjour name started", [&] {
        Service<UploadCommands>().CreateUpload({file, "Nobody", "alice", "pw", true});
        if (QueueOrder().size() != 1) {
            return false;
        }
        upload = QueueOrder().front();
        StartUpload(*upload);
        return true;
    });
    script.Then("the alert, and a start while it is open", [&] {
        QMessageBox* alert = NotFoundAlert();
        if (!alert) {
            return false;
        }
        failedWhileAlerted = upload->State() == UploadState::kFailed && !upload->Resolving();
        StartUpload(*upload);  // as a script's start, which the alert's loop runs
        alert->accept();
        return true;
    });
    script.Then("the first alert closed", [] { return NotFoundAlert() == nullptr; });
    script.Then("the alert of the second resolve", [&] {
        QMessageBox* alert = NotFoundAlert();
        if (!alert) {
            return false;
        }
        alert->accept();
        return true;
    });
    script.Then("settled", [&] {
        return NotFoundAlert() == nullptr && !upload->Resolving() &&
               upload->State() == UploadState::kFailed;
    });
    test::RunWholeApplication([&] { script.Run(); });
    EXPECT_EQ(script.Unfinished(), "");
    EXPECT_TRUE(failedWhileAlerted) << "the upload had not failed yet while its alert was open";
    upload.reset();
}

}  // namespace
}  // namespace zl
