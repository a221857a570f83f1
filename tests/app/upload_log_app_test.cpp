// The whole application in this process on the offscreen platform: 'Vdet' on an upload row of
// My Uploads opens that upload's transfer-log window.
#include <gtest/gtest.h>

#include "core/containers.h"
#include "core/row_ids.h"
#include "core/seams/sharing.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "platform/gui/commands.h"
#include "tests/app/whole_application.h"
#include "tests/app/window_script.h"
#include "tests/support/files.h"
#include "tests/support/sandbox.h"

namespace zl {
namespace {

using test::Script;
using test::ShownWindow;

TEST(UploadLogApp, ViewDetailsOnAnUploadRowOpensItsLogWindow) {
    const std::filesystem::path file = test::SandboxRoot() / "outgoing" / "notes.txt";
    test::WriteWholeFile(file, "notes");
    Script script;
    script.Then("the queue window", [] { return Service<QueueWindow>().IsQueueWindowVisible(); });
    script.Then("My Uploads", [&] {
        // Nothing listens on the discard port: the upload may only fail.
        Service<UploadCommands>().CreateUpload({file, "127.0.0.1:9", "alice", "pw", false});
        Service<SourceList>().SelectSourceListRow(kMyUploadsContainer);
        return true;
    });
    script.Then("the upload row selected", [] {
        for (const std::uintptr_t row : Service<MainList>().AllMainListRows()) {
            if (Service<SharingRows>().UploadRowState(KeyOfRowID(row))) {
                Service<MainList>().SelectOnlyMainListRow(row);
                gui::SendCommandToUserFocus(FourCC("Vdet"));
                return true;
            }
        }
        return false;
    });
    bool shown = false;
    script.Then("the log window", [&] {
        shown = ShownWindow("Transfer information for notes.txt") != nullptr;
        return shown;
    });
    test::RunWholeApplication([&] { script.Run(); });
    EXPECT_EQ(script.Unfinished(), "");
    EXPECT_TRUE(shown);
}

}  // namespace
}  // namespace zl
