/*
 * Tests MD5 and Base64 against fixed vectors, and MD5 also against OpenSSL as an independent
 * reference. The random test feeds one input through MD5Init, repeated MD5Update and MD5Final,
 * then compares the hex text with a one-shot digest of the same bytes.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <random>
#include <string>

#include "core/base64.h"
#include "core/md5.h"

namespace zl {
namespace {

std::string Hex(const MD5Digest& digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (auto byte : digest) {
        // The high four bits come first, so byte 0xd4 gives "d4".
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0xF]);
    }
    return out;
}

MD5Digest OpenSslMd5(const std::string& bytes) {
    MD5Digest digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr);
    return digest;
}

TEST(MD5, Rfc1321TestSuite) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
         "0",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [input, expected] : vectors) {
        EXPECT_EQ(Hex(MD5Of(input)), expected) << input;
    }
}

TEST(MD5, AgreesWithOpenSslInAnyChunkingOfRandomInputs) {
    // The fixed seed makes the inputs and chunk sizes the same on every run, so a failure can be
    // repeated.
    std::mt19937 random(1321);
    for (int round = 0; round < 200; ++round) {
        std::string input(random() % 300, '\0');
        for (char& c : input) {
            c = static_cast<char>(random());
        }
        MD5Context context;
        MD5Init(context);
        for (size_t at = 0; at < input.size();) {
            // Chunks are 0 to 69 bytes long, so they include empty updates and ones that cross
            // MD5's 64-byte block. An empty chunk leaves the position alone and the loop draws
            // again.
            const size_t chunk = std::min<size_t>(random() % 70, input.size() - at);
            MD5Update(context, input.data() + at, chunk);
            at += chunk;
        }
        MD5Digest digest;
        MD5Final(digest, context);
        ASSERT_EQ(Hex(digest), Hex(OpenSslMd5(input))) << "length " << input.size();
        EXPECT_EQ(context.count[0], 0u);  // the context is cleared
    }
}

TEST(Base64, PaddingAndRoundTrip) {
    // The last vector needs its explicit length because it ends in a zero byte. FF FE 00 splits
    // into the six-bit values 63, 63, 56 and 0, which gives "//4A".
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xFF\xFE\x00", 3), "//4A"},
    };
    for (const auto& [bytes, text] : vectors) {
        EXPECT_EQ(EncodeBase64(bytes), text);
        EXPECT_EQ(DecodeBase64(text), bytes);
    }
}

TEST(Base64, LenientDecodingAsPeersExpect) {
    EXPECT_EQ(DecodeBase64("Zm9vYmFy"
                           "Zm9"),
              "foobar");  // a short last group is ignored
    EXPECT_EQ(DecodeBase64("Zm9vY"), "foo");
    EXPECT_EQ(DecodeBase64("A*A="), std::string("\x00\x00", 2));  // "*" counts as 0
    // Padding ends only its own group of four: "Zg==" gives "f", then "Zm8=" gives "fo".
    EXPECT_EQ(DecodeBase64("Zg==Zm8="), "ffo");
}

}  // namespace
}  // namespace zl
