// What the program and its proxy lookup process say to each other: the
// request goes there and back unchanged, and an answer is taken only whole,
// well-formed and within its size limit (part of it is a script server's).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "proxy/lookup_process_protocol.h"

namespace dravenor::net {
namespace {

TEST(LookupArguments, GoThereAndBack) {
    const std::vector<LookupRequest> requests = {
        {3000, false, "http://localhost:18931/quickvane/server.ini", "http://127.0.0.1:18938/x.pac"},
        {0, true, "https://update.kestrum.com/x", ""},
        // Blanks, quotes and bytes beyond ASCII cannot break the command line.
        {21000, true, "http://a/\" b\\ c", "file:///C:/Program Files/\xE4\xB8\xAD.pac"},
    };
    for (const LookupRequest& request : requests) {
        const std::string arguments = LookupArguments(request);
        EXPECT_EQ(arguments.find_first_of("\"\\\t"), std::string::npos) << arguments;
        EXPECT_EQ(ParseLookupArguments(arguments), request) << arguments;
    }
}

TEST(ParseLookupArguments, RefusesAnythingElse) {
    const std::vector<std::string> refused = {
        "",
        "--proxy-script-lookup",
        "--proxy-script-lookup 3000 0 6869",           // too few words
        "--proxy-script-lookup 3000 0 - -",            // no target URL
        "--proxy-script-lookup 3000 2 6869 -",         // detection neither 0 nor 1
        "--proxy-script-lookup -1 0 6869 - ",          // a negative timeout, and a trailing blank
        "--proxy-script-lookup 99999999999 0 6869 -",  // out of range
        "--proxy-script-lookup 3000 0 686 -",          // odd number of digits
        "--proxy-script-lookup 3000 0 68ZZ -",         // not hexadecimal
        "--proxy-script-lookup 3000 0 6869 - extra",
        "--other 3000 0 6869 -",
        "--proxy-script-lookup  3000 0 6869 -",  // two blanks
    };
    EXPECT_TRUE(ParseLookupArguments("--proxy-script-lookup 3000 0 6869 -").has_value());
    for (const std::string& arguments : refused) {
        EXPECT_EQ(ParseLookupArguments(arguments), std::nullopt) << arguments;
    }
}

struct AnswerCase {
    std::string answer;
    std::optional<ProxySettings> settings;
};

TEST(ParseLookupAnswer, Table) {
    const std::vector<AnswerCase> cases = {
        {LookupAnswer(ProxySettings{"a:8080;b:8080", "<local>"}, false), ProxySettings{"a:8080;b:8080", "<local>"}},
        {LookupAnswer(ProxySettings{"a:8080", ""}, false), ProxySettings{"a:8080", ""}},
        {LookupAnswer(std::nullopt, true), ProxySettings{}},
        // No answer: the static settings decide.
        {LookupAnswer(std::nullopt, false), std::nullopt},
        {"", std::nullopt},
        // Cut short, or more than it should hold.
        {"PROXY\na:8080\n", std::nullopt},
        {"PROXY\na:8080", std::nullopt},
        {"DIRECT", std::nullopt},
        {"DIRECT\nPROXY\n", std::nullopt},
        {"PROXY\na:8080\nb\nc\n", std::nullopt},
        {"proxy\na:8080\n\n", std::nullopt},
        {"PROXY\n" + std::string(kMaxLookupAnswerBytes, 'a') + "\n\n", std::nullopt},
    };
    for (const AnswerCase& c : cases) {
        EXPECT_EQ(ParseLookupAnswer(c.answer), c.settings) << c.answer.substr(0, 40);
    }
    // The largest answer that is taken.
    const std::string list(kMaxLookupAnswerBytes - 8, 'a');
    EXPECT_EQ(ParseLookupAnswer("PROXY\n" + list + "\n\n"), (ProxySettings{list, ""}));
}

}  // namespace
}  // namespace dravenor::net
