#include "core/sharing_scripting.h"

#include <gtest/gtest.h>

#include "core/host_tables.h"
#include "tests/support/null_services.h"
#include "core/seams/windows.h"
#include "core/services.h"
#include "platform/appleevents/apple_event.h"

namespace zl {
namespace {

constexpr FourCharCode kSuite = FourCC("ZeES");

// Sharing as these handlers reach it: favourites entered as the sharing side enters them,
// and the calls recorded.
class RecordingSharing : public NullSharing {
  public:
    void StartSilentClientSession(const std::string& address, const std::string& user,
                                  const std::string& password,
                                  const std::optional<std::string>&) override {
        sessions.push_back(address + " " + user + " " + password);
    }
    void ConnectToFavourite(const std::string& name, bool silent) override {
        connected.push_back(name + (silent ? " silent" : ""));
    }
    void AddFavourite(const std::string& name, const std::string& address, const std::string& user,
                      const std::string& password, bool rendezvous) override {
        gFavourites.Lock()->insert_or_assign(
            name, Favourite{name, address, user, password, rendezvous, false, nullptr});
        ++saves;
    }
    void SaveFavourites() override { ++saves; }
    void RefreshRemoteHost(std::uint32_t hostID) override { refreshed.push_back(hostID); }
    std::vector<SharedFolder> CopyHostSharedFolders(std::uint32_t hostID) const override {
        if (hostID != 3) {
            return {};
        }
        Array mirrors{Value::MakeDictionary({{"url", Value::String("http://peer/a")}}),
                      Value::MakeDictionary({{"url", Value::String("http://peer/b")}})};
        return {{1, "My Downloads", {{77, mirrors, 2}}}, {0x100001, "Shared", {}}};
    }
    std::vector<std::string> sessions, connected;
    std::vector<std::uint32_t> refreshed;
    int saves = 0;
};

class SpeedWindows : public NullWindows {
  public:
    std::optional<SpeedAverages> SpeedHistory() const override { return speed; }
    std::optional<SpeedAverages> speed;
};

class SharingScriptingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        gConnectedHosts.Lock()->clear();
        gFavourites.Lock()->clear();
        gRendezvousHosts.clear();
        ServiceSet services = NullServices();
        services.Install(sharing_);
        services.Install(windows_);
        InstallServices(services);
    }
    void TearDown() override {
        InstallServices(NullServices());
        gConnectedHosts.Lock()->clear();
        gFavourites.Lock()->clear();
    }

    std::shared_ptr<ConnectedHost> Connect(std::uint32_t id, std::optional<std::string> display) {
        auto host = std::make_shared<ConnectedHost>();
        host->hostID = id;
        host->hostName = "192.168.1." + std::to_string(id);
        host->port = 2550;
        host->user = "anna";
        host->password = "secret";
        host->displayName = std::move(display);
        gConnectedHosts.Lock()->insert_or_assign(id, host);
        return host;
    }

    AppleEvent Send(FourCharCode id, std::vector<std::pair<AEKeyword, Descriptor>> params = {}) {
        AppleEvent event(kSuite, id);
        for (auto& [key, value] : params) {
            event.PutParam(key, std::move(value));
        }
        AppleEvent reply = AppleEvent::Reply();
        const auto handler = SharingScriptingHandler({kSuite, id});
        EXPECT_TRUE(handler) << FourCCToString(id);
        if (handler) {
            EXPECT_EQ((*handler)(event, reply, 0), noErr);
        }
        return reply;
    }
    std::string Text(FourCharCode id, std::vector<std::pair<AEKeyword, Descriptor>> params = {}) {
        return Send(id, std::move(params)).TextParam(keyDirectObject).value_or("(none)");
    }
    std::int32_t Long(FourCharCode id, std::vector<std::pair<AEKeyword, Descriptor>> params = {}) {
        return Send(id, std::move(params)).Param(keyDirectObject)->AsLong().value_or(99);
    }

    std::shared_ptr<RecordingSharing> sharing_ = std::make_shared<RecordingSharing>();
    std::shared_ptr<SpeedWindows> windows_ = std::make_shared<SpeedWindows>();
};

TEST_F(SharingScriptingTest, AFavouriteOfAHostTakesTheNextFreeName) {
    auto host = Connect(3, "Mac");
    gFavourites.Lock()->insert_or_assign(
        "Mac", Favourite{"Mac", "other:2550", "bob", "", false, false, nullptr});
    EXPECT_EQ(Long(FourCC("AdFv"), {{keyDirectObject, Descriptor::Magnitude(3)}}), 0);
    ASSERT_TRUE(gFavourites.Lock()->count("Mac 1"));
    EXPECT_EQ(gFavourites.Lock()->at("Mac 1").address, "192.168.1.3:2550");
    EXPECT_TRUE(gFavourites.Lock()->at("Mac 1").connected);
    EXPECT_EQ(gFavourites.Lock()->at("Mac 1").host, host);
    EXPECT_EQ(host->favouriteName, "Mac 1");

    // The same host again changes nothing.
    EXPECT_EQ(Long(FourCC("AdFv"), {{keyDirectObject, Descriptor::Magnitude(3)}}), 0);
    EXPECT_EQ(gFavourites.Lock()->size(), 2u);

    auto second = Connect(4, "Mac");
    EXPECT_EQ(Long(FourCC("AdFv"), {{keyDirectObject, Descriptor::Magnitude(4)}}), 0);
    EXPECT_TRUE(gFavourites.Lock()->count("Mac 2"));
    EXPECT_EQ(Long(FourCC("AdFv"), {{keyDirectObject, Descriptor::Magnitude(9)}}), -1);
}

