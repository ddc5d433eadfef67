// DRAVENOR_SIGNER_PINS as the program reads it at start-up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "authenticode/signer_pins.h"

namespace dravenor::authenticode {
namespace {

std::vector<std::string> HexOf(std::string_view setting) {
    const auto pins = SignerPins::Parse(setting);
    EXPECT_TRUE(pins.has_value()) << setting;
    // The expectation above does not stop the test, so a marker stands in for a refused setting
    // and no empty optional is read.
    return pins ? pins->Hex() : std::vector<std::string>{"<malformed>"};
}

TEST(SignerPins, ParsesSemicolonSeparatedHexInAnyCase) {
    // Both are 64 digits, the length of a SHA-256 in hex; `b` mixes cases to show that parsing
    // lowers them.
    const std::string a(64, 'a'), b = "0123456789ABCDEFabcdef0123456789abcdef0123456789ABCDEF0123456789";
    EXPECT_EQ(HexOf(""), std::vector<std::string>{});
    // Entries that are blank after trimming are skipped, not refused.
    EXPECT_EQ(HexOf(" ; ;"), std::vector<std::string>{});
    EXPECT_EQ(HexOf(a), std::vector<std::string>{a});
    EXPECT_EQ(HexOf(" " + a + " ;\t" + b + ";"),
              (std::vector<std::string>{a, "0123456789abcdefabcdef0123456789abcdef0123456789abcdef0123456789"}));
}

TEST(SignerPins, RejectsEntriesThatAreNotSha256Hex) {
    const std::string good(64, 'f');
    // The 0x row is 64 characters long, so its x must be what fails it. In the last row one short
    // entry spoils the whole setting, although the first is good.
    for (const std::string& bad :
         {std::string(63, 'f'), std::string(65, 'f'), "0x" + std::string(62, 'f'), std::string(63, 'f') + "g",
          good.substr(0, 32) + " " + good.substr(32), good + ";" + good.substr(1)}) {
        EXPECT_FALSE(SignerPins::Parse(bad).has_value()) << bad;
    }
}

TEST(SignerPins, ContainsOnlyWholeLowerCaseDigests) {
    const std::string a(64, 'a'), b(64, 'b');
    // Upper case is lowered while parsing, but Contains does not lower what it is asked for.
    const SignerPins pins = *SignerPins::Parse(std::string(64, 'A') + ";" + b);
    EXPECT_TRUE(pins.Contains(a));
    EXPECT_TRUE(pins.Contains(b));
    EXPECT_FALSE(pins.Contains(std::string(64, 'A')));  // hashes are compared as the check writes them
    EXPECT_FALSE(pins.Contains(a.substr(1)));
    EXPECT_FALSE(pins.Contains(""));
    EXPECT_FALSE(SignerPins().Contains(a));
    EXPECT_EQ(pins.Joined(), a + ";" + b);
}

}  // namespace
}  // namespace dravenor::authenticode
