// Download benchmark: serves a body of N MiB over loopback (with
// Content-Length, or chunked in 1 MiB chunks) and fetches it with one of three
// clients, then prints the time, MiB/s, the progress events and peak memory,
// and the body's own time (from the first receive that brought body bytes
// to the last byte).
//
//   download_bench [--client ours|second|raw] [--mib N] [--mode length|chunked]
//                  [--url URL] [--output PATH]
//       ours: the program's own path (HttpClient + DownloadToFile: HEAD, GET
//             streaming into the save with its progress events, the move),
//             as the first request of the program's process: it also pays
//             for what a process does once, at its first connection (the
//             load of winhttp.dll and what it imports, for the proxy
//             settings; user32 is set up before, as the program's window has it);
//       second: the same download by a client that has made one request
//             (a HEAD, then Disconnect) before the clock starts, as a pass's
//             package download follows its version file: a new connection,
//             HEAD and GET as for ours, the proxy settings already read;
//       raw:  the floor the platform sets for a download that streams to
//             disk: one blocking socket, a receive of up to 1 MiB, a write of
//             what it brought, the next receive.
//       Without --url the body comes from a server thread of this process.
//   download_bench --serve [--mib N] [--mode length|chunked] [--requests K]
//       serves only (prints the URL) for other clients (curl -o, or this
//       program in another process), and stops by itself after K GET
//       requests or 10 minutes.
//
// One download per run, so the peak memory is that client's alone. The same
// source is the native benchmark (preset bench) and the Windows one (run
// under Wine by tests/bench/wine-bench).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#include <psapi.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#endif

#include "core/cancellation.h"
#include "core/exception.h"
#include "http/http_client.h"
#include "socket/socket.h"
#include "save/file_save.h"
#include "tests/net/test_socket.h"
#include "update/download.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kMiB = 1024 * 1024;
// The raw loop's largest receive: as much as the client takes at once. Under
// Wine each receive costs a round trip to the Wine server, so receives of
// 32768 bytes (the progress step) are about four times slower than these.
constexpr std::size_t kPiece = 1024 * 1024;

struct Options {
    std::size_t mebibytes = 256;
    bool chunked = false;
    bool serveOnly = false;
    bool raw = false;
    bool second = false;
    int requests = 10;
    std::string url;
    std::string output;
};

// The body: four different MiB blocks in turn, so a block out of place or
// a lost or doubled MiB shows in the check, and serving costs no copying
// (each block held with its chunk's framing when the body is chunked).
constexpr std::size_t kPatternBlocks = 4;
char BodyByte(std::size_t i) { return static_cast<char>(((i % kMiB) * 131 + (i / kMiB) % kPatternBlocks) & 0xFF); }

std::vector<char> BodyMiB(std::size_t index) {
    std::vector<char> block(kMiB);
    for (std::size_t i = 0; i < kMiB; ++i) block[i] = BodyByte(index * kMiB + i);
    return block;
}

const char kChunkLine[] = "100000\r\n";  // 1 MiB
const char kLastChunk[] = "0\r\n\r\n";

std::string AnswerHead(const Options& options) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
    if (options.chunked) {
        head += "Transfer-Encoding: chunked\r\n";
    } else {
        head += "Content-Length: " + std::to_string(options.mebibytes * kMiB) + "\r\n";
    }
    return head + "\r\n";
}

// Bytes of the GET answer after its head, as they go over the wire.
std::size_t WireBodySize(const Options& options) {
    if (!options.chunked) return options.mebibytes * kMiB;
    return options.mebibytes * (sizeof kChunkLine - 1 + kMiB + 2) + sizeof kLastChunk - 1;
}