TEST_F(SharingScriptingTest, HostAndFavouriteLines) {
    Connect(3, "Mac");
    Connect(4, std::nullopt);
    EXPECT_EQ(Text(FourCC("LHos")),
              "hostID = 3, Mac @ 192.168.1.3:2550, logged in as: anna\r"
              "hostID = 4, 192.168.1.4:2550, logged in as: anna\r");
    gFavourites.Lock()->insert_or_assign(
        "Home", Favourite{"Home", "home:2550", "me", "", false, true, nullptr});
    gFavourites.Lock()->insert_or_assign(
        "Work", Favourite{"Work", "work:2550", "me", "", false, false, nullptr});
    EXPECT_EQ(Text(FourCC("LiFv")),
              "Name: Home                \tHost:home:2550           \tUser:me                  "
              "\tConnected:Yes\n"
              "Name: Work                \tHost:work:2550           \tUser:me                  "
              "\tConnected:No\n");
}

TEST_F(SharingScriptingTest, ConnectRemoveRefreshAndDisconnectReplies) {
    EXPECT_EQ(Long(FourCC("CHos"), {{keyDirectObject, Descriptor::Text(std::string(301, 'a'))}}),
              -1);
    EXPECT_EQ(Long(FourCC("CHos")), -1);
    EXPECT_TRUE(sharing_->sessions.empty());
    EXPECT_EQ(Long(FourCC("CHos"), {{keyDirectObject, Descriptor::Text("peer:2550")},
                                    {FourCC("User"), Descriptor::Text("u")}}),
              0);
    EXPECT_EQ(sharing_->sessions, std::vector<std::string>{"peer:2550 u "});

    gFavourites.Lock()->insert_or_assign(
        "Home", Favourite{"Home", "home:2550", "me", "", false, false, nullptr});
    EXPECT_EQ(Long(FourCC("CFav"), {{keyDirectObject, Descriptor::Text("Nope")}}), -1);
    EXPECT_EQ(Long(FourCC("CFav"), {{keyDirectObject, Descriptor::Text("Home")}}), 0);
    EXPECT_EQ(sharing_->connected, std::vector<std::string>{"Home silent"});

    EXPECT_EQ(Long(FourCC("ReFv")), -2);
    EXPECT_EQ(Long(FourCC("ReFv"), {{keyDirectObject, Descriptor::Text("Nope")}}), -1);
    EXPECT_EQ(Long(FourCC("ReFv"), {{keyDirectObject, Descriptor::Text("Home")}}), 0);
    EXPECT_TRUE(gFavourites.Lock()->empty());
    EXPECT_EQ(sharing_->saves, 1);

    Connect(3, "Mac");
    EXPECT_EQ(Long(FourCC("RrfH"), {{keyDirectObject, Descriptor::Magnitude(3)}}), 0);
    EXPECT_EQ(sharing_->refreshed, std::vector<std::uint32_t>{3});
    EXPECT_EQ(Long(FourCC("RrfH"), {{keyDirectObject, Descriptor::Magnitude(5)}}), -1);
    EXPECT_EQ(Long(FourCC("DFav"), {{keyDirectObject, Descriptor::Magnitude(3)}}), 0);
    EXPECT_FALSE(gConnectedHosts.Lock()->count(3));
    EXPECT_EQ(Long(FourCC("DFav"), {{keyDirectObject, Descriptor::Magnitude(3)}}), -1);
}

TEST_F(SharingScriptingTest, RemoteFoldersAndItems) {
    Connect(3, "Mac");
    Connect(4, "Empty");
    const auto host = std::pair{keyDirectObject, Descriptor::Magnitude(3)};
    EXPECT_EQ(Text(FourCC("LRQ "), {host}), "Host: 3\t77\thttp://peer/a\rhttp://peer/b\n");
    EXPECT_EQ(Text(FourCC("LRQ "), {{keyDirectObject, Descriptor::Magnitude(8)}}),
              "No host found for the UID supplied");
    EXPECT_EQ(Text(FourCC("LRem"), {host}),
              "Shared folders on host:\nHost: 3\tid:1048577\tShared\n");
    EXPECT_EQ(Text(FourCC("LRem"), {{keyDirectObject, Descriptor::Magnitude(4)}}),
              "Shared folders on host:\n");
    EXPECT_EQ(Text(FourCC("LRem"), {{keyDirectObject, Descriptor::Magnitude(8)}}),
              "No host found for the hostID supplied");
    EXPECT_EQ(Text(FourCC("LRFC"), {{FourCC("Host"), Descriptor::Magnitude(3)},
                                    {keyDirectObject, Descriptor::Magnitude(1)}}),
              "Host: 3\t77\thttp://peer/a\rhttp://peer/b\n");
    EXPECT_EQ(Text(FourCC("LRFC"), {{FourCC("Host"), Descriptor::Magnitude(3)},
                                    {keyDirectObject, Descriptor::Magnitude(2)}}),
              "No folder found for the UID supplied");
}

TEST_F(SharingScriptingTest, BandwidthLine) {
    EXPECT_EQ(Text(FourCC("BWSt")), "No monitoring data available\n");
    windows_->speed = SpeedMonitor::SpeedAverages{2048, 1536, 512};
    EXPECT_EQ(Text(FourCC("BWSt")),
              "1 second average: 2.0, 5 minute average: 1.5, 15 minute average: 0.5");
}

}  // namespace
}  // namespace zl
