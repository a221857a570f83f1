#pragma once

// A sharing server on a free port of 127.0.0.1, for a client under test to talk to.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "sharing/sharing_server.h"

namespace zl::test {

// A peer named "Studio" with at most one account, that shares and has received nothing.
class QuietPeer : public SharingSessionInputs {
  public:
    explicit QuietPeer(std::optional<SessionAccount> account = std::nullopt)
        : account_(std::move(account)) {}

    bool GuestEnabled() override { return false; }
    std::optional<SessionAccount> FindAccount(std::string_view name) override {
        return account_ && account_->name == name ? account_ : std::nullopt;
    }
    std::optional<std::string> ComputerName() override { return "Studio"; }
    void WithFolders(const FoldersBuilder& build) override { build({}, true); }
    void WithItems(const SessionAccount&, const ItemsBuilder& build) override {
        build({}, [](std::uint32_t) { return std::nullopt; });
    }
    std::vector<ReceivedFileRow> ReceivedFiles() override { return {}; }
    std::optional<std::string> IncomingFolder() override { return std::nullopt; }
    void PostLogMessage(std::string) override {}

  private:
    const std::optional<SessionAccount> account_;
};

// None, with the test failed, when it cannot listen.
inline std::unique_ptr<SharingListener> StartLoopbackListener(
    std::shared_ptr<SharingSessionInputs> inputs) {
    auto started = SharingListener::Start({.port = 0, .loopbackOnly = true}, std::move(inputs));
    if (auto* listener = std::get_if<std::unique_ptr<SharingListener>>(&started)) {
        return std::move(*listener);
    }
    ADD_FAILURE() << "the sharing listener failed at "
                  << std::get<SharingListener::Failure>(started).step;
    return nullptr;
}

}  // namespace zl::test
