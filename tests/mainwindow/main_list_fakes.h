#pragma once

// Fakes of the pieces the main list's menu and drops reach: upload rows and the uploads made,
// and the send-file picker; and the main list over the real queue and host tables with them.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/host_tables.h"
#include "mainwindow/main_list.h"
#include "mainwindow/main_list_columns.h"
#include "platform/gui/list_control.h"
#include "queue/container_view.h"
#include "sharing/remote_host_list.h"
#include "tests/queue/queue_fixture.h"
#include "tests/support/null_services.h"
#include "tests/support/upload_rows_fake.h"

namespace zl::test {

class UploadsMadeFake : public UploadRowsFake {
  public:
    void CreateUpload(const UploadTarget& target) override {
        created.push_back(target.file.filename().string() + " to " + target.address + " as " +
                          target.user + "/" + target.password +
                          (target.rendezvous ? " (Bonjour)" : ""));
    }
    std::vector<std::string> created;
};

class SendWindowsFake : public NullCocoaWindows {
  public:
    void ShowSendFileWindow(const std::vector<std::filesystem::path>& files) override {
        sent.push_back(files);
    }
    std::vector<std::vector<std::filesystem::path>> sent;
};

// My Downloads shown in a main list with a name column; the host tables start and end empty.
class MainListFixture : public QueueTest {
  protected:
    void SetUp() override {
        QueueTest::SetUp();
        ClearHostTables();
        gCurrentContainer = kMyDownloadsContainer;
        CreateShownContainerSet();
        ServiceSet services = NullServices();
        services.Install(windows_);
        services.Install(uploads_);
        services.Install(sendWindows_);
        InstallServices(services);
        mainList_ = std::make_unique<QueueMainList>(list_, [] { return std::string(); });
        AddNameColumn(list_);
        folder_ = std::filesystem::path(std::getenv("HOME")) / "Downloads";
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override {
        mainList_.reset();
        ClearHostTables();
        gSensitiveServers.Lock()->clear();
        QueueTest::TearDown();
    }

    std::shared_ptr<RecordingWindows> windows_ = std::make_shared<RecordingWindows>();
    std::shared_ptr<UploadsMadeFake> uploads_ = std::make_shared<UploadsMadeFake>();
    std::shared_ptr<SendWindowsFake> sendWindows_ = std::make_shared<SendWindowsFake>();
    gui::ListControl list_;
    std::unique_ptr<QueueMainList> mainList_;
    std::filesystem::path folder_;

  private:
    static void ClearHostTables() {
        ClearHostList();
        gConnectedHosts.Lock()->clear();
        gRendezvousHosts.clear();
        gFavourites.Lock()->clear();
    }
};

}  // namespace zl::test
