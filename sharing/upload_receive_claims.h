#pragma once

// One receive per upload at a time. Two connections writing one upload's "data" would mix
// their bytes, so a second POST for an upload waits until the first has ended, and is refused
// when that takes too long.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace zl {

class UploadReceiveClaims {
  public:
    // Held while one connection receives an upload; gives it back when dropped.
    class Claim {
      public:
        Claim(Claim&& other) noexcept;
        Claim& operator=(Claim&&) = delete;
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        ~Claim();

      private:
        friend class UploadReceiveClaims;
        Claim(UploadReceiveClaims* owner, std::string key) : owner_(owner), key_(std::move(key)) {}
        UploadReceiveClaims* owner_;
        std::string key_;
    };

    // The upload `key` for the caller once no other connection receives it; none when another
    // still does after `wait`, or when `cancelled` says so meanwhile.
    std::optional<Claim> Take(const std::string& key, std::chrono::milliseconds wait,
                              const std::function<bool()>& cancelled);

  private:
    void Release(const std::string& key);

    std::mutex mutex_;
    std::condition_variable released_;
    std::set<std::string> receiving_;
};

}  // namespace zl
