#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/runtime/four_char_code.h"
#include "platform/runtime/result_codes.h"

namespace zl {

// The user's keychain: internet and generic passwords in the Secret Service (the desktop's
// secret store). When no secret service is reachable every call fails with errSecNotAvailable;
// nothing is ever written anywhere else as a fallback.
//
// Every call, from any thread, runs on one keyring thread, in the order the calls were made, so
// that a look-up sees every store made before it. A caller waits a few seconds at most.
//
// A call never asks the user anything, unless a KeychainInteraction lives on its thread: a
// locked keyring gives errSecInteractionNotAllowed, a keyring without a default collection
// errSecNoDefaultKeychain (nothing is stored, no collection is made), and one that does not
// answer within a few seconds errSecNotAvailable; after such a silence the calls fail at once
// for a while, so that a hung keyring costs one wait, not one per password.

// The keyring has no default collection to store in (one would have to be made first).
inline constexpr OSStatus errSecNoDefaultKeychain = -25307;
// The keyring is asking the user its own question: a store or removal happens once it has the
// answer, still in order, and its failure then reaches the KeychainInteraction's late answer;
// a look-up was not made. Until then the password counts as not kept, or as unread.
inline constexpr OSStatus errSecInteractionRequired = -25315;

// Whether the status says that the keyring could not be used, as opposed to an answer of its
// own such as "no such item". A pending answer is not (yet) a failure.
bool IsKeychainUnusable(OSStatus status);
// Whether the status says that the keyring is there but stayed locked (nobody could be asked,
// or the user said no): what it holds stays in it. Without a keyring nothing is kept anywhere.
bool IsKeychainLocked(OSStatus status);

// A change the user asked of the keyring: a password to keep, or one to remove.
enum class KeychainChange { kStore, kRemoval };

// While it lives, the keychain calls of this thread may show the keyring's own prompts (to
// unlock it, to make its first keyring). It is for what the user does in a window; it
// remembers the first status of a store that found the keyring unusable, and of a removal
// that found it locked: a password not kept is lost at quit, and one not removed stays in the
// keyring (a look-up that fails changes nothing, so it is not remembered). A call that still
// waits for the user's answer after a moment returns errSecInteractionRequired, and so do the
// calls of any thread made while the keyring asks, at once. When such a store or removal fails
// later, `lateAnswer` gets its kind and status on the main thread. Once the keyring failed
// although it could ask (the user said no, say), the other calls made under the same
// interaction do not ask again.
class KeychainInteraction {
  public:
    using LateAnswer = std::function<void(KeychainChange, OSStatus)>;
    explicit KeychainInteraction(LateAnswer lateAnswer = {});
    ~KeychainInteraction();
    KeychainInteraction(const KeychainInteraction&) = delete;
    KeychainInteraction& operator=(const KeychainInteraction&) = delete;

    OSStatus Failure() const { return failure_; }
    OSStatus RemovalFailure() const { return removalFailure_; }
    const LateAnswer& Late() const { return lateAnswer_; }
    const std::shared_ptr<std::atomic<bool>>& AskedInVain() const { return askedInVain_; }
    // Called by the keychain calls of this thread that change the keyring, with their status.
    void Note(KeychainChange change, OSStatus status);

  private:
    KeychainInteraction* outer_;
    LateAnswer lateAnswer_;
    std::shared_ptr<std::atomic<bool>> askedInVain_;
    OSStatus failure_ = noErr;
    OSStatus removalFailure_ = noErr;
};

// Protocol codes of internet passwords.
inline constexpr FourCharCode kSecProtocolTypeHTTP = FourCC("http");
inline constexpr FourCharCode kSecProtocolTypeHTTPS = FourCC("htps");
inline constexpr FourCharCode kSecProtocolTypeFTP = FourCC("ftp ");
inline constexpr FourCharCode kSecProtocolTypeHTTPProxy = FourCC("htpx");
inline constexpr FourCharCode kSecProtocolTypeFTPProxy = FourCC("ftpx");

// The attributes of an internet password. In a search, an empty string, protocol 0 and port 0
// match anything.
struct InternetPasswordAttributes {
    std::string server{};
    FourCharCode protocol = 0;
    std::string account{};
    std::uint16_t port = 0;
    std::string path{};
    std::string scheme{};  // e.g. "http", "ftp", "https" for saved site passwords
};

// Stores the password, replacing the item with exactly these attributes.
OSStatus AddInternetPassword(const InternetPasswordAttributes& item, std::string_view password);
// The first item matching `query`; `found` receives its attributes (the account above all).
OSStatus FindInternetPassword(const InternetPasswordAttributes& query,
                              InternetPasswordAttributes* found, std::string* password);
// Deletes every matching item; errSecItemNotFound when none matched.
OSStatus DeleteInternetPassword(const InternetPasswordAttributes& query);

OSStatus AddGenericPassword(std::string_view service, std::string_view account,
                            std::string_view password);
OSStatus FindGenericPassword(std::string_view service, std::string_view account,
                             std::string* password);
OSStatus DeleteGenericPassword(std::string_view service, std::string_view account);

}  // namespace zl
