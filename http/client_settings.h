#pragma once
// The HTTP client's waits and limits, handed in by its owner: http/ reads no
// build settings. The defaults are the release build's.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dravenor::net {

struct ClientSettings {
    // Longest wait for answer data; 0 or less waits without a limit of ours.
    int readTimeoutMilliseconds = 30000;
    // Longest wait for a connect to be answered; 0 or less leaves it to the system.
    int connectTimeoutMilliseconds = 21000;
    // An answer (head or body) that arrives slower than this many bytes per
    // second for lowSpeedTimeMilliseconds fails as a silent server does;
    // 0 for either turns the rule off.
    std::uint32_t lowSpeedLimitBytesPerSecond = 1024;
    int lowSpeedTimeMilliseconds = 60000;
    // SHA-256 hashes (lower-case hex) of SubjectPublicKeyInfos of which an
    // https server's chain must hold one; empty: any chain the system
    // trusts. None when the setting was malformed: every https connection
    // then fails.
    std::optional<std::vector<std::string>> tlsPins = std::vector<std::string>();
    // The longest the client's transfers may take together, from the start of
    // its first request, before they fail as a silent server does; 0 or
    // less: no limit.
    int maxTransferMilliseconds = 3600000;
};

}  // namespace dravenor::net
