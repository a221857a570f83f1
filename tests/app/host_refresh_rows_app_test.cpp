// A connected computer refreshed while the main list draws and sorts its row: the session
// rewrites the name the computer tells on its own thread, the list reads it on the main
// thread. Run under ThreadSanitizer (make tsan), a read outside the host's lock is reported.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "core/host_tables.h"
#include "core/services.h"
#include "mainwindow/main_list_item_data.h"
#include "mainwindow/main_list_rows.h"
#include "mainwindow/main_list_sorting.h"
#include "platform/runtime/event_queue.h"
#include "platform/runtime/main_thread.h"
#include "queue/column_layout.h"
#include "sharing/client_launchers.h"
#include "sharing/remote_host_list.h"
#include "sharing/sharing_client.h"
#include "sharing/sharing_client_events.h"
#include "sharing/sharing_server.h"
#include "tests/sharing/loopback_peer.h"
#include "tests/support/null_services.h"

namespace zl {
namespace {

using namespace std::chrono_literals;

class HostRefreshRowsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A peer that tells its name and lists nothing.
        listener_ = test::StartLoopbackListener(
            std::make_shared<test::QuietPeer>(SessionAccount{"alice", "secret", {}, {}, true}));
        ASSERT_TRUE(listener_);
        InstallServices(NullServices());
        InstallSharingClientHandler(handler_);
    }
    void TearDown() override {
        EXPECT_TRUE(EndSharingClientSessions(10s));
        gConnectedHosts.Lock()->clear();
        ClearHostList();
    }

    // Runs the main thread's events until `done` holds, calling `meanwhile` between them.
    static bool PumpUntil(
        const std::function<bool()>& done, const std::function<void()>& meanwhile = [] {}) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            meanwhile();
            Event event;
            if (ReceiveNextEvent(0ms, event) == noErr) {
                SendEventToEventTarget(event, MainEventTarget());
            }
        }
        return true;
    }

    std::string Address() const { return "127.0.0.1:" + std::to_string(listener_->Port()); }

    std::unique_ptr<SharingListener> listener_;
    EventHandlerRef handler_;
};

std::string NameCell(std::uintptr_t row) {
    gui::ItemData data;
    EXPECT_EQ(QueueListItemData(row, kNameColumn, data, false), noErr);
    return data.text.value_or("<none>");
}

TEST_F(HostRefreshRowsTest, ARefreshedComputerKeepsItsRowDrawnAndSorted) {
    // Two computers, so that their rows have an order to keep.
    StartSilentClientSession(Address(), "alice", "secret", std::nullopt);
    StartSilentClientSession(Address(), "alice", "secret", std::nullopt);
    std::vector<std::shared_ptr<ConnectedHost>> hosts;
    ASSERT_TRUE(PumpUntil([&] {
        hosts.clear();
        const auto table = gConnectedHosts.Lock();
        for (const auto& [id, host] : *table) {
            if (host->listed && !host->busy) {
                hosts.push_back(host);
            }
        }
        return hosts.size() == 2;
    }));
    const std::uintptr_t first = RowOf(*hosts[0]);
    const std::uintptr_t second = RowOf(*hosts[1]);
    std::size_t draws = 0;
    const auto drawAndSort = [&] {
        for (const std::uintptr_t row : {first, second}) {
            const std::string text = NameCell(row);
            EXPECT_TRUE(text == "127.0.0.1" || text == "Studio @ 127.0.0.1") << text;
        }
        QueueListCompareItems(first, second, kNameColumn);
        QueueListCompareItems(second, first, kNameColumn);
        ++draws;
    };

    for (int round = 0; round < 10; ++round) {
        RefreshRemoteHost(hosts[0]->hostID);
        ASSERT_TRUE(
            PumpUntil([&] { return !hosts[0]->busy && ToldNameOf(*hosts[0]); }, drawAndSort));
    }
    EXPECT_GT(draws, 0u);
    EXPECT_EQ(NameCell(first), "Studio @ 127.0.0.1");
    EXPECT_EQ(NameCell(second), "Studio @ 127.0.0.1");
}

}  // namespace
}  // namespace zl
