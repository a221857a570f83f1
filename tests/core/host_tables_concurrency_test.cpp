// A worker thread and the main thread on the shared tables at the same time, as download tasks
// and the main thread use them. Run once by hand under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/host_tables.h"
#include "core/proxy_credentials.h"
#include "core/saved_passwords.h"

namespace zl {
namespace {

// Each value pair the main thread writes shares one number, such as "u7" with "p7". The worker
// strips the first letter and compares the rest, so "u7" read with "p8" counts as an
// inconsistency.
TEST(SharedTablesAcrossThreads, AWorkerReadsWhileTheMainThreadChangesThem) {
    std::atomic<bool> stop{false};
    std::atomic<int> inconsistencies{0};
    std::atomic<int> rounds{0};
    const Url url = *Url::Parse("http://busy.example/f");
    std::thread worker([&] {
        HostCounts mine;
        // The minimum of 200 rounds keeps the worker going even if the main thread finishes its
        // 300 changes before the worker has properly started.
        while (!stop || rounds < 200) {
            IncrementHostCountForURL(url, &mine);
            // The worker's own increment is still outstanding here, so the count is at least 1
            // whatever the main thread's paired calls do.
            if (GetMaxHostCountOfHosts({url.Host()}) < 1) {
                ++inconsistencies;
            }
            DecrementHostCountForURL(url, &mine);
            SavedPassword entry;
            if (FindSavedPassword(nullptr, "w.site.example:80", &entry, nullptr, "http") == noErr &&
                entry.User().substr(1) != entry.Password().substr(1)) {
                ++inconsistencies;  // a torn entry
            }
            FindFavouriteByLogin("peer:2550", "Guest", "");
            IsSensitiveHost("a.b.c");
            const ProxyCredentials proxy = GetHTTPProxyCredentials();
            if (proxy.user && proxy.user->substr(1) != proxy.password->substr(1)) {
                ++inconsistencies;
            }
            CopySavedCertificate(url);
            ++rounds;
        }
        EXPECT_TRUE(mine.empty());
    });
    for (int i = 0; i < 300; ++i) {
        const std::string n = std::to_string(i);
        gSavedPasswords.Lock()->entries = {
            *SavedPassword::Make("*.site.example:80", "u" + n, "p" + n, "http")};
        gFavourites.With([&](FavouriteTable& favourites) {
            favourites.clear();
            favourites["f" + n] = Favourite{"f" + n, "peer:2550", "Guest", "", false, false, {}};
        });
        gSensitiveServers.With([&](auto& servers) { servers = {".b.c", n}; });
        SetHTTPProxyCredentials("u" + n, "p" + n);
        gSavedCertificates.Lock()->insert_or_assign("busy.example",
                                                    Bytes{static_cast<std::uint8_t>(i)});
        // The pair moves the same host's count up and back down, so it disturbs the worker without
        // changing the final sum.
        IncrementHostCount("busy.example");
        DecrementHostCount("busy.example");
    }
    stop = true;
    worker.join();
    EXPECT_EQ(inconsistencies, 0);
    // Read after the join, when each increment has had its decrement; an entry left here would
    // mean a lost update.
    EXPECT_TRUE(gHostTransferCounts.Lock()->empty());
}

}  // namespace
}  // namespace zl
