#pragma once
// Every English message that the download, platform and window layers raise, in one
// place: the user reads them in the error box, and peers of this program
// (scripts that read the box) know them word for word. The error box appends
// its own full stop (WithFullStop), so a text that ends in "." keeps one.
// The Chinese texts of the update pass live with the pass.
namespace dravenor::core::messages {

// HTTP client
inline constexpr char kConnectionClosedGracefully[] = "Connection Closed Gracefully.";
inline constexpr char kReadTimeout[] = "Read Timeout";
inline constexpr char kMaxLineLengthExceeded[] = "Max line length exceeded.";
inline constexpr char kUndefinedSituation[] = "Undefined situation";
inline constexpr char kInvalidChunkSize[] = "Invalid chunk size";
inline constexpr char kHeaderSectionTooLarge[] = "Header section too large.";
inline constexpr char kResponseBodyTooLarge[] = "Response body too large.";
// A URL the client cannot use: the URL or the port text follows.
inline constexpr char kInvalidUrlPrefix[] = "Invalid URL: ";
inline constexpr char kInvalidPortPrefix[] = "Invalid port: ";
// Memory buffer
inline constexpr char kOutOfMemory[] = "Out of memory while expanding memory stream";
// File save: the path follows "Cannot create file ".
inline constexpr char kCannotCreateFilePrefix[] = "Cannot create file ";
inline constexpr char kStreamWriteError[] = "Stream write error";
// Registry: the value's name follows, in single quotes.
inline constexpr char kRegistryGetDataFailedPrefix[] = "Failed to get data for '";
inline constexpr char kRegistryInvalidTypePrefix[] = "Invalid data type for '";
// System errors: the system's own words, or this when it has none.
inline constexpr char kSystemErrorPrefix[] = "system error ";  // followed by the code
// Window layer (start-up): the system's reason follows.
inline constexpr char kCannotCreateWindowPrefix[] = "Cannot create ";  // then what, ": " and the reason
inline constexpr char kCannotRegisterWindowClass[] = "Cannot register a window class: ";
inline constexpr char kUnknownFailure[] = "Unknown failure";

}  // namespace dravenor::core::messages
