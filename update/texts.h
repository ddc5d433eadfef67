#pragma once
// Every Traditional Chinese text of the program, in one table: the window's
// title and first caption, each status line of the update pass and the pass's
// own failure messages. The error box appends its full stop (WithFullStop),
// so no message here ends in one.
#include <cstdint>
#include <string>
#include <string_view>

namespace dravenor::update::texts {

inline constexpr char kApplicationTitle[] = "Dravenor自動更新程式";

// Install line: the caption, then one of the two suffixes appended to what it shows.
inline constexpr char kInstallQuestion[] = "是否有安裝Kestrum Dravenor程式";
inline constexpr char kInstalledSuffix[] = ":OK!";
inline constexpr char kNotInstalledSuffix[] = "Error!";

// Version line.
inline constexpr char kConnecting[] = "連線至伺服器...";
inline constexpr char kConnected[] = "連線至伺服器...OK!";
inline constexpr char kNewestPrefix[] = "最新病毒碼:";  // followed by the version in decimal

// Pattern line.
inline constexpr char kAlreadyNewest[] = "已經是最新的病毒碼了!!";
inline constexpr char kDownloading[] = "下載病毒碼中...";
inline constexpr char kDownloaded[] = "下載病毒碼完成!!";
inline constexpr char kExtracted[] = "病毒碼解壓縮完成!!";

// Failures of the pass's own checks.
inline constexpr char kNoValidVersion[] = "伺服器的版本檔中沒有有效的病毒碼版本";
inline constexpr char kInvalidSignaturePrefix[] = "病毒碼檔案的數位簽章無效: ";  // followed by the package's name
inline constexpr char kCannotStartPrefix[] = "無法執行病毒碼檔案 ";              // the name, ":", the system's reason
inline constexpr char kInvalidPinsPrefix[] = "簽章信任設定無效: ";               // followed by the whole setting
// The package ran, yet the pattern it should have installed is not there.
inline constexpr char kPatternNotInstalledPrefix[] = "病毒碼 ";  // the version, the middle, the exit code
inline constexpr char kPatternNotInstalledMiddle[] = " 未安裝完成, 病毒碼檔案的結束代碼: ";
// The package (or a process it started) still ran at the run's time limit and was ended.
inline constexpr char kRanTooLongPrefix[] = "病毒碼檔案 ";  // the name, the middle, the limit
inline constexpr char kRanTooLongMiddle[] = " 執行超過 ";   // then the limit in seconds
inline constexpr char kRanTooLongSuffix[] = " 秒仍未結束, 已被終止";

// Failures of the version file's trust (with DRAVENOR_VERSION_FILE_PINS set).
// The signature file could not be fetched (a colon and the transfer's
// failure follow) or does not vouch for the version file.
inline constexpr char kVersionSignatureInvalid[] = "伺服器版本檔的數位簽章遺失或無效";
inline constexpr char kVersionFileUndated[] = "伺服器的版本檔中沒有有效的序號 (Serial) 或有效期限 (Expires) 值";
// An administrator reads the expiry beside his PC's clock: a wrong clock shows there.
inline constexpr char kVersionFileExpiredPrefix[] = "伺服器的版本檔已過期, 請確認電腦的時鐘; 有效期限: ";
inline constexpr char kVersionFileOlderPrefix[] =
    "伺服器的版本檔比已接受過的舊: 序號 ";  // its serial, the middle, ours
inline constexpr char kVersionFileOlderMiddle[] = " 低於已接受的序號 ";
inline constexpr char kVersionFileReplacedPrefix[] = "伺服器的版本檔與已接受過的同序號版本檔內容不同: 序號 ";

// The event log's trace of a pass that did not fail (a failure's event holds
// the error box's text).
inline constexpr char kTraceUpdatedPrefix[] = "病毒碼已更新: ";  // followed by the version in decimal
inline constexpr char kTraceNotInstalled[] = "沒有安裝Kestrum Dravenor程式";
inline constexpr char kTraceCancelled[] = "病毒碼更新已取消";
// A start that found a pass running ends at once; the trace says whose pass.
inline constexpr char kTracePassRunning[] = "病毒碼更新已在執行中, 這次啟動不再執行";
inline constexpr char kTraceOtherSession[] = " (另一個工作階段)";
inline std::string TracePassRunning(std::uint32_t processId, std::uint32_t sessionId, bool otherSession,
                                    std::string_view sinceUtc) {
    return std::string(kTracePassRunning) + ": 處理程序 " + std::to_string(processId) + ", 工作階段 " +
           std::to_string(sessionId) + (otherSession ? kTraceOtherSession : "") + ", 自 " + std::string(sinceUtc) +
           " (UTC) 起";
}
inline std::string TraceUpdated(std::int32_t version) { return kTraceUpdatedPrefix + std::to_string(version); }
inline std::string TraceAlreadyNewest(std::int32_t version) {
    return std::string(kAlreadyNewest) + " " + kNewestPrefix + std::to_string(version);
}

inline std::string VersionSignatureNotFetched(std::string_view failure) {
    return std::string(kVersionSignatureInvalid) + ": " + std::string(failure);
}
inline std::string VersionFileExpired(std::string_view expires) {
    return kVersionFileExpiredPrefix + std::string(expires);
}
inline std::string VersionFileOlder(std::uint64_t serial, std::uint64_t accepted) {
    return kVersionFileOlderPrefix + std::to_string(serial) + kVersionFileOlderMiddle + std::to_string(accepted);
}
inline std::string VersionFileReplaced(std::uint64_t serial) {
    return kVersionFileReplacedPrefix + std::to_string(serial);
}

inline std::string InvalidSignature(std::string_view package) { return kInvalidSignaturePrefix + std::string(package); }
inline std::string PatternNotInstalled(std::string_view version, std::string_view exitCode) {
    return kPatternNotInstalledPrefix + std::string(version) + kPatternNotInstalledMiddle + std::string(exitCode);
}
inline std::string RanTooLong(std::string_view package, std::uint32_t limitSeconds) {
    return kRanTooLongPrefix + std::string(package) + kRanTooLongMiddle + std::to_string(limitSeconds) +
           kRanTooLongSuffix;
}
inline std::string CannotStart(std::string_view package, std::string_view systemReason) {
    return kCannotStartPrefix + std::string(package) + ":" + std::string(systemReason);
}

}  // namespace dravenor::update::texts
