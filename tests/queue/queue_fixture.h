#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/preferences.h"
#include "tests/support/null_services.h"
#include "core/services.h"
#include "platform/runtime/main_thread.h"
#include "platform/runtime/run_loop.h"
#include "queue/add_urls.h"
#include "queue/download_element.h"
#include "queue/folders.h"
#include "queue/history.h"
#include "queue/queue_operations.h"
#include "tests/support/main_list_changes_recorder.h"
#include "tests/support/main_loop.h"

namespace zl {

// A failed expectation names the status rather than printing its bytes.
inline void PrintTo(ElementStatus status, std::ostream* out) {
    static constexpr std::pair<ElementStatus, const char*> kNames[] = {
        {ElementStatus::kDownloading, "downloading"}, {ElementStatus::kStarting, "starting"},
        {ElementStatus::kQueued, "queued"},           {ElementStatus::kHeld, "held"},
        {ElementStatus::kCancelled, "cancelled"},     {ElementStatus::kFailed, "failed"},
        {ElementStatus::kFinished, "finished"},
    };
    for (const auto& [named, name] : kNames) {
        if (named == status) {
            *out << name;
            return;
        }
    }
    *out << "status " << RawStatus(status);
}

}  // namespace zl

namespace zl::test {

// The main list as the queue drives it: the rows it holds, following the changes the tables
// post, and the alerts it showed.
class RecordingWindows : public NullWindows {
  public:
    void ShowStandardAlert(std::string_view text) override { alerts.emplace_back(text); }
    std::string LastSearchText() const override { return search; }
    void ClearSearchField() override { search.clear(); }
    std::vector<std::uintptr_t> AllMainListRows() const override {
        std::vector<std::uintptr_t> ids;
        for (const Row& row : rows) {
            ids.push_back(row.id);
        }
        return ids;
    }
    std::vector<std::uintptr_t> SelectedMainListRows() const override { return selected; }
    void RevealMainListRow(std::uintptr_t row) override { revealed.push_back(row); }
    void OpenMainListRow(std::uintptr_t row) override {
        if (onOpen) {
            onOpen(row);
        }
    }
    void RestoreColumnLayout(const Bytes& layout, std::uint32_t, std::uint16_t) override {
        restoredLayout = layout;
    }

    bool HasRow(std::uintptr_t id) const {
        return std::any_of(rows.begin(), rows.end(), [&](const Row& row) { return row.id == id; });
    }

    // A removed row takes its children along.
    void Apply(const MainListChange& change) {
        using What = MainListChange::What;
        if (change.what == What::kRowsAdded) {
            for (std::uintptr_t row : change.rows) {
                rows.push_back({change.parent, row});
            }
        } else if (change.what == What::kRowsRemoved) {
            const auto& removed = change.rows;
            std::erase_if(rows, [&](const Row& row) {
                return std::find(removed.begin(), removed.end(), row.id) != removed.end() ||
                       std::find(removed.begin(), removed.end(), row.parent) != removed.end();
            });
        } else if (change.what == What::kAllRowsRemoved) {
            rows.clear();
        }
    }

    struct Row {
        std::uintptr_t parent;
        std::uintptr_t id;
    };
    std::vector<Row> rows;
    std::vector<std::string> alerts;
    std::vector<std::uintptr_t> selected;
    std::vector<std::uintptr_t> revealed;
    Bytes restoredLayout;
    std::string search;
    std::function<void(std::uintptr_t)> onOpen;  // the list control filling an opened row
    MainListChangesRecorder changes{[this](const MainListChange& change) { Apply(change); }};
};

// Empty queue tables, the windows recorded; settings back to their defaults.
class QueueTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetQueueTables();
        ResetFolderTables();
        gHistoryDays.clear();
        gRevealPending = false;
        gSettings = PreferenceSettings();
        gSharingUsers.Lock()->clear();
        AddMissingStandardFolders();
        ServiceSet services = NullServices();
        services.Install(windows_);
        InstallServices(services);
    }
    void TearDown() override {
        InstallServices(NullServices());
        SetUptimeSource(nullptr);
        SetAbsoluteTimeSource(nullptr);
    }

    // A queued element of one URL, added without showing it.
    DownloadQueueElement& Add(const std::string& url, AddURLOptions options = {}) {
        options.show = false;
        const auto mirrors = CreateMirrorListFromText(url, std::nullopt);
        EXPECT_TRUE(mirrors) << url;
        const std::uint32_t uid = AddURLsToQueue(*mirrors, options);
        EXPECT_NE(uid, 0u) << url;
        return *FindElement(uid);
    }

    // An element that downloads, with `size` bytes (0: not known yet) of which `done` are in.
    DownloadQueueElement& AddRunning(const std::string& url, std::int64_t size,
                                     std::int64_t done) {
        DownloadQueueElement& element = Add(url);
        RemoveFromQueueOrder(element);
        element.status = ElementStatus::kDownloading;
        element.fileSize = size;
        element.progress = done;
        gActiveDownloads.push_back(element.uid);
        ++gActiveDownloadCount;
        return element;
    }

    std::shared_ptr<RecordingWindows> windows_ = std::make_shared<RecordingWindows>();
};

}  // namespace zl::test