// Serves HEAD and GET of any path on kept connections; GETs count towards
// the limit.
class BenchServer {
public:
    explicit BenchServer(const Options& options)
        : options_(options), listener_(dravenor::test::TestListener::OnLoopback()) {
        for (std::size_t i = 0; i < kPatternBlocks; ++i) {
            std::vector<char> block = BodyMiB(i);
            if (options_.chunked) {
                block.insert(block.begin(), kChunkLine, kChunkLine + sizeof kChunkLine - 1);
                block.insert(block.end(), {'\r', '\n'});
            }
            blocks_.push_back(std::move(block));
        }
        thread_ = std::thread([this] { Run(); });
    }
    ~BenchServer() {
        stop_ = true;
        thread_.join();
    }
    std::uint16_t Port() const { return listener_.Port(); }
    void WaitUntilDone() {
        while (!done_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

private:
    // Each MiB (with its chunk's framing) in one send, as an HTTP server
    // hands a buffer to the system: small sends of framing between them
    // would meet Nagle's rule.
    void SendBody(dravenor::test::TestSocket& connection) {
        for (std::size_t i = 0; i < options_.mebibytes; ++i) {
            const std::vector<char>& block = blocks_[i % kPatternBlocks];
            connection.SendAll(block.data(), block.size());
        }
        if (options_.chunked) connection.SendAll(kLastChunk, sizeof kLastChunk - 1);
    }

    void Run() {
        const Clock::time_point deadline = Clock::now() + std::chrono::minutes(10);
        int gets = 0;
        while (!stop_ && gets < options_.requests && Clock::now() < deadline) {
            dravenor::test::TestSocket connection = listener_.Accept(200);
            if (!connection.IsOpen()) continue;
            // As HTTP servers do on kept connections: the end of an answer
            // goes out at once, not after the client's acknowledgement.
            connection.SetNoDelay();
            try {
                std::string pending;
                char buffer[4096];
                while (gets < options_.requests) {
                    const std::size_t end = pending.find("\r\n\r\n");
                    if (end == std::string::npos) {
                        if (!connection.WaitReadable(30000)) break;
                        const std::size_t received = connection.Receive(buffer, sizeof buffer);
                        if (received == 0) break;
                        pending.append(buffer, received);
                        continue;
                    }
                    const bool isGet = pending.compare(0, 4, "GET ") == 0;
                    pending.erase(0, end + 4);
                    const std::string head = AnswerHead(options_);
                    connection.SendAll(head.data(), head.size());
                    if (isGet) {
                        SendBody(connection);
                        ++gets;
                    }
                }
            } catch (const dravenor::core::Exception& error) {
                std::fprintf(stderr, "server: %s\n", error.what());
            }
        }
        done_ = true;
    }

    Options options_;
    dravenor::test::TestListener listener_;
    std::vector<std::vector<char>> blocks_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// The process's peak memory in MiB: its peak resident set on Linux, its peak
// working set on Windows (Wine takes it from the same Linux figure; it does
// not keep the peak of committed memory). Printed with the value before the
// download, so the download's own share shows.
double PeakMiB() {
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return -1;
    return static_cast<double>(counters.PeakWorkingSetSize) / static_cast<double>(kMiB);
#else
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // Linux: KiB
#endif
}

bool FileHoldsBody(const std::string& path, std::size_t mebibytes) {
    std::ifstream file(std::filesystem::u8path(path), std::ios::binary);
    std::vector<std::vector<char>> expected;
    for (std::size_t i = 0; i < kPatternBlocks; ++i) expected.push_back(BodyMiB(i));
    std::vector<char> block(kMiB);
    for (std::size_t i = 0; i < mebibytes; ++i) {
        if (!file.read(block.data(), static_cast<std::streamsize>(kMiB))) return false;
        if (block != expected[i % kPatternBlocks]) return false;
    }
    return file.peek() == std::ifstream::traits_type::eof();
}

// What the progress events showed: how many, and the largest step between
// two counts of one transfer (the client's block: 32768).
struct Progress {
    std::size_t events = 0;
    std::int64_t largestStep = 0;
    std::int64_t last = 0;
    // The first receive that brought body bytes, and the end of the
    // transfer (what follows is the save): between them the body's own time,
    // without the requests before it.
    std::optional<Clock::time_point> firstByte;
    Clock::time_point lastByte;
};

// Counts the progress events of one download.
class ProgressCounter : public dravenor::update::DownloadProgress {
public:
    explicit ProgressCounter(Progress& progress) noexcept : progress_(progress) {}
    void LengthAnnounced(std::int32_t) override {}
    void TransferStarted(std::uint64_t) override { progress_.last = 0; }
    void TransferProgressed(std::uint64_t count) override {
        if (!progress_.firstByte) progress_.firstByte = Clock::now();
        ++progress_.events;
        const auto step = static_cast<std::int64_t>(count) - progress_.last;
        if (step > progress_.largestStep) progress_.largestStep = step;
        progress_.last = static_cast<std::int64_t>(count);
    }
    void TransferEnded() override { progress_.lastByte = Clock::now(); }

private:
    Progress& progress_;
};

void RunOurs(dravenor::net::HttpClient& client, const std::string& url, const std::string& output, Progress& progress) {
    ProgressCounter counter(progress);
    dravenor::save::FileSave file(output);
    dravenor::update::DownloadToFile(client, url, file, ~std::uint64_t{0}, dravenor::core::Cancellation{}, &counter);
    client.Disconnect();
}

// "http://127.0.0.1:PORT/..." -> PORT; the benchmark's servers are on loopback.
std::uint16_t PortOf(const std::string& url) {
    const std::size_t colon = url.find(':', url.find("//") + 2);
    return static_cast<std::uint16_t>(std::stoul(url.substr(colon + 1)));
}

// Which bytes of the answer after its head are body bytes: all of them with
// Content-Length; with chunks, those after each chunk's size line and
// before its line end. Calls `write` for each run of body bytes in
// [offset, offset + size) of the wire.
template <class Write>
void BodyRuns(const Options& options, std::size_t offset, const char* bytes, std::size_t size, Write write) {
    if (!options.chunked) return write(bytes, size);
    const std::size_t line = sizeof kChunkLine - 1;
    const std::size_t framed = line + kMiB + 2;
    const std::size_t end = offset + size;
    for (std::size_t at = offset; at < end;) {
        const std::size_t chunk = at / framed;
        const std::size_t dataStart = chunk * framed + line;
        const std::size_t dataEnd = chunk < options.mebibytes ? dataStart + kMiB : dataStart;
        if (at < dataStart) {
            at = std::min(dataStart, end);
        } else if (at < dataEnd) {
            const std::size_t stop = std::min(dataEnd, end);
            write(bytes + (at - offset), stop - at);
            at = stop;
        } else {
            at = std::min((chunk + 1) * framed, end);
        }
    }
}

// The floor of a download that streams to disk: one GET, a blocking receive
// of up to kPiece bytes, a write of the body bytes it brought, the next
// receive; the head and the chunk framing are skipped by their known places.
void RunRaw(const std::string& url, const Options& options, Progress& progress) {
    // The floor is a blocking socket: each receive sleeps in the system until
    // data is there, with no wait of ours around it.
    dravenor::test::TestSocket connection = dravenor::test::TestSocket::Connect(PortOf(url));
    const std::string request = "GET /bench.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    connection.SendAll(request.data(), request.size());
    std::FILE* file = std::fopen(options.output.c_str(), "wb");
    if (file == nullptr) throw dravenor::core::Exception("raw: cannot create " + options.output);
    std::setvbuf(file, nullptr, _IONBF, 0);
    const std::size_t headSize = AnswerHead(options).size();
    const std::size_t total = headSize + WireBodySize(options);
    const std::unique_ptr<char[]> buffer(new char[kPiece]);
    bool written = true;
    for (std::size_t received = 0; received < total;) {
        const std::size_t got = connection.Receive(buffer.get(), std::min(kPiece, total - received));
        if (got == 0) throw dravenor::core::Exception("raw: the server closed early");
        const std::size_t skip = received < headSize ? std::min(headSize - received, got) : 0;
        if (!progress.firstByte && got > skip) progress.firstByte = Clock::now();
        BodyRuns(options, received + skip - headSize, buffer.get() + skip, got - skip,
                 [&](const char* bytes, std::size_t size) {
                     written = written && std::fwrite(bytes, 1, size, file) == size;
                 });
        received += got;
    }
    progress.lastByte = Clock::now();
    if (std::fclose(file) != 0 || !written) throw dravenor::core::Exception("raw: write failed");
}

#ifdef _WIN32
// The program's process has user32 set up for its window before its first
// request (the pass starts at the window's first showing). A console process
// would set it up inside its first request instead, as WinHTTP, which the
// proxy lookup loads, imports it: under Wine the display driver's set-up
// alone took 30 to 150 ms there. So the benchmark's process sets it up first,
// as the program's has.
void SetUpLikeTheProgramsProcess() { ::GetSystemMetrics(SM_CXSCREEN); }
#endif

[[noreturn]] void Usage(const std::string& problem) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    std::exit(2);
}

Options Parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) Usage(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--mib") {
            options.mebibytes = std::stoul(value());
        } else if (arg == "--mode") {
            const std::string mode = value();
            if (mode != "length" && mode != "chunked") Usage("--mode is length or chunked");
            options.chunked = mode == "chunked";
        } else if (arg == "--client") {
            const std::string client = value();
            if (client != "ours" && client != "second" && client != "raw") Usage("--client is ours, second or raw");
            options.raw = client == "raw";
            options.second = client == "second";
        } else if (arg == "--serve") {
            options.serveOnly = true;
        } else if (arg == "--requests") {
            options.requests = std::stoi(value());
        } else if (arg == "--url") {
            options.url = value();
        } else if (arg == "--output") {
            options.output = value();
        } else {
            Usage("unknown argument " + arg);
        }
    }
    if (options.output.empty()) {
        options.output = (std::filesystem::temp_directory_path() / "dravenor-bench.bin").string();
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    Options options = Parse(argc, argv);
    if (!options.serveOnly) options.requests = 1;
    const char* mode = options.chunked ? "chunked" : "length";
    std::optional<BenchServer> server;
    if (options.serveOnly || options.url.empty()) {
        server.emplace(options);
        options.url = "http://127.0.0.1:" + std::to_string(server->Port()) + "/bench.bin";
    }
    if (options.serveOnly) {
        std::printf("serving %zu MiB (%s) at %s for %d GET requests\n", options.mebibytes, mode, options.url.c_str(),
                    options.requests);
        std::fflush(stdout);
        server->WaitUntilDone();
        return 0;
    }

#ifdef _WIN32
    SetUpLikeTheProgramsProcess();
#endif
    std::optional<dravenor::net::HttpClient> client;
    Progress progress;
    double before = 0;
    Clock::time_point start;
    try {
        if (!options.raw) client.emplace();
        if (options.second) {
            client->Head(options.url, dravenor::core::Cancellation{});
            client->Disconnect();
        }
        before = PeakMiB();
        start = Clock::now();
        if (options.raw) {
            RunRaw(options.url, options, progress);
        } else {
            RunOurs(*client, options.url, options.output, progress);
        }
    } catch (const dravenor::core::Exception& error) {
        std::fprintf(stderr, "download failed: %s\n", error.what());
        return 1;
    }
    const Clock::time_point end = Clock::now();
    const double seconds = std::chrono::duration<double>(end - start).count();
    const double saving = std::chrono::duration<double>(end - progress.lastByte).count();
    const double body = std::chrono::duration<double>(progress.lastByte - progress.firstByte.value_or(start)).count();
    const double peak = PeakMiB();
    const bool correct = FileHoldsBody(options.output, options.mebibytes);
    std::filesystem::remove(std::filesystem::u8path(options.output));

    const char* clientName = options.raw ? "raw" : options.second ? "second" : "ours";
    std::printf(
        "client %s mode %s: %zu MiB in %.3f s = %.0f MiB/s; peak memory %.1f MiB (%.1f MiB before); "
        "progress events %zu, largest step %lld; saving %.3f s; body %.3f s; %s\n",
        clientName, mode, options.mebibytes, seconds, static_cast<double>(options.mebibytes) / seconds, peak, before,
        progress.events, static_cast<long long>(progress.largestStep), saving, body,
        correct ? "file correct" : "FILE WRONG");
    return correct ? 0 : 1;
}
