// The challenges of a proxy's 407 and the base64 of its tokens, byte by byte.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "proxy/proxy_auth.h"

namespace dravenor::net {
namespace {

// Feeds fixed header values to the proxy challenge parser and compares the exact results, then
// does the same for base64 and the credential texts. ParseProxyChallenges splits the fields into
// schemes with their rest, and the usable schemes, the offered names and the lookup of one scheme
// are all derived from that parsed list. The tests share no state, so each can run alone.
struct ChallengeCase {
    const char* what;
    std::vector<std::string_view> fields;
    std::vector<std::pair<std::string, std::string>> challenges;  // scheme, rest
    std::vector<AuthScheme> usable;
};

TEST(ProxyChallenges, EveryFieldAndEveryChallengeInIt) {
    using enum AuthScheme;
    // A comma separates both challenges and parameters, so what follows it decides. In the Digest
    // row `nonce="n"` is a name with an equals sign and stays with Digest, while `Basic` followed
    // by a blank and its own parameter opens a new challenge.
    const std::vector<ChallengeCase> cases = {
        {"one bare scheme", {"NTLM"}, {{"NTLM", ""}}, {kNtlm}},
        {"several fields, preference not the proxy's order",
         {"Basic realm=\"corp\"", "NTLM", "Negotiate"},
         {{"Basic", "realm=\"corp\""}, {"NTLM", ""}, {"Negotiate", ""}},
         {kNegotiate, kNtlm, kBasic}},
        {"several challenges in one field",
         {"Basic realm=\"a\", NTLM, Negotiate"},
         {{"Basic", "realm=\"a\""}, {"NTLM", ""}, {"Negotiate", ""}},
         {kNegotiate, kNtlm, kBasic}},
        {"parameters after a comma belong to the challenge before",
         {"Digest realm=\"r\", nonce=\"n\", Basic realm=\"b\""},
         {{"Digest", "realm=\"r\", nonce=\"n\""}, {"Basic", "realm=\"b\""}},
         {kBasic}},
        {"a comma inside a quoted string separates nothing",
         {"Basic realm=\"a, NTLM\\\", Negotiate\""},
         {{"Basic", "realm=\"a, NTLM\\\", Negotiate\""}},
         {kBasic}},
        {"an NTLM challenge token with its padding",
         {"NTLM TlRMTVNTUAACAAAA=="},
         {{"NTLM", "TlRMTVNTUAACAAAA=="}},
         {kNtlm}},
        {"letter case of a scheme does not matter",
         {"nEgOtIaTe", "ntlm abc="},
         {{"nEgOtIaTe", ""}, {"ntlm", "abc="}},
         {kNegotiate, kNtlm}},
        {"empty elements and blanks", {" , ,\tBasic  realm=x ,", ""}, {{"Basic", "realm=x"}}, {kBasic}},
        {"a parameter with nothing before it is dropped", {"realm=x, Bearer"}, {{"Bearer", ""}}, {}},
        {"a scheme that runs into a quote is no challenge", {"Basic\"x\", NTLM"}, {{"NTLM", ""}}, {kNtlm}},
        {"a name that only starts like a scheme", {"NTLMv2, Basically"}, {{"NTLMv2", ""}, {"Basically", ""}}, {}},
        {"no field", {}, {}, {}},
    };
    for (const ChallengeCase& c : cases) {
        const std::vector<ProxyChallenge> parsed = ParseProxyChallenges(c.fields);
        // Copied into plain pairs so that one comparison covers number, order, spelling and rest.
        std::vector<std::pair<std::string, std::string>> got;
        for (const ProxyChallenge& challenge : parsed) got.emplace_back(challenge.scheme, challenge.rest);
        EXPECT_EQ(got, c.challenges) << c.what;
        // A parsed scheme need not be usable: Digest and Bearer appear among the challenges but
        // not here. The order is Negotiate, NTLM, Basic, whatever order the proxy sent.
        EXPECT_EQ(UsableSchemes(parsed), c.usable) << c.what;
    }
}

TEST(ProxyChallenges, OfferedNamesOnceEachAsSent) {
    // Repeats differ in letter case on purpose: "ntlm" and "BASIC" add no name, and the first
    // spelling is the one kept.
    const auto parsed = ParseProxyChallenges({"NTLM, Basic realm=a", "ntlm TlRMTVNT", "Digest a=b, BASIC"});
    EXPECT_EQ(OfferedSchemeNames(parsed), (std::vector<std::string>{"NTLM", "Basic", "Digest"}));
    // An assertion that ends the test, because the next line dereferences the pointer.
    ASSERT_NE(ChallengeFor(parsed, AuthScheme::kNtlm), nullptr);
    EXPECT_EQ(ChallengeFor(parsed, AuthScheme::kNtlm)->rest, "");  // the first one of the scheme
    EXPECT_EQ(ChallengeFor(parsed, AuthScheme::kNegotiate), nullptr);
}

TEST(Base64, BothWaysAndStrict) {
    // One, two and three bytes cover both lengths of padding and none. The row with a zero byte
    // gives its length, since a plain literal would end there, and its text uses both "+" and "/".
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {std::string("\x00\xff\xfe", 3), "AP/+"},
        {"user:p\xc3\xa4ss", "dXNlcjpww6Rzcw=="},
    };
    for (const auto& [bytes, text] : pairs) {
        EXPECT_EQ(EncodeBase64(bytes), text);
        // Compared as an optional, so that empty text decoding to an empty string differs from a
        // failure to decode.
        EXPECT_EQ(DecodeBase64(text), std::optional<std::string>(bytes)) << text;
    }
    // Among these are missing or misplaced padding, text after the padding, blanks and line
    // breaks, and "-" from the URL alphabet. Each must fail as a whole, with no partial result.
    for (const char* bad : {"Zg", "Zg=", "Z===", "Zg==Zg==", "Zm9v!", "Zm 9v", "Zm9-", "=Zg=", "Zg=a", "Zm9v\r\n"}) {
        EXPECT_EQ(DecodeBase64(bad), std::nullopt) << bad;
    }
}

TEST(ProxyCredentials, TargetAndBasicValue) {
    // The port is part of the name, so two proxies on one host have separate credentials.
    EXPECT_EQ(StoredCredentialTarget("proxy.corp", 8080), "DravenorUpdate:proxy.corp:8080");
    EXPECT_EQ(BasicAuthorization("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    // A colon in the password stays: only the first one separates.
    EXPECT_EQ(BasicAuthorization("u", "a:b"), "Basic dTphOmI=");
}

}  // namespace
}  // namespace dravenor::net
