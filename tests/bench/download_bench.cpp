// Download benchmark: serves a body of N MiB over loopback (with
// Content-Length, or chunked in 1 MiB chunks) and fetches it with the real
// client and DownloadToFile's save, then prints MiB/s and peak memory.
//
//   download_bench [--mib N] [--mode length|chunked] [--output PATH]
//   download_bench --serve [--mib N] [--mode length|chunked] [--requests K]
//       serves only, for a comparison with another client (curl -o), and
//       stops by itself after K GET requests or 10 minutes.
//
// One mode per run: the peak memory figure is the process's own.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/exception.h"
#include "net/http_client.h"
#include "net/socket.h"
#include "update/download.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kMiB = 1024 * 1024;

struct Options {
    std::size_t mebibytes = 256;
    bool chunked = false;
    bool serveOnly = false;
    int requests = 10;
    std::string output;
};

// The body: four different MiB blocks in turn, so a block out of place or
// a lost or doubled MiB shows in the check, and serving costs no copying.
constexpr std::size_t kPatternBlocks = 4;
char BodyByte(std::size_t i) { return static_cast<char>(((i % kMiB) * 131 + (i / kMiB) % kPatternBlocks) & 0xFF); }

std::vector<char> BodyMiB(std::size_t index) {
    std::vector<char> block(kMiB);
    for (std::size_t i = 0; i < kMiB; ++i) block[i] = BodyByte(index * kMiB + i);
    return block;
}

// Serves HEAD and GET of any path on kept connections; GETs count towards
// the limit.
class BenchServer {
public:
    BenchServer(const Options& options)
        : options_(options), listener_(dravenor::net::Listener::OnLoopback()) {
        for (std::size_t i = 0; i < kPatternBlocks; ++i) blocks_.push_back(BodyMiB(i));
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
    std::string Head() const {
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
        if (options_.chunked) {
            head += "Transfer-Encoding: chunked\r\n";
        } else {
            head += "Content-Length: " + std::to_string(options_.mebibytes * kMiB) + "\r\n";
        }
        return head + "\r\n";
    }

    void SendBody(dravenor::net::Socket& connection) {
        for (std::size_t i = 0; i < options_.mebibytes; ++i) {
            const std::vector<char>& block = blocks_[i % kPatternBlocks];
            if (options_.chunked) {
                const std::string size = "100000\r\n";
                connection.SendAll(size.data(), size.size());
            }
            connection.SendAll(block.data(), block.size());
            if (options_.chunked) connection.SendAll("\r\n", 2);
        }
        if (options_.chunked) connection.SendAll("0\r\n\r\n", 5);
    }

    void Run() {
        const Clock::time_point deadline = Clock::now() + std::chrono::minutes(10);
        int gets = 0;
        while (!stop_ && gets < options_.requests && Clock::now() < deadline) {
            dravenor::net::Socket connection = listener_.Accept(200);
            if (!connection.IsOpen()) continue;
            try {
                std::string pending;
                char buffer[4096];
                while (gets < options_.requests) {
                    const std::size_t end = pending.find("\r\n\r\n");
                    if (end == std::string::npos) {
                        if (connection.WaitReadable(30000) == dravenor::net::WaitResult::TimedOut) break;
                        const std::size_t received = connection.Receive(buffer, sizeof buffer);
                        if (received == 0) break;
                        pending.append(buffer, received);
                        continue;
                    }
                    const bool isGet = pending.compare(0, 4, "GET ") == 0;
                    pending.erase(0, end + 4);
                    const std::string head = Head();
                    connection.SendAll(head.data(), head.size());
                    if (isGet) {
                        SendBody(connection);
                        ++gets;
                    }
                }
            } catch (const dravenor::Exception& error) {
                std::fprintf(stderr, "server: %s\n", error.what());
            }
        }
        done_ = true;
    }

    Options options_;
    dravenor::net::Listener listener_;
    std::vector<std::vector<char>> blocks_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

double PeakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // Linux: KiB
}

bool FileHoldsBody(const std::string& path, std::size_t mebibytes) {
    std::ifstream file(path, std::ios::binary);
    std::vector<std::vector<char>> expected;
    for (std::size_t i = 0; i < kPatternBlocks; ++i) expected.push_back(BodyMiB(i));
    std::vector<char> block(kMiB);
    for (std::size_t i = 0; i < mebibytes; ++i) {
        if (!file.read(block.data(), static_cast<std::streamsize>(kMiB))) return false;
        if (block != expected[i % kPatternBlocks]) return false;
    }
    return file.peek() == std::ifstream::traits_type::eof();
}

Options Parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--mib") {
            options.mebibytes = std::stoul(value());
        } else if (arg == "--mode") {
            const std::string mode = value();
            if (mode != "length" && mode != "chunked") {
                std::fprintf(stderr, "--mode is length or chunked\n");
                std::exit(2);
            }
            options.chunked = mode == "chunked";
        } else if (arg == "--serve") {
            options.serveOnly = true;
        } else if (arg == "--requests") {
            options.requests = std::stoi(value());
        } else if (arg == "--output") {
            options.output = value();
        } else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            std::exit(2);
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
    BenchServer server(options);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/bench.bin";
    const char* mode = options.chunked ? "chunked" : "length";
    if (options.serveOnly) {
        std::printf("serving %zu MiB (%s) at %s for %d GET requests\n", options.mebibytes, mode, url.c_str(),
                    options.requests);
        std::fflush(stdout);
        server.WaitUntilDone();
        return 0;
    }

    const double before = PeakMiB();
    dravenor::net::HttpClient client;
    std::int32_t downloadSize = 0;
    const Clock::time_point start = Clock::now();
    try {
        dravenor::DownloadToFile(client, url, options.output, downloadSize, ~std::uint64_t{0});
    } catch (const dravenor::Exception& error) {
        std::fprintf(stderr, "download failed: %s\n", error.what());
        return 1;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    client.Disconnect();
    const double peak = PeakMiB();
    const bool correct = FileHoldsBody(options.output, options.mebibytes);
    std::filesystem::remove(options.output);

    std::printf("mode %s: %zu MiB in %.3f s = %.0f MiB/s; peak memory %.1f MiB (%.1f MiB before the download); %s\n",
                mode, options.mebibytes, seconds, static_cast<double>(options.mebibytes) / seconds, peak, before,
                correct ? "file correct" : "FILE WRONG");
    return correct ? 0 : 1;
}
