// The sign-in to a proxy leg by leg, with a scripted system: handshakes that
// hand out fixed tokens or refuse, and a credential store of fixed contents.
// Each row is a whole sign-in: the 407s the proxy sends, the headers that go
// back, and the failure that ends it.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/exception.h"
#include "proxy/proxy_sign_in.h"

namespace dravenor::net {
namespace {

// A handshake whose legs are scripted: each entry is the token it gives
// for the challenge it expects, or a refusal.
struct Leg {
    // With the defaults a leg succeeds and leaves the handshake open, so {"", "type1"} is an
    // opening leg that expects no challenge yet.
    Leg(std::string expected, std::string given, bool done = false, std::string refused = {})
        : expectedChallenge(std::move(expected)),
          token(std::move(given)),
          complete(done),
          refusal(std::move(refused)) {}
    // The bytes after base64 decoding, not the text of the header.
    std::string expectedChallenge;
    // Raw bytes too; the sign-in encodes them, so "type1" goes out as "dHlwZTE=".
    std::string token;
    bool complete;
    std::string refusal;  // set: the system refuses this leg
};

// Plays its legs strictly in order, one for each call of Next. It owns a copy of the script, so
// several handshakes can start from the same one without disturbing each other.
class ScriptedHandshake final : public SecurityHandshake {
public:
    explicit ScriptedHandshake(std::vector<Leg> legs) : legs_(std::move(legs)) {}
    HandshakeStep Next(std::string_view challengeToken) override {
        // A call beyond the script becomes a refusal, which then shows up in the row's failure
        // text instead of reading past the vector.
        if (next_ >= legs_.size()) throw SignInRefused("no further leg scripted");
        const Leg& leg = legs_[next_++];
        // The string keeps the full length of the view, so zero bytes inside a challenge are
        // compared too. A mismatch is reported, but the leg still answers.
        EXPECT_EQ(std::string(challengeToken), leg.expectedChallenge);
        if (!leg.refusal.empty()) throw SignInRefused(leg.refusal);
        return {leg.token, leg.complete};
    }

private:
    std::vector<Leg> legs_;
    std::size_t next_ = 0;
};

using Legs = std::optional<std::vector<Leg>>;  // none: the handshake is refused at its start

struct System {
    // With no arguments both handshakes are refused at their start and no credential is stored. An
    // empty {} for the legs means none, which is not the same as a script with no legs.
    explicit System(Legs negotiating = {}, Legs ntlmLegs = {}, std::optional<StoredCredential> storedCredential = {})
        : negotiate(std::move(negotiating)), ntlm(std::move(ntlmLegs)), stored(std::move(storedCredential)) {}
    Legs negotiate;
    Legs ntlm;
    std::optional<StoredCredential> stored;
    // Grows over the life of the object, in the order the system was asked; nothing here clears
    // it.
    std::vector<std::string> started;  // "Negotiate HTTP/<host>", "read <target>"

