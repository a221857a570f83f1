/*
 * Checks the two password scramblers. The account one is keyed by the user name and has separate
 * encode and decode calls; the favourite one takes no key and undoes itself when called again.
 * Neither changes the length.
 */
#include "sharing/sharing_passwords.h"

#include <gtest/gtest.h>

namespace zl {
namespace {

Bytes AsBytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

std::uint8_t RotateRight(std::uint8_t byte, unsigned count) {
    count %= 8;
    return count == 0 ? byte : static_cast<std::uint8_t>((byte >> count) | (byte << (8 - count)));
}

TEST(AccountPassword, RotatesXorsAndSwapsTheEndsOfEachCompleteTriple) {
    // Key "ab": byte 0 uses 'a' (0x61) with r = (0x61 + 0) % 8 = 1, byte 1 'b' (0x62) with
    // r = (0x62 + 1) % 8 = 3, then 'a' and 'b' again.
    const std::string_view key = "ab";
    // Works on the index before the swap. For 'w' at 0, 0x77 rotated right by 1 is 0xBB, and XOR
    // 0x61 gives 0xDA.
    auto step = [&](char c, std::size_t i) {
        const auto k = static_cast<std::uint8_t>(key[i % 2]);
        return static_cast<std::uint8_t>(
            RotateRight(static_cast<std::uint8_t>(c), (k + i % 2) % 8) ^ k);
    };
    // Only w, x and y form a complete triple, so w and y change places and z stays; two bytes have
    // no triple and keep their order.
    const Bytes four = EncodePassword("wxyz", key);
    EXPECT_EQ(four, (Bytes{step('y', 2), step('x', 1), step('w', 0), step('z', 3)}));
    const Bytes two = EncodePassword("wx", key);
    EXPECT_EQ(two, (Bytes{step('w', 0), step('x', 1)}));
    EXPECT_TRUE(EncodePassword("", key).empty());
}

TEST(AccountPassword, MakesPlainWhatItScrambledWhateverTheKey) {
    const struct {
        const char* password;
        const char* user;
    } cases[] = {
        {"secret", "Guest"},
        {"pässwörd-with-\xff-bytes", "Jos\xc3\xa9 M\xc3\xbcller"},  // key bytes above 0x7F
        {"a", "longer user name than the password"},
        {"seven77", "x"},
    };
    // The user names are both shorter and longer than the passwords, so the key repeats in some
    // cases and is partly unused in others.
    for (const auto& c : cases) {
        const Bytes auth = EncodePassword(c.password, c.user);
        EXPECT_EQ(auth.size(), std::string_view(c.password).size());
        EXPECT_NE(auth, AsBytes(c.password)) << c.password;
        EXPECT_EQ(DecodePassword(auth, c.user), c.password) << c.user;
    }
}

TEST(FavouritePassword, TheSameCallScramblesAndMakesPlain) {
    const Bytes plain = AsBytes("favourite password");
    const Bytes scrambled = ScrambleFavouritePassword(plain);
    EXPECT_EQ(scrambled.size(), plain.size());
    EXPECT_NE(scrambled, plain);
    EXPECT_EQ(ScrambleFavouritePassword(scrambled), plain);
}

}  // namespace
}  // namespace zl
