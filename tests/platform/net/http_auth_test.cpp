/*
 * Checks how HTTP authentication challenges are parsed, how one is chosen and how the answer is
 * built for Basic and Digest. Header text is parsed into a list of challenges, and one of them
 * goes with the credentials, the method and the target into the Digest answer. The expected
 * digests are either published examples or hashes put together in the test. An empty result means
 * that no answer can be given, which the tests check apart from a wrong one.
 */
#include "platform/net/http_auth.h"

#include <gtest/gtest.h>

namespace zl::net {
namespace {

// Each value is added as a header field of its own, as a server may send them. The status stays
// 401 even for the proxy field, so in these tests the flag given to StrongestChallenge decides
// which field is read.
HttpResponseHead ResponseWith(const char* field, std::initializer_list<const char*> values) {
    HttpResponseHead head;
    head.status = 401;
    for (const char* value : values) {
        head.headers.Add(field, value);
    }
    return head;
}

TEST(HttpAuthTest, BasicAnswer) {
    // The expected text is the Base64 form of user name, colon and password.
    EXPECT_EQ(BasicAuthorization({"Aladdin", "open sesame"}), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
}

TEST(HttpAuthTest, ParsesSeveralChallengesInOneField) {
    // Commas separate challenges and parameters but also occur inside quotes, as in "a, b", so
    // splitting at every comma would break the second challenge. The escaped quote in the nonce
    // must come out as a plain one.
    const auto challenges = ParseAuthChallenges(
        "Basic realm=\"simple\", Digest realm=\"a, b\", qop=\"auth,auth-int\", "
        "nonce=\"n\\\"1\", algorithm=MD5");
    ASSERT_EQ(challenges.size(), 2u);
    EXPECT_TRUE(challenges[0].IsBasic());
    EXPECT_EQ(challenges[0].Param("realm"), "simple");
    EXPECT_TRUE(challenges[1].IsDigest());
    EXPECT_EQ(challenges[1].Param("realm"), "a, b");
    EXPECT_EQ(challenges[1].Param("qop"), "auth,auth-int");
    EXPECT_EQ(challenges[1].Param("nonce"), "n\"1");
    EXPECT_EQ(challenges[1].Param("algorithm"), "MD5");
}

TEST(HttpAuthTest, PicksTheStrongestSchemeWeCanAnswer) {
    auto basicOnly = ResponseWith("Proxy-Authenticate", {"Basic realm=\"p\""});
    EXPECT_TRUE(StrongestChallenge(basicOnly, true)->IsBasic());
    // Same response, other flag: a proxy's challenge must not be taken for one from the server.
    EXPECT_FALSE(StrongestChallenge(basicOnly, false));
    auto both = ResponseWith("WWW-Authenticate", {"Basic realm=\"r\"", "Digest nonce=\"x\""});
    // Digest wins although Basic comes first, so strength decides and not order.
    EXPECT_TRUE(StrongestChallenge(both, false)->IsDigest());
    // A Digest algorithm other than MD5 cannot be answered; Basic is taken instead.
    auto sha = ResponseWith("WWW-Authenticate",
                            {"Digest nonce=\"x\", algorithm=SHA-256", "Basic realm=\"r\""});
    EXPECT_TRUE(StrongestChallenge(sha, false)->IsBasic());
}

// The worked examples of RFC 2617 (qop=auth) and RFC 7616 section 3.9.1 (MD5, opaque).
TEST(HttpAuthTest, DigestAnswersMatchTheRfcExamples) {
    const auto rfc2617 = ParseAuthChallenges(
        "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
        "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
        "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
    // The client nonce comes from a function passed in; a fixed one is needed here because it is
    // hashed into the response.
    const auto a = DigestAuthorization(rfc2617[0], {"Mufasa", "Circle Of Life"},
                                       {"GET", "/dir/index.html"}, 1, [] { return "0a4f113b"; });
    ASSERT_TRUE(a);
    EXPECT_NE(a->find("response=\"6629fae49393a05397450978507c4ef1\""), std::string::npos) << *a;
    // The request count 1 is written as eight hexadecimal digits.
    EXPECT_NE(a->find("nc=00000001"), std::string::npos);
    EXPECT_NE(a->find("cnonce=\"0a4f113b\""), std::string::npos);
    EXPECT_NE(a->find("opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""), std::string::npos);

    const auto rfc7616 = ParseAuthChallenges(
        "Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=MD5, "
        "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
        "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"");
    // The password differs from the first example in the small "of", and the response depends on
    // it.
    const auto b =
        DigestAuthorization(rfc7616[0], {"Mufasa", "Circle of Life"}, {"GET", "/dir/index.html"}, 1,
                            [] { return "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ"; });
    ASSERT_TRUE(b);
    EXPECT_NE(b->find("response=\"8ca523f5e9506fed4657c9700eebdbec\""), std::string::npos) << *b;
}

TEST(HttpAuthTest, DigestWithoutQopUsesTheShortForm) {
    const auto challenge = ParseAuthChallenges("Digest realm=\"fnln_skozs\", nonce=\"abc\"")[0];
    const auto answer = DigestAuthorization(challenge, {"bob", "pw"}, {"GET", "/uploadStatus?1"});
    ASSERT_TRUE(answer);
    // Without qop the response is the MD5 of ha1, the nonce and ha2 joined by colons; count and
    // client nonce stay out. The query is part of the hashed target, so "?1" must be kept.
    const std::string ha1 = Md5Hex("bob:fnln_skozs:pw");
    const std::string ha2 = Md5Hex("GET:/uploadStatus?1");
    EXPECT_NE(answer->find("response=\"" + Md5Hex(ha1 + ":abc:" + ha2) + "\""), std::string::npos);
    EXPECT_EQ(answer->find("qop"), std::string::npos);
    EXPECT_EQ(answer->find("cnonce"), std::string::npos);
}

TEST(HttpAuthTest, DigestReadsAQopListWithStrayEqualsSigns) {
    // Split at the comma this gives "a=b" and "=auth"; the second still has to count as an offer
    // of auth.
    const auto offered = ParseAuthChallenges("Digest nonce=\"n\", qop=\"a=b,=auth\"")[0];
    EXPECT_NE(DigestAuthorization(offered, {"u", "p"}, {"GET", "/"})->find("qop=auth"),
              std::string::npos);
    // Nothing usable remains of this list, so the answer is built as if no qop had been offered.
    const auto unknown = ParseAuthChallenges("Digest nonce=\"n\", qop=\"x=\"")[0];
    EXPECT_EQ(DigestAuthorization(unknown, {"u", "p"}, {"GET", "/"})->find("qop="),
              std::string::npos);
}

TEST(HttpAuthTest, DigestRefusesWhatItCannotAnswer) {
    // The nonce is part of what gets hashed, so a challenge without one has no answer.
    EXPECT_FALSE(DigestAuthorization(ParseAuthChallenges("Digest realm=\"r\"")[0], {"u", "p"},
                                     {"GET", "/"}));
    EXPECT_FALSE(
        DigestAuthorization(ParseAuthChallenges("Digest nonce=\"n\", algorithm=SHA-512-256")[0],
                            {"u", "p"}, {"GET", "/"}));
}

}  // namespace
}  // namespace zl::net