    SignInMeans Means() {
        // Both callables keep a pointer to this System, so it must stay alive and in place for as
        // long as the sign-in may call them.
        return SignInMeans{[this](AuthScheme scheme, const std::string& host) -> std::unique_ptr<SecurityHandshake> {
                               const bool negotiating = scheme == AuthScheme::kNegotiate;
                               // Recorded before a possible refusal, so that a failed attempt is
                               // visible as well. Any scheme other than Negotiate is treated as
                               // NTLM here.
                               started.push_back(std::string(negotiating ? "Negotiate" : "NTLM") + " HTTP/" + host);
                               const auto& legs = negotiating ? negotiate : ntlm;
                               if (!legs)
                                   throw SignInRefused("the system's security package refused it (error 0x8009030E)");
                               return std::make_unique<ScriptedHandshake>(*legs);
                           },
                           [this](const std::string& target) {
                               // The credential is returned whatever the target is; a wrong target
                               // shows only in this record.
                               started.push_back("read " + target);
                               return stored;
                           }};
    }
};

struct SignInCase {
    const char* what;
    System system;
    // The outer list has one entry for each 407, the inner one has that answer's header fields. A
    // single field may itself hold several challenges.
    std::vector<std::vector<std::string>> answers;  // the Proxy-Authenticate values of each 407
    // One entry shorter than `answers` when the last answer ends in a failure.
    std::vector<std::string> authorizations;        // what each one gave
    std::string failure;                            // empty: no failure after the last answer
    std::vector<std::string> started;
};

// Stops inside the bracket: each row adds the offered names, the closing bracket and the reasons.
const std::string kFailed = "The proxy asks for credentials and none of the schemes it offers served (offered: ";

TEST(ProxySignIn, LegByLeg) {
    // The length is given because the second byte is zero: 2 + 9 = 11 bytes. The literal is in two
    // parts because the "c" of "challenge" is a hex digit and would otherwise be read into the
    // escape before it.
    const std::string challenge = std::string(
        "\x02\x00"
        "challenge",
        11);
    const std::string challengeText = "AgBjaGFsbGVuZ2U=";  // base64 of `challenge`
    // A run of "A" whose length is a multiple of four (8192 + 4) is valid base64, so only the
    // limit on its size can reject it.
    const std::string longToken(kMaxChallengeTokenChars + 4, 'A');
    // The usual exchange: the first leg opens without a challenge, the second answers it and
    // completes. Negotiate and NTLM rows use it alike.
    const std::vector<Leg> ntlm = {{"", "type1"}, {challenge, "type3", true}};
    const StoredCredential alice{"alice", "s3cret"};
    // Some scripts offer more than the sign-in may take. In the row of three legs a fourth would
    // give "d", so the failure there must come from the sign-in's own limit. In the row that
    // starts over, the second leg expects `challenge`, so passing the bare one on to the handshake
    // would be reported.
    const std::vector<SignInCase> cases = {
        {"Basic with a stored credential",
         System({}, {}, alice),
         {{"Basic realm=\"corp\""}},
         {"Basic YWxpY2U6czNjcmV0"},
         "",
         {"read DravenorUpdate:proxy.corp:8080"}},
        {"Basic offered, nothing stored",
         System(),
         {{"Basic realm=\"corp\""}},
         {},
         kFailed + "Basic): Basic: no credential DravenorUpdate:proxy.corp:8080 in the Credential Manager",
         {"read DravenorUpdate:proxy.corp:8080"}},
        {"Basic refused once sent: no second try",
         System({}, {}, alice),
         {{"Basic realm=a"}, {"Basic realm=a"}},
         {"Basic YWxpY2U6czNjcmV0"},
         kFailed + "Basic): Basic: the proxy refused the stored credential",
         {"read DravenorUpdate:proxy.corp:8080"}},
        {"NTLM in two legs",
         System({}, ntlm),
         {{"NTLM"}, {"NTLM " + challengeText}},
         {"NTLM dHlwZTE=", "NTLM dHlwZTM="},
         "",
         {"NTLM HTTP/proxy.corp"}},
        {"Negotiate comes before NTLM and Basic",
         System(ntlm, ntlm, alice),
         {{"Basic realm=x", "NTLM", "Negotiate"}, {"Negotiate " + challengeText}},
         {"Negotiate dHlwZTE=", "Negotiate dHlwZTM="},
         "",
         {"Negotiate HTTP/proxy.corp"}},
        {"Negotiate refused by the system: NTLM serves",
         System({}, ntlm),
         {{"Negotiate, NTLM"}},
         {"NTLM dHlwZTE="},
         "",
         {"Negotiate HTTP/proxy.corp", "NTLM HTTP/proxy.corp"}},
        {"nothing serves: every offered scheme with its reason, in the proxy's order",
         System(),
         {{"Digest realm=r", "Negotiate", "NTLM", "Basic realm=b"}},
         {},
         kFailed + "Digest, Negotiate, NTLM, Basic): Digest: not supported; "
                   "Negotiate: the system's security package refused it (error 0x8009030E); "
                   "NTLM: the system's security package refused it (error 0x8009030E); "
                   "Basic: no credential DravenorUpdate:proxy.corp:8080 in the Credential Manager",
         {"Negotiate HTTP/proxy.corp", "NTLM HTTP/proxy.corp", "read DravenorUpdate:proxy.corp:8080"}},
        {"a 407 that names no scheme", System(), {{}}, {}, kFailed + "none): the proxy named no scheme", {}},
        {"a 407 after the handshake was complete",
         System({}, ntlm),
         {{"NTLM"}, {"NTLM " + challengeText}, {"NTLM"}},
         {"NTLM dHlwZTE=", "NTLM dHlwZTM="},
         kFailed + "NTLM): NTLM: the proxy refused the sign-in",
         {"NTLM HTTP/proxy.corp"}},
        {"the proxy starts over with a bare challenge",
         System({}, ntlm),
         {{"NTLM"}, {"NTLM"}},
         {"NTLM dHlwZTE="},
         kFailed + "NTLM): NTLM: the proxy refused the sign-in",
         {"NTLM HTTP/proxy.corp"}},
        {"the other schemes are not tried once one began",
         System({}, ntlm, alice),
         {{"NTLM, Basic realm=x"}, {"Basic realm=x"}},
         {"NTLM dHlwZTE="},
         kFailed + "NTLM, Basic): NTLM: the proxy refused the sign-in; Basic: not tried once NTLM had begun",
         {"NTLM HTTP/proxy.corp"}},
        {"a challenge that is no base64",
         System({}, ntlm),
         {{"NTLM"}, {"NTLM AgBj!GFs"}},
         {"NTLM dHlwZTE="},
         kFailed + "NTLM): NTLM: the proxy's challenge is not valid base64",
         {"NTLM HTTP/proxy.corp"}},
        {"a challenge beyond the token limit",
         System({}, ntlm),
         {{"NTLM"}, {"NTLM " + longToken}},
         {"NTLM dHlwZTE="},
         kFailed + "NTLM): NTLM: the proxy's challenge is larger than 8192 characters",
         {"NTLM HTTP/proxy.corp"}},
        {"the system refuses the challenge",
         System({}, std::vector<Leg>{{"", "type1"}, {challenge, "", false, "no"}}),
         {{"NTLM"}, {"NTLM " + challengeText}},
         {"NTLM dHlwZTE="},
         kFailed + "NTLM): NTLM: no",
         {"NTLM HTTP/proxy.corp"}},
        {"at most three legs",
         System({}, std::vector<Leg>{{"", "a"}, {challenge, "b"}, {challenge, "c"}, {challenge, "d"}}),
         {{"NTLM"}, {"NTLM " + challengeText}, {"NTLM " + challengeText}, {"NTLM " + challengeText}},
         {"NTLM YQ==", "NTLM Yg==", "NTLM Yw=="},
         kFailed + "NTLM): NTLM: the proxy still asked after three legs",
         {"NTLM HTTP/proxy.corp"}},
    };
    // A copy of the row, because the sign-in adds to `started` and the table is const. Means()
    // points into this copy, which stays put until the round ends.
    for (SignInCase c : cases) {
        ProxySignIn signIn("proxy.corp", 8080, c.system.Means());
        std::vector<std::string> authorizations;
        std::string failure;
        // The try encloses the whole loop: a failure skips the remaining answers but keeps the
        // authorizations gathered before it, and both are compared below.
        try {
            for (const auto& answer : c.answers) {
                authorizations.push_back(signIn.NextAuthorization({answer.begin(), answer.end()}));
            }
        } catch (const core::NetworkError& error) {
            failure = error.Message();
        }
        EXPECT_EQ(authorizations, c.authorizations) << c.what;
        EXPECT_EQ(failure, c.failure) << c.what;
        // Shows what was not done as well: in the row where Basic is refused once sent, the
        // credential is read a single time although two 407s came.
        EXPECT_EQ(c.system.started, c.started) << c.what;
    }
}

TEST(ProxySignIn, OnlyAHandshakeUnderWayIsBoundToItsConnection) {
    // The second leg expects the single byte "x", which the proxy sends below as "eA==".
    System system({}, std::vector<Leg>{{"", "type1"}, {"x", "type3", true}}, StoredCredential{"u", "p"});
    ProxySignIn ntlm("proxy.corp", 8080, system.Means());
    ntlm.NextAuthorization({"NTLM"});
    // The first token may still go over a new connection: nothing is under way yet.
    EXPECT_FALSE(ntlm.BoundToConnection());
    // This token completes the handshake, yet the sign-in stays bound: the proxy has to receive it
    // on the connection its challenge came from.
    ntlm.NextAuthorization({"NTLM eA=="});
    EXPECT_TRUE(ntlm.BoundToConnection());
    try {
        ntlm.FailClosedBetweenLegs();
        // Reached only when the call returns, which would let a lost connection pass unnoticed.
        ADD_FAILURE() << "a lost connection did not fail";
    } catch (const core::NetworkError& error) {
        EXPECT_EQ(error.Message(), kFailed + "NTLM): NTLM: the proxy closed the connection between legs");
    }
    // The same System serves again. Only Basic is offered here, so its NTLM script is not touched,
    // and a sign-in without a handshake has nothing to tie it to a connection.
    ProxySignIn basic("proxy.corp", 8080, system.Means());
    basic.NextAuthorization({"Basic realm=x"});
    EXPECT_FALSE(basic.BoundToConnection());
}

TEST(ProxySignIn, AHostileListOfSchemesIsCutInTheText) {
    System system;
    ProxySignIn signIn("p", 1, system.Means());
    std::vector<std::string> names;
    for (int i = 0; i < 50; ++i) names.push_back("S" + std::to_string(i));
    // Replaced before the views are made, since they point into these strings and would dangle
    // after a later change.
    names[7] = "S7" + std::string(100, 'x');
    std::vector<std::string_view> fields(names.begin(), names.end());
    try {
        signIn.NextAuthorization(fields);
        ADD_FAILURE() << "no failure";
    } catch (const core::NetworkError& error) {
        // A name longer than 40 characters is cut too.
        const std::string cut = "S7" + std::string(38, 'x') + "...";
        // Eight of the fifty names are written out, which leaves 50 - 8 = 42 for the count. The
        // reasons stop at the same eight, and the shortened name appears in both places.
        EXPECT_EQ(error.Message(), kFailed + "S0, S1, S2, S3, S4, S5, S6, " + cut +
                                       " and 42 more): S0: not supported; "
                                       "S1: not supported; S2: not supported; S3: not supported; "
                                       "S4: not supported; S5: not supported; S6: not supported; " +
                                       cut + ": not supported");
    }
}

}  // namespace
}  // namespace dravenor::net
