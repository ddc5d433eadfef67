// libFuzzer target for a proxy's 407: the input's lines are the
// Proxy-Authenticate values of one answer after another, read by the
// challenge parser and the sign-in (with a system that always gives a token
// and holds a credential), so every leg's rules meet hostile bytes. The
// failure text stays short whatever the proxy sends, and base64 goes both
// ways for any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/exception.h"
#include "proxy/proxy_sign_in.h"

namespace {

using namespace dravenor::net;

struct AlwaysAToken final : SecurityHandshake {
    HandshakeStep Next(std::string_view challenge) override {
        return {"t" + std::string(challenge.substr(0, 4)), false};
    }
};

SignInMeans Lenient() {
    return SignInMeans{[](AuthScheme, const std::string&) { return std::make_unique<AlwaysAToken>(); },
                       [](const std::string&) {
                           return std::optional<StoredCredential>(StoredCredential{"u", "p"});
                       }};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (DecodeBase64(EncodeBase64(input)) != std::string(input)) std::abort();

    // Answers are separated by an empty line, fields by a line end.
    std::vector<std::vector<std::string_view>> answers(1);
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string_view::npos) end = input.size();
        const std::string_view line = input.substr(start, end - start);
        if (line.empty()) {
            answers.emplace_back();
        } else {
            answers.back().push_back(line);
        }
        start = end + 1;
    }
    ProxySignIn signIn("proxy.test", 8080, Lenient());
    int legs = 0;
    try {
        for (const auto& answer : answers) {
            const std::string authorization = signIn.NextAuthorization(answer);
            if (authorization.empty() || ++legs > ProxySignIn::kMaxLegs) std::abort();
        }
    } catch (const dravenor::core::NetworkError& error) {
        if (error.Message().size() > 2048) std::abort();
    }
    return 0;
}
