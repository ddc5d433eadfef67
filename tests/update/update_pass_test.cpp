// The update pass, one row per path: not installed, already the newest, a
// full update, and each failure of each step. The servers are scripted
// loopback servers; the view records every text each line went through and
// every gauge position; the platform is a fake whose files live in memory
// and which writes down every call that touches a file or the package.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/cancellation.h"
#include "core/download_sink.h"
#include "core/exception.h"
#include "core/messages.h"
#include "tests/net/scripted_server.h"
#include "update/texts.h"
#include "update/update_pass.h"

namespace dravenor::test {
namespace {

using update::PackageOutcome;

// ------------------------------------------------------------------ view

class RecordingView : public update::StatusView {
public:
    // The text last set, or the install question before the first change. Rows expect the question
    // with a suffix behind it as one single text, so the pass has to build its new line from what
    // this returns.
    std::string InstallLine() const override { return installShown_; }
    // Keeps both the text now shown, for the next InstallLine, and the history that a row
    // compares. The other two lines need no such copy, as the view has no getter for them.
    void SetInstallLine(const std::string& text) override {
        installShown_ = text;
        install.push_back(text);
    }
    void SetVersionLine(const std::string& text) override { version.push_back(text); }
    void SetPatternLine(const std::string& text) override { pattern.push_back(text); }
    // The move is stored before the callback runs, so the count handed over already includes it:
    // the first move reports 1. That is the counting PassCase::cancelOnProgress uses, and a move
    // that triggers the stop is still part of the expected progress.
    void SetProgress(std::int32_t position) override {
        progress.push_back(position);
        if (onProgress) onProgress(progress.size());
    }

    // The texts in the order they were set, repeats included. A row compares the whole vector, so
    // an extra, lost or swapped text fails it even when the last one shown is right.
    std::vector<std::string> install, version, pattern;
    std::vector<std::int32_t> progress;
    // Called after each move of the gauge with the number of moves so far.
    std::function<void(std::size_t moves)> onProgress;

private:
    // The starting text is not put into `install`, so rows list only what the pass itself sets.
    std::string installShown_ = update::texts::kInstallQuestion;
};

// -------------------------------------------------------------- platform

std::string Lower(std::string text) {
    // The parameter is unsigned char because std::tolower is undefined for negative values other
    // than EOF, which a plain char above 127 can become.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// What the fake platform does; a row sets what differs from a plain machine
// on which the product is installed.
struct Machine {
    bool installed = true;
    // There is no separator at the end, and the two kinds of name differ in that: saved files are
    // expected as "D:\AV/server.ini", while the installed pattern is looked for as
    // "D:\AVlpt$vpn.670", directly behind the path.
    std::string installPath = "D:\\AV";
    std::optional<std::string> registryFailure;  // InstallPath() throws it
    // Whole names as the pass builds them, path included. FilePresent compares them letter for
    // letter, while PresentSuffixes ignores the case of the prefix.
    std::set<std::string> presentFiles;          // what FilePresent finds
    std::set<std::string> unsavable;             // SaveDownload's file throws "Cannot create file" at Open
    PackageOutcome outcome;                      // of CheckRunWait
    // Has an effect only when the outcome's kind is kRan; with another kind CheckRunWait leaves no
    // pattern file whatever this says.
    bool packageInstalls = true;                 // a package that ran leaves the pattern file of its version
    std::optional<std::string> checkFailure;     // CheckRunWait throws it
    // Bare names without the folder, in the order the fake hands them out. The expected "remove"
    // entries follow the same order.
    std::vector<std::string> folderNames;        // FileNamesIn(installPath)
    std::set<std::uint32_t> runningProcesses;    // other processes that OtherProcessRunning finds
    // The version file's trust: the PC's clock, what it accepted before, the signature's verdict.
    std::chrono::system_clock::time_point now = std::chrono::sys_days(std::chrono::year(2030) / 1 / 1);
    // Empty means that no version file was accepted before, as on the first signed run.
    std::optional<update::AcceptedVersionFile> accepted;
    std::optional<std::string> storeReadFailure;   // AcceptedVersion() throws it
    std::optional<std::string> storeWriteFailure;  // StoreAcceptedVersion() throws it
    // Decides the verdict of CheckVersionFileSignature alone; the check is journalled and the
    // digest taken either way.
    bool signatureValid = true;
};

// The fake's digest of a version file: its bytes themselves, as unique as a hash.
std::vector<std::uint8_t> FakeSha256(const std::string& content) { return {content.begin(), content.end()}; }

// What the check names when it refuses the version file's signature (here: always this rule).
constexpr char kVersionSignatureRule[] =
    "the version file's signature is not in canonical form: signedData.digestAlgorithms";

class FakePlatform : public update::Platform {
public:
    // Keeps a reference and no copy, so the machine has to outlive the platform. In the test it
    // belongs to the row, which does.
    explicit FakePlatform(const Machine& machine) : machine_(machine) {}

    bool ProductInstalled() override { return machine_.installed; }
    // The failure comes before the path is handed out, so such a row shows what the pass does when
    // it never learns the install folder.
    std::string InstallPath() override {
        if (machine_.registryFailure) throw core::RegistryError(*machine_.registryFailure);
        return machine_.installPath;
    }
    // Enough of the private-profile rules for a version file: the section's
    // and the key's names in any letter case, the value up to the line's end.
    std::string ReadIniValue(const std::string& path, const std::string& section, const std::string& key) override {
        // Journalled before the lookup, so reading a file that was never saved, or was already
        // removed, still leaves an entry. The key is not written down: reads of Serial, Expires
        // and Version from one file look the same and differ only by their place in the journal.
        journal.push_back("read " + path);
        const auto file = files.find(path);
        if (file == files.end()) return {};
        bool inSection = false;
        std::size_t start = 0;
        const std::string& text = file->second;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            // A last line without a line feed runs to the end of the text. `start` then becomes
            // size + 1, which ends the loop.
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(start, end - start);
            // The files here end their lines with CR LF. Left in place, the CR would become part
            // of the value, and "670\r" would no longer be the plain number.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            start = end + 1;
            // Every section header switches the state, so a key counts only between its own header
            // and the next one. For "[PROGRAM]\r\nVersion=670" a search for Version in PATTERN
            // therefore finds nothing and returns an empty string, which the row
            // VersionInAnotherSection relies on.
            if (!line.empty() && line.front() == '[') {
                inSection = Lower(line) == "[" + Lower(section) + "]";
            } else if (inSection && Lower(line).rfind(Lower(key) + "=", 0) == 0) {
                // The first match wins. The name's length plus one skips the equals sign: in
                // "Version=670" the key has 7 letters, so the value starts at index 8 and is
                // "670". The value keeps its letter case and its blanks, and a blank before the
                // equals sign keeps the key from matching.
                return line.substr(key.size() + 1);
            }
        }
        return {};
    }
    // Looks at two sources: the files the row put there and those a package that ran has added.
    // The second is how the same question gets a new answer after CheckRunWait.
    bool FilePresent(const std::string& name) override {
        return machine_.presentFiles.count(name) != 0 || installed_.count(name) != 0;
    }
    // Returns what follows the prefix in each present name, with its own spelling. For the prefix
    // "D:\AVlpt$vpn." the name "D:\AVLPT$VPN.0x2A0" gives "0x2A0", which is 672 and so newer than
    // 670. Suffixes that are no number, such as "999.bak", are returned too; sorting them out is
    // left to the caller. Files written by a package are not looked at here.
    std::vector<std::string> PresentSuffixes(const std::string& prefix) override {
        std::vector<std::string> suffixes;
        for (const std::string& name : machine_.presentFiles) {
            if (Lower(name).rfind(Lower(prefix), 0) == 0) suffixes.push_back(name.substr(prefix.size()));
        }
        return suffixes;
    }
    // Any folder but the install path is empty. With an empty install path a question about ""
    // would be answered with the leftovers, so a sweep there would show up as a "remove" entry the
    // row does not expect.
    std::vector<std::string> FileNamesIn(const std::string& folder) override {
        return folder == machine_.installPath ? machine_.folderNames : std::vector<std::string>{};
    }
    bool OtherProcessRunning(std::uint32_t processId) override {
        return machine_.runningProcesses.count(processId) != 0;
    }
    // Journals the request even when there is no such file. The signed rows need this: after a
    // signature that could not be fetched the pass is still expected to ask for the removal of
    // both copies, although only the version file was ever saved.
    void RemoveFile(const std::string& name) noexcept override {
        journal.push_back("remove " + name);
        files.erase(name);
    }
    // The file appears, and the journal has it, only at the commit; an
    // unsavable target is refused where the real save refuses it, at Open.
    class SavedFile : public core::DownloadSink {
    public:
        // The sink writes into the platform's files and journal through this reference, so it may
        // not be used after the platform is gone.
        SavedFile(FakePlatform& platform, std::string path) : platform_(platform), path_(std::move(path)) {}
        void Open(std::optional<std::uint64_t>) override {
            if (platform_.machine_.unsavable.count(path_)) {
                throw core::FileCreateError(core::messages::kCannotCreateFilePrefix + path_);
            }
        }
        // Bytes gather in the sink alone. A sink dropped without a commit takes them with it,
        // which is why cut and cancelled downloads leave no "save" entry in the expected journals.
        void Write(const char* bytes, std::size_t count) override { body_.append(bytes, count); }
        void ReleaseBytes() noexcept override {}
        // Calls Open once more, so an unsavable target throws here as well, even if nothing opened
        // the sink before. Only after that do the file and its journal entry appear, together and
        // with the complete body.
        void Commit() override {
            Open(std::nullopt);
            platform_.files[path_] = body_;
            platform_.journal.push_back("save " + path_ + " " + body_);
        }

    private:
        FakePlatform& platform_;
        std::string path_;
        std::string body_;
    };
    // A new sink for each download, so two downloads never share a body even when their path is
    // the same.
    std::unique_ptr<core::DownloadSink> SaveDownload(const std::string& path) override {
        return std::make_unique<SavedFile>(*this, path);
    }
    // Records the package with the bytes it had at the moment of the check, the pins and the
    // version. An expected entry thus proves that the downloaded content, not just a file of the
    // right name, was handed over. The order matters: the entry is written before the failure is
    // thrown, and the pattern file is added only after it.
    PackageOutcome CheckRunWait(const std::string& package, const authenticode::SignerPins& signerPins,
                                std::int32_t announcedVersion) override {
        journal.push_back("check " + package + " " + files[package] + " pins " + signerPins.Joined() + " as " +
                          std::to_string(announcedVersion));
        if (machine_.checkFailure) throw core::UpdateError(*machine_.checkFailure);
        if (machine_.outcome.kind == PackageOutcome::Kind::kRan && machine_.packageInstalls) {
            // The name has no separator between folder and file, the same form the rows use for an
            // installed pattern: "D:\AV" and 670 give "D:\AVlpt$vpn.670". A differently built name
            // would not be found by FilePresent, and every update would look as if it had
            // installed nothing.
            installed_.insert(machine_.installPath + "lpt$vpn." + std::to_string(announcedVersion));
        }
        return machine_.outcome;
    }

    // The clock stands still during a pass, so rows can test the exact second of an expiry.
    std::chrono::system_clock::time_point Now() override { return machine_.now; }
    // The entry comes before the failure, so a row can tell a store that could not be read from
    // one that was never asked. Rows refused earlier, for their expiry or a bad serial, expect no
    // "recall accepted" at all.
    std::optional<update::AcceptedVersionFile> AcceptedVersion() override {
        journal.push_back("recall accepted");
        if (machine_.storeReadFailure) throw core::RegistryError(*machine_.storeReadFailure);
        return machine_.accepted;
    }
    // Writes its entry first, so a failed store still shows "store serial 42". The hash is
    // compared only when the write succeeds. Nothing goes back into the machine: what was stored
    // is not what a later AcceptedVersion returns.
    void StoreAcceptedVersion(const update::AcceptedVersionFile& accepted) override {
        journal.push_back("store serial " + std::to_string(accepted.serial));
        if (machine_.storeWriteFailure) throw core::RegistryError(*machine_.storeWriteFailure);
        EXPECT_EQ(accepted.sha256, verifiedSha256_) << "the stored hash is not the verified file's";
    }
    // Remembers the digest of the bytes as they are in the fake's files at this moment, for
    // StoreAcceptedVersion to compare with. The journal entry holds the signature's content next
    // to its name, so a row also proves that the fetched signature was the one checked. The reason
    // is empty when the verdict is good.
    update::VersionFileSignature CheckVersionFileSignature(const std::string& versionFile, const std::string& signature,
                                                           const authenticode::SignerPins& pins) override {
        journal.push_back("verify " + versionFile + " by " + signature + " " + files[signature] + " pins " +
                          pins.Joined());
        verifiedSha256_ = FakeSha256(files[versionFile]);
        return {machine_.signatureValid, verifiedSha256_, machine_.signatureValid ? "" : kVersionSignatureRule};
    }

    // Content by full path, the spelling significant. An entry exists from the commit to the
    // removal; asking for an unknown path with the index operator, as the checks do, yields empty
    // content.
    std::map<std::string, std::string> files;
    // One list for all kinds of call, so that rows pin the order between them: a version file is
    // read before it is removed, and a package is removed only after its check.
    std::vector<std::string> journal;

private:
    // A const reference: the pass can change the files and the journal, never the conditions the
    // row has set.
    const Machine& machine_;
    std::set<std::string> installed_;  // what a package that ran wrote
    std::vector<std::uint8_t> verifiedSha256_;
};

// --------------------------------------------------------------- servers

constexpr char kVersionTarget[] = "/quickvane/server.ini";

// Takes the version as text, so a negative one gives the name it really has on the server: "-5"
// becomes "LPT$-5.exe".
std::string PackageTarget(const std::string& version) { return "/support/downloads/pattern/LPT$" + version + ".exe"; }

// The length is given apart from the body because the two may differ. A HEAD answer announces a
// length and carries no body, and some rows announce more than they send.
std::string Answer(const std::string& status, std::size_t length, const std::string& body = "") {
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n" + body;
}

// HEAD and GET of one file on one kept connection, closed by the pass.
Script Serves(const std::string& target, const std::string& body) {
    // The order is strict: HEAD, its answer, GET, its answer. Both answers name the same length,
    // so the gauge ends at 100 when the body is complete. The last step waits for the client to
    // close, which it does at the latest when the test destroys it.
    return {Expect(HeadRequest(target)), Send(Answer("200 OK", body.size())), Expect(GetRequest(target)),
            Send(Answer("200 OK", body.size(), body)), AwaitClose()};
}

// No GET is expected: a HEAD that is refused has to end the download, and a request sent all the
// same would not match the script.
Script NotFound(const std::string& target) {
    return {Expect(HeadRequest(target)), Send(Answer("404 Not Found", 0)), AwaitClose()};
}

// The value is put in unchecked, so rows can pass text that is no valid number, such as "670a", or
// another spelling of one, such as "0x29E".
std::string VersionFile(const std::string& value) { return "[PATTERN]\r\nVersion=" + value + "\r\n"; }

const std::string kVersionFile = VersionFile("670");
const std::string kPackage = "MZ the package of pattern 670";
// One well-formed pin of 64 hex digits. It serves for the package and, in the signed rows, for the
// version file too, and the journal must show it in exactly this form.
const std::string kPins = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// Small enough that a row can send a package one byte too large.
constexpr std::uint64_t kMaxPackageBytes = 4096;
// The folder and the file are joined with a forward slash, as the pass is expected to write it.
// Journal entries are compared as text, so the same path with a backslash would not match.
const std::string kIni = "D:\\AV/server.ini";
const std::string kPackageFile = "D:\\AV/LPT$670.exe";

// ------------------------------------------------------------------ rows

struct PassCase {
    // Also the last part of the test's name, so it must be unique among all rows and consist of
    // letters, digits and underscores, as GoogleTest demands.
    const char* name;
    Machine machine{};
    // One script for each connection, in the order the pass opens them. Left empty, the row says
    // that the pass sends this server no request.
    std::vector<Script> versionServer{};
    std::vector<Script> packageServer{};
    // Compared in full with the failure's message, or with kCancelled when the pass ends by a
    // cancel. When it is set, `end` is not looked at, and Run() must not have returned one.
    std::string error{};      // empty: a normal end, which Run() reports as `end`
    std::string refusedBy{};  // the rule a refused signature names for the event log
    update::PassEnd end{};
    // The four histories that follow are complete: a field a row leaves out means that the line or
    // the gauge was never touched, not that it does not matter.
    std::vector<std::string> install{};
    std::vector<std::string> version{};
    std::vector<std::string> pattern{};
    std::vector<std::int32_t> progress{};
    // Also complete and in order. A row that omits it claims that the pass saved, read, removed
    // and checked nothing.
    std::vector<std::string> journal{};
    // Zero means that no move triggers the stop, which is why the count starts at 1.
    std::size_t cancelOnProgress = 0;  // the user closes the window as the gauge moves for that time (1-based)
    bool cancelWhileWaiting = false;   // the user closes it while a server keeps silent
    std::string pinSetting = kPins;    // DRAVENOR_SIGNER_PINS as the build would configure it
    std::string versionPinSetting{};   // DRAVENOR_VERSION_FILE_PINS: empty in the unsigned rows
};

// The user closes the window at the row's moment: right after the gauge's
// n-th move (the pass thread itself asks for the stop there, as the window's
// thread would between two moves; a checkpoint follows every move), or,
// from another thread, once the silent server has taken the request it then
// stalls on, so that the stop finds the pass in its wait for the answer.
class ClosingOwner {
public:
    ClosingOwner(RecordingView& view, const PassCase& row, ScriptedServer& versionServer,
                 ScriptedServer& packageServer) {
        if (row.cancelOnProgress != 0) {
            // Runs inside SetProgress on the pass's own thread. It holds this object and the row
            // by reference, so the view must not move its gauge after this object is gone; the
            // test keeps to that, as the pass ends first. Testing for equality makes the stop
            // happen at that one move.
            view.onProgress = [this, &row](std::size_t moves) {
                if (moves == row.cancelOnProgress) stop_.RequestStop();
            };
        }
        if (row.cancelWhileWaiting) {
            // The package server is looked at first; only if none of its steps stalls is the
            // version server the silent one. In the row where the package stalls the version
            // server answers normally, so the choice is clear.
            const bool packageStalls = StallAt(row.packageServer) != 0;
            ScriptedServer& server = packageStalls ? packageServer : versionServer;
            // The index of the stall equals the number of steps that come before it. For HEAD,
            // answer, GET, stall it is 3, so the wait ends once the GET has arrived. For a version
            // server that stalls right after the HEAD it is 1.
            const std::size_t stepsBefore = StallAt(packageStalls ? row.packageServer : row.versionServer);
            // A thread of its own is needed because the test's thread is blocked inside the pass
            // while the server keeps silent.
            closer_ = std::thread([this, &server, stepsBefore] {
                // EXPECT and not ASSERT: when the request never arrives the test is marked as
                // failed, but the stop is still requested below, so the pass does not stay in its
                // wait.
                EXPECT_TRUE(server.WaitForProgress(0, stepsBefore)) << "the silent server never got the request";
                stop_.RequestStop();
            });
        }
    }
    ~ClosingOwner() {
        // Destroying a std::thread that can still be joined ends the whole program. Joining here
        // also keeps stop_ and the server alive for as long as the thread uses them. Rows without
        // a silent server never start one.
        if (closer_.joinable()) closer_.join();
    }
    // A token of the same source for both ways of closing, so the pass cannot tell, and does not
    // need to know, which thread asked for the stop.
    core::Cancellation Cancel() const noexcept { return stop_.Token(); }

private:
    // The index of the first stall in the first connection's script; 0 when none.
    static std::size_t StallAt(const std::vector<Script>& connections) {
        // Only the first connection is searched, the one that WaitForProgress is asked about with
        // index 0. Zero can mean "none" because the scripts here begin by expecting a request; a
        // stall as the very first step would go unnoticed.
        if (connections.empty()) return 0;
        const Script& script = connections.front();
        for (std::size_t step = 0; step < script.size(); ++step)
            if (script[step].kind == Step::Kind::kStall) return step;
        return 0;
    }

    core::StopSource stop_;
    std::thread closer_;
};

// Not a message of the program. The test puts it in place of one when UpdateCancelled arrives, so
// a cancel cannot be mistaken for a failure with a text.
constexpr char kCancelled[] = "<cancelled>";

// Question and suffix form one text, since the pass is expected to extend the line it finds and to
// set it once.
const std::string kInstalled = std::string(update::texts::kInstallQuestion) + update::texts::kInstalledSuffix;
const std::string kNewest670 = std::string(update::texts::kNewestPrefix) + "670";

// Must stay letter for letter what FakePlatform::SavedFile::Commit writes; the same holds for
// Checked and CheckRunWait. A change to one side alone fails the rows that save or check a file.
std::string Saved(const std::string& path, const std::string& content) { return "save " + path + " " + content; }
// The check is asked for the package of the announced version, the number in its name.
std::string Checked(const std::string& path, const std::string& content) {
    // Cuts the version out of the file's name. In "D:\AV/LPT$670.exe" the marker begins at index
    // 6, so the number begins at 10; of the 17 characters 4 belong to ".exe", which leaves 17 - 4
    // - 10 = 3, "670". A minus sign is kept: "LPT$-5.exe" gives "-5".
    const std::size_t number = path.rfind("LPT$") + 4;
    return "check " + path + " " + content + " pins " + kPins + " as " + path.substr(number, path.size() - 4 - number);
}

// The version step done: saved, read and removed again.
std::vector<std::string> VersionRead(std::vector<std::string> then = {}) {
    // The version file is gone before anything in `then` happens, so a failure of the package step
    // cannot leave it behind. This is the unsigned order with a single read; signed rows use
    // SignedRead.
    std::vector<std::string> journal{Saved(kIni, kVersionFile), "read " + kIni, "remove " + kIni};
    journal.insert(journal.end(), then.begin(), then.end());
    return journal;
}

Machine WithOutcome(PackageOutcome::Kind kind, std::string reason = {}) {
    Machine machine;
    // The values are given by position: kind, reason, exit code, the limit in seconds of a run
    // that took too long, and a last member left at its default.
    machine.outcome = {kind, std::move(reason), 0, 0, {}};
    return machine;
}

// The package ran to its end with `exitCode`, and left the pattern or not.
Machine Ran(std::uint32_t exitCode, bool installs) {
    Machine machine;
    // Exit code and installed pattern are set separately on purpose: Ran(5, true) must count as an
    // update, Ran(0, false) must not.
    machine.outcome = {PackageOutcome::Kind::kRan, {}, exitCode, 0, {}};
    machine.packageInstalls = installs;
    return machine;
}

// Takes complete names with the install path in front. The outcome stays at its default, and the
// row with an older pattern, which expects an update, relies on that default being a run.
Machine WithPatterns(std::set<std::string> present) {
    Machine machine;
    machine.presentFiles = std::move(present);
    return machine;
}

// The rows for an unsigned version file, grouped by how far the pass gets. The variables at the
// top hold what many rows share; a row then lists its whole expected course, so it can be read
// without the others.
std::vector<PassCase> Cases() {
    using Kind = PackageOutcome::Kind;
    // The order also marks the steps. A failed download or save stops after the first text, a file
    // without a valid number after the second, and only a version that could be read brings the
    // third.
    const std::vector<std::string> connectedThen670{update::texts::kConnecting, update::texts::kConnected, kNewest670};
    const std::vector<Script> versionServed{Serves(kVersionTarget, kVersionFile)};
    const std::vector<Script> packageServed{Serves(PackageTarget("670"), kPackage)};
    Machine notInstalled;
    notInstalled.installed = false;
    Machine badValue;
    badValue.registryFailure = "Invalid data type for 'Application Path'";
    Machine patternPresent;
    // With the package server left without a script, this name alone must keep the pass from
    // asking for a package.
    patternPresent.presentFiles = {"D:\\AVlpt$vpn.670"};  // no separator: beside the folder
    Machine iniUnsavable;
    iniUnsavable.unsavable = {kIni};
    Machine packageUnsavable;
    packageUnsavable.unsavable = {kPackageFile};
    Machine checkFails;
    checkFails.checkFailure = "the check cannot be made";
    Machine emptyPath;
    // Joined with a slash, the empty path gives "/server.ini" and "/LPT$670.exe", the names its
    // row expects.
    emptyPath.installPath = "";
    // Leftovers that no pass may touch: an empty install path names no
    // folder, and a pass that never read its path has none.
    emptyPath.folderNames = {"LPT$669.exe"};
    notInstalled.folderNames = {"LPT$669.exe"};
    badValue.folderNames = {"LPT$669.exe"};
    Machine ranTooLong;
    // The fourth value, 1800, is the limit that must appear again in the text of RanTooLong, so
    // the row proves that the number comes from the outcome.
    ranTooLong.outcome = {Kind::kRanTooLong, {}, 0, 1800, {}};
    // A temporary file whose writer still runs may be another pass's
    // download in progress: it stays; a dead writer's goes.
    Machine writerRuns = WithOutcome(Kind::kRan);
    // Of the two temporary files, the one of process 4242 stays and the one of process 77 goes.
    // The package LPT$669.exe names no writer and goes too.
    writerRuns.folderNames = {"~LPT$670.exe.4242-1.part", "~server.ini.77-3.part", "LPT$669.exe"};
    writerRuns.runningProcesses = {4242};
    Machine leftovers = WithOutcome(Kind::kRan);
    // Four of these ten go: LPT$669.exe, lpt$-5.EXE and the two temporary files of server.ini and
    // LPT$670.exe. No other process runs on this machine, so here the file of process 4242 is
    // removed as well. The rest differ by a leading zero, an extra ending or a foreign name, and
    // lpt$vpn.669 is the installed pattern itself.
    leftovers.folderNames = {"LPT$669.exe",    "setup.exe",          "~server.ini.4242-1.part", "LPT$0670.exe",
                             "lpt$-5.EXE",     "lpt$vpn.669",        "~LPT$670.exe.77-12.part", "LPT$670.exe.bak",
                             "server.ini.bak", "~notes.txt.1-1.part"};

    // Fields must be named in the order PassCase declares them. The gauge holds whole percent of
    // the length the HEAD announced, rounded down: 4 bytes of 30 give 13, and 29 of 58 give 50. An
    // update from an unsigned version file moves it twice here, once for each file, as such small
    // bodies arrive in one piece.
    return {
        {.name = "NotInstalled",
         .machine = notInstalled,
         .install = {std::string(update::texts::kInstallQuestion) + update::texts::kNotInstalledSuffix}},
        {.name = "RegistryValueUnreadable",
         .machine = badValue,
         .error = "Invalid data type for 'Application Path'",
         .install = {kInstalled}},
        {.name = "AlreadyNewest",
         .machine = patternPresent,
         .versionServer = versionServed,
         .end = {update::PassEnd::Kind::kAlreadyNewest, 670},
         .install = {kInstalled},
         .version = connectedThen670,
         .pattern = {update::texts::kAlreadyNewest},
         .progress = {100},
         .journal = VersionRead()},
        {.name = "FullUpdate",
         .machine = WithOutcome(Kind::kRan),
         .versionServer = versionServed,
         .packageServer = packageServed,
         .end = {update::PassEnd::Kind::kUpdated, 670},
         .install = {kInstalled},
         .version = connectedThen670,
         .pattern = {update::texts::kDownloading, update::texts::kDownloaded, update::texts::kExtracted},
         .progress = {100, 100},
         .journal =
             VersionRead({Saved(kPackageFile, kPackage), Checked(kPackageFile, kPackage), "remove " + kPackageFile})},
        {.name = "EmptyInstallPath",
         .machine = emptyPath,
         .versionServer = {Serves(kVersionTarget, kVersionFile)},
         .packageServer = packageServed,
         .end = {update::PassEnd::Kind::kUpdated, 670},
         .install = {kInstalled},
         .version = connectedThen670,
         .pattern = {update::texts::kDownloading, update::texts::kDownloaded, update::texts::kExtracted},
         .progress = {100, 100},
         .journal = {Saved("/server.ini", kVersionFile), "read /server.ini", "remove /server.ini",
                     Saved("/LPT$670.exe", kPackage), Checked("/LPT$670.exe", kPackage), "remove /LPT$670.exe"}},
        // The gauge's 100% is the HEAD's length, whatever the GET brings.
        {.name = "GaugeFollowsTheAnnouncedLength",
         .machine = WithOutcome(Kind::kRan),
         .versionServer = versionServed,
         .packageServer = {{Expect(HeadRequest(PackageTarget("670"))), Send(Answer("200 OK", kPackage.size() * 2)),
                            Expect(GetRequest(PackageTarget("670"))), Send(Answer("200 OK", kPackage.size(), kPackage)),
                            AwaitClose()}},
         .end = {update::PassEnd::Kind::kUpdated, 670},
         .install = {kInstalled},
         .version = connectedThen670,
         .pattern = {update::texts::kDownloading, update::texts::kDownloaded, update::texts::kExtracted},
         .progress = {100, 50},
         .journal =
             VersionRead({Saved(kPackageFile, kPackage), Checked(kPackageFile, kPackage), "remove " + kPackageFile})},
        {.name = "NegativeVersion",
         .machine = WithOutcome(Kind::kRan),
         .versionServer = {Serves(kVersionTarget, VersionFile("-5"))},
         .packageServer = {Serves(PackageTarget("-5"), kPackage)},
         .end = {update::PassEnd::Kind::kUpdated, -5},
         .install = {kInstalled},
         .version = {update::texts::kConnecting, update::texts::kConnected,
                     std::string(update::texts::kNewestPrefix) + "-5"},
         .pattern = {update::texts::kDownloading, update::texts::kDownloaded, update::texts::kExtracted},
         .progress = {100, 100},
         .journal = {Saved(kIni, VersionFile("-5")), "read " + kIni, "remove " + kIni,
                     Saved("D:\\AV/LPT$-5.exe", kPackage), Checked("D:\\AV/LPT$-5.exe", kPackage),
                     "remove D:\\AV/LPT$-5.exe"}},
        {.name = "HexadecimalVersion",
         .machine = patternPresent,
         .versionServer = {Serves(kVersionTarget, VersionFile("0x29E"))},
         .end = {update::PassEnd::Kind::kAlreadyNewest, 670},
         .install = {kInstalled},
         .version = connectedThen670,
         .pattern = {update::texts::kAlreadyNewest},
         .progress = {100},
         .journal = {Saved(kIni, VersionFile("0x29E")), "read " + kIni, "remove " + kIni}},
        // No downgrade: a pattern newer than the announced version ends the pass as the newest.
        {.name = "InstalledPatternIsNewer",
         .machine = WithPatterns({"D:\\AVlpt$vpn.669", "D:\\AVlpt$vpn.671"}),
         .versionServer = versionServed,
         .end = {update::PassEnd::Kind::kAlreadyNewest, 670},
         .install = {kInstalled},
         .version = connectedThen670,
         .pattern = {update::texts::kAlreadyNewest},
         .progress = {100},
         .journal = VersionRead()},
        {.name = "NewerPatternInOtherLetterCaseAndHexadecimal",
         .machine = WithPatterns({"D:\\AVLPT$VPN.0x2A0"}),
         .versionServer = versionServed,
         .end = {update::PassEnd::Kind::kAlreadyNewest, 670},
         .install = {kInstalled},
         .version = connectedThen670,
         .pattern = {update::texts::kAlreadyNewest},
         .progress = {100},
         .journal = VersionRead()},
        {.name = "NegativeVersionBelowTheInstalledOne",
         .machine = WithPatterns({"D:\\AVlpt$vpn.0"}),
         .versionServer = {Serves(kVersionTarget, VersionFile("-5"))},
         .end = {update::PassEnd::Kind::kAlreadyNewest, -5},
         .install = {kInstalled},
         .version = {update::texts::kConnecting, update::texts::kConnected,
                     std::string(update::texts::kNewestPrefix) + "-5"},
         .pattern = {update::texts::kAlreadyNewest},
         .progress = {100},
         .journal = {Saved(kIni, VersionFile("-5")), "read " + kIni, "remove " + kIni}},
        {.name = "InstalledPatternIsOlder",
         .machine = WithPatterns({"D:\\AVlpt$vpn.669"}),
         .versionServer = versionServed,
         .packageServer = packageServed,
         .end = {update::PassEnd::Kind::kUpdated, 670},
         .install = {kInstalled},
         .version = connectedThen670,
         .pattern = {update::texts::kDownloading, update::texts::kDownloaded, update::texts::kExtracted},
         .progress = {100, 100},
         .journal =
             VersionRead({Saved(kPackageFile, kPackage), Checked(kPackageFile, kPackage), "remove " + kPackageFile})},
        // Only prefix + a number counts; a name inside the folder is not the tested name (no separator).
        {.name = "OtherSuffixesAreIgnored",
         .machine = WithPatterns({"D:\\AVlpt$vpn.999.bak", "D:\\AVlpt$vpn.abc", "D:\\AVlpt$vpn.", "D:\\AVlpt$vpn.671 ",
                                  "D:\\AV\\lpt$vpn.999"}),
         .versionServer = versionServed,
         .packageServer = packageServed,
         .end = {update::PassEnd::Kind::kUpdated, 670},
         .install = {kInstalled},
         .version = connectedThen670,
         .pattern = {update::texts::kDownloading, update::texts::kDownloaded, update::texts::kExtracted},
         .progress = {100, 100},
         .journal =
             VersionRead({Saved(kPackageFile, kPackage), Checked(kPackageFile, kPackage), "remove " + kPackageFile})},
        // A killed run's package and temporary files go before anything
        // else, by the names the pass itself writes; look-alikes stay.
        {.name = "LeftoversOfAKilledRunAreRemovedFirst",
         .machine = leftovers,
         .versionServer = versionServed,
         .packageServer = packageServed,
         .end = {update::PassEnd::Kind::kUpdated, 670},
         .install = {kInstalled},
         .version = connectedThen670,
         .pattern = {update::texts::kDownloading, update::texts::kDownloaded, update::texts::kExtracted},
         .progress = {100, 100},
         .journal = {"remove D:\\AV/LPT$669.exe", "remove D:\\AV/~server.ini.4242-1.part", "remove D:\\AV/lpt$-5.EXE",
                     "remove D:\\AV/~LPT$670.exe.77-12.part", Saved(kIni, kVersionFile), "read " + kIni,
                     "remove " + kIni, Saved(kPackageFile, kPackage), Checked(kPackageFile, kPackage),
                     "remove " + kPackageFile}},
        {.name = "ATemporaryFileWhoseWriterStillRunsStays",
         .machine = writerRuns,
         .versionServer = versionServed,
         .packageServer = packageServed,
         .end = {update::PassEnd::Kind::kUpdated, 670},
         .install = {kInstalled},
         .version = connectedThen670,
         .pattern = {update::texts::kDownloading, update::texts::kDownloaded, update::texts::kExtracted},
         .progress = {100, 100},
         .journal = {"remove D:\\AV/~server.ini.77-3.part", "remove D:\\AV/LPT$669.exe", Saved(kIni, kVersionFile),
                     "read " + kIni, "remove " + kIni, Saved(kPackageFile, kPackage), Checked(kPackageFile, kPackage),
                     "remove " + kPackageFile}},
        // Step 2 fails: the version file.
        {.name = "VersionFileNotFound",
         .versionServer = {NotFound(kVersionTarget)},
         .error = "HTTP/1.1 404 Not Found",
         .install = {kInstalled},
         .version = {update::texts::kConnecting}},
        {.name = "VersionFileCutShort",
         .versionServer = {{Expect(HeadRequest(kVersionTarget)), Send(Answer("200 OK", 30)),
                            Expect(GetRequest(kVersionTarget)),
                            Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n[PAT"), Close()}},
         .error = core::messages::kConnectionClosedGracefully,
         .install = {kInstalled},
         .version = {update::texts::kConnecting},
         .progress = {13}},
        {.name = "VersionFileCannotBeSaved",
         .machine = iniUnsavable,
         .versionServer = versionServed,
         .error = std::string("Cannot create file ") + kIni,
         .install = {kInstalled},
         .version = {update::texts::kConnecting},
         .progress = {}},
        {.name = "VersionFileWithoutValidNumber",
         .versionServer = {Serves(kVersionTarget, VersionFile("670a"))},
         .error = update::texts::kNoValidVersion,
         .install = {kInstalled},
         .version = {update::texts::kConnecting, update::texts::kConnected},
         .progress = {100},
         .journal = {Saved(kIni, VersionFile("670a")), "read " + kIni, "remove " + kIni}},
        {.name = "VersionInAnotherSection",
         .versionServer = {Serves(kVersionTarget, "[PROGRAM]\r\nVersion=670\r\n")},
         .error = update::texts::kNoValidVersion,
         .install = {kInstalled},
         .version = {update::texts::kConnecting, update::texts::kConnected},
         .progress = {100},
         .journal = {Saved(kIni, "[PROGRAM]\r\nVersion=670\r\n"), "read " + kIni, "remove " + kIni}},
        // Step 3 fails: the package.
        {.name = "PackageNotFound",
         .versionServer = versionServed,
         .packageServer = {NotFound(PackageTarget("670"))},
         .error = "HTTP/1.1 404 Not Found",
         .install = {kInstalled},
         .version = connectedThen670,
         .pattern = {update::texts::kDownloading},
         .progress = {100},
         .journal = VersionRead()},
        {.name = "PackageCannotBeSaved",
         .machine = packageUnsavable,
         .versionServer = versionServed,
         .packageServer = packageServed,
         .error = std::string("Cannot create file ") + kPackageFile,
         .install = {kInstalled},
         .version = connectedThen670,
         .pattern = {update::texts::kDownloading},
         .progress = {100},
         .journal = VersionRead()},
        {.name = "PackageSignatureInvalid",
         .machine = WithOutcome(Kind::kSignatureInvalid),
         .versionServer = versionServed,
         .packageServer = packageServed,
         .error = update::texts::InvalidSignature(kPackageFile),
         .install = {kInstalled},
         .version = connectedThen670,
         .pattern = {update::texts::kDownloading, update::texts::kDownloaded},
         .progress = {100, 100},
         .journal =
             VersionRead({Saved(kPackageFile, kPackage), Checked(kPackageFile, kPackage), "remove " + kPackageFile})},
        // A run counts only when the pattern is there afterwards, whatever the exit code says.
        {.name = "PackageRanButInstalledNothing",
         .machine = Ran(5, false),
         .versionServer = versionServed,
         .packageServer = packageServed,
         .error = update::texts::PatternNotInstalled("670", "5"),
         .install = {kInstalled},
         .version = connectedThen670,
         .pattern = {update::texts::kDownloading, update::texts::kDownloaded},
         .progress = {100, 100},
         .journal =
             VersionRead({Saved(kPackageFile, kPackage), Checked(kPackageFile, kPackage), "remove " + kPackageFile})},
        {.name = "PackageEndedWellButInstalledNothing",
         .machine = Ran(0, false),
         .versionServer = versionServed,
         .packageServer = packageServed,
         .error = update::texts::PatternNotInstalled("670", "0"),
         .install = {kInstalled},
         .version = connectedThen670,
         .pattern = {update::texts::kDownloading, update::texts::kDownloaded},
         .progress = {100, 100},
         .journal =
             VersionRead({Saved(kPackageFile, kPackage), Checked(kPackageFile, kPackage), "remove " + kPackageFile})},
        {.name = "PackageFailedYetThePatternIsThere",
         .machine = Ran(5, true),
         .versionServer = versionServed,
         .packageServer = packageServed,
         .end = {update::PassEnd::Kind::kUpdated, 670},
         .install = {kInstalled},
         .version = connectedThen670,
         .pattern = {update::texts::kDownloading, update::texts::kDownloaded, update::texts::kExtracted},
         .progress = {100, 100},
         .journal =
             VersionRead({Saved(kPackageFile, kPackage), Checked(kPackageFile, kPackage), "remove " + kPackageFile})},
        // The package, or a process it started, ran past the run's limit: ended, deleted, and the pass fails.
        {.name = "PackageRanTooLong",
         .machine = ranTooLong,
         .versionServer = versionServed,
         .packageServer = packageServed,
         .error = update::texts::RanTooLong(kPackageFile, 1800),
         .install = {kInstalled},
         .version = connectedThen670,
         .pattern = {update::texts::kDownloading, update::texts::kDownloaded},
         .progress = {100, 100},
         .journal =
             VersionRead({Saved(kPackageFile, kPackage), Checked(kPackageFile, kPackage), "remove " + kPackageFile})},
        {.name = "PackageCannotStart",
         .machine = WithOutcome(Kind::kCannotStart, "not a valid application"),
         .versionServer = versionServed,
         .packageServer = packageServed,
         .error = update::texts::CannotStart(kPackageFile, "not a valid application"),
         .install = {kInstalled},
         .version = connectedThen670,
         .pattern = {update::texts::kDownloading, update::texts::kDownloaded},
         .progress = {100, 100},
         .journal =
             VersionRead({Saved(kPackageFile, kPackage), Checked(kPackageFile, kPackage), "remove " + kPackageFile})},
        // The user closes the window during a transfer: the cancel passes through, nothing is saved or run.
        {.name = "CancelledDuringVersionDownload",
         .versionServer = versionServed,
         .error = kCancelled,
         .install = {kInstalled},
         .version = {update::texts::kConnecting},
         .progress = {100},
         .cancelOnProgress = 1},
        {.name = "CancelledDuringPackageDownload",
         .machine = WithOutcome(Kind::kRan),
         .versionServer = versionServed,
         .packageServer = packageServed,
         .error = kCancelled,
         .install = {kInstalled},
         .version = connectedThen670,
         .pattern = {update::texts::kDownloading},
         .progress = {100, 100},
         .journal = VersionRead(),
         .cancelOnProgress = 2},
        {.name = "CancelledWhileTheVersionServerKeepsSilent",
         .versionServer = {{Expect(HeadRequest(kVersionTarget)), Stall(200), AwaitClose()}},
         .error = kCancelled,
         .install = {kInstalled},
         .version = {update::texts::kConnecting},
         .cancelWhileWaiting = true},
        {.name = "CancelledWhileThePackageServerKeepsSilent",
         .machine = WithOutcome(Kind::kRan),
         .versionServer = versionServed,
         .packageServer = {{Expect(HeadRequest(PackageTarget("670"))), Send(Answer("200 OK", kPackage.size())),
                            Expect(GetRequest(PackageTarget("670"))), Stall(200), AwaitClose()}},
         .error = kCancelled,
         .install = {kInstalled},
         .version = connectedThen670,
         .pattern = {update::texts::kDownloading},
         .progress = {100},
         .journal = VersionRead(),
         .cancelWhileWaiting = true},
        {.name = "PackageCheckCannotBeMade",
         .machine = checkFails,
         .versionServer = versionServed,
         .packageServer = packageServed,
         .error = "the check cannot be made",
         .install = {kInstalled},
         .version = connectedThen670,
         .pattern = {update::texts::kDownloading, update::texts::kDownloaded},
         .progress = {100, 100},
         .journal =
             VersionRead({Saved(kPackageFile, kPackage), Checked(kPackageFile, kPackage), "remove " + kPackageFile})},
        // A pin that is not 64 hex digits: the package is never checked, and does not stay.
        {.name = "PinSettingMalformed",
         .versionServer = versionServed,
         .packageServer = packageServed,
         .error = std::string(update::texts::kInvalidPinsPrefix) + kPins + ";0123",
         .install = {kInstalled},
         .version = connectedThen670,
         .pattern = {update::texts::kDownloading, update::texts::kDownloaded},
         .progress = {100, 100},
         .journal = VersionRead({Saved(kPackageFile, kPackage), "remove " + kPackageFile}),
         .pinSetting = kPins + ";0123"},
    };
}

// ------------------------------------------------ the signed version file

constexpr char kSignatureTarget[] = "/quickvane/server.ini.p7s";
// The signature's copy lies beside the version file under the same name with an ending added, as
// its target does on the server.
const std::string kSignatureFile = kIni + ".p7s";
// 23 bytes, of which the row SignatureCutShort sends 2: 2 * 100 / 23 is 8.7, and the gauge shows
// 8. The fake never looks inside them; the verdict comes from Machine::signatureValid.
const std::string kSignature = "0\x82 a detached signature";

// Serial and expiry go in unchecked, so that rows can sign a serial of zero or an expiry with a
// time zone offset and expect the refusal.
std::string SignedVersionFile(const std::string& serial, const std::string& expires) {
    return "[PATTERN]\r\nVersion=670\r\nSerial=" + serial + "\r\nExpires=" + expires + "\r\n";
}
// Expires seven days after the default clock of Machine, so it is valid in every row that does not
// move the clock.
const std::string kSigned42 = SignedVersionFile("42", "2030-01-08T00:00:00Z");

// HEAD and GET of the version file, then of its signature, on one kept connection.
Script ServesSigned(const std::string& body, std::vector<Step> signatureSteps) {
    // The common part ends with the HEAD for the signature, five steps in all; what the caller
    // passes begins with the answer to it. A stall put there has index 5, which is what
    // ClosingOwner waits for before it asks for the stop.
    Script script{Expect(HeadRequest(kVersionTarget)), Send(Answer("200 OK", body.size())),
                  Expect(GetRequest(kVersionTarget)), Send(Answer("200 OK", body.size(), body)),
                  Expect(HeadRequest(kSignatureTarget))};
    script.insert(script.end(), signatureSteps.begin(), signatureSteps.end());
    return script;
}
// The ordinary case: the signature is announced and sent in full, and the connection then waits
// for the client to close it.
Script ServesSigned(const std::string& body) {
    return ServesSigned(body, {Send(Answer("200 OK", kSignature.size())), Expect(GetRequest(kSignatureTarget)),
                               Send(Answer("200 OK", kSignature.size(), kSignature)), AwaitClose()});
}

// Has to match the entry that CheckVersionFileSignature writes, including the signature's bytes
// between its name and the pins.
std::string Verified() { return "verify " + kIni + " by " + kSignatureFile + " " + kSignature + " pins " + kPins; }
// The version file goes first, then its signature. Rows whose signature never arrived expect both
// entries as well, since the removal is asked for whether or not the second file exists.
const std::vector<std::string> kBothRemoved{"remove " + kIni, "remove " + kSignatureFile};

// Both files saved, the signature verified; `then` up to the removal of both copies.
std::vector<std::string> SignedRead(const std::string& body, std::vector<std::string> then) {
    // Both saves come before the check, and both removals after everything in `then`. An empty
    // `then` says that a refused signature lets nothing of the file be read.
    std::vector<std::string> journal{Saved(kIni, body), Saved(kSignatureFile, kSignature), Verified()};
    journal.insert(journal.end(), then.begin(), then.end());
    journal.insert(journal.end(), kBothRemoved.begin(), kBothRemoved.end());
    return journal;
}
// Serial and expiry read and judged, nothing recalled yet.
std::vector<std::string> DatesRead(std::vector<std::string> then = {}) {
    // Two equal entries, one for the serial and one for the expiry, as the journal does not name
    // the key. They come before "recall accepted", so an undated or expired file is refused
    // without touching the store.
    std::vector<std::string> journal{"read " + kIni, "read " + kIni};
    journal.insert(journal.end(), then.begin(), then.end());
    return journal;
}

// The serial and the bytes of the file accepted before. Both matter: with 42 stored, the same
// bytes pass again and nothing is written, while other bytes under 42 are refused as replaced.
Machine Accepted(std::uint64_t serial, const std::string& file) {
    Machine machine = WithOutcome(PackageOutcome::Kind::kRan);
    machine.accepted = update::AcceptedVersionFile{serial, FakeSha256(file)};
    return machine;
}

// With DRAVENOR_VERSION_FILE_PINS set: the signature is fetched beside the
// version file, and every refusal ends the pass before any package request,
// both copies deleted.
std::vector<PassCase> SignedCases() {
    using update::texts::kConnected;
    using update::texts::kConnecting;
    const std::vector<std::string> connectedThen670{kConnecting, kConnected, kNewest670};
    const std::vector<std::string> updatedPattern{update::texts::kDownloading, update::texts::kDownloaded,
                                                  update::texts::kExtracted};
    const std::vector<Script> packageServed{Serves(PackageTarget("670"), kPackage)};
    const std::vector<std::string> packageRan{Saved(kPackageFile, kPackage), Checked(kPackageFile, kPackage),
                                              "remove " + kPackageFile};
    // Takes the first list by value and returns the extended copy, so shared lists such as
    // packageRan stay unchanged from row to row.
    auto then = [](std::vector<std::string> journal, const std::vector<std::string>& more) {
        journal.insert(journal.end(), more.begin(), more.end());
        return journal;
    };
    Machine invalid = WithOutcome(PackageOutcome::Kind::kRan);
    invalid.signatureValid = false;
    // The outcome is set to a good run although the pass must never get that far: if it did
    // continue, the update would succeed and the row would fail plainly.
    Machine unreadableStore = WithOutcome(PackageOutcome::Kind::kRan);
    unreadableStore.storeReadFailure = "Invalid data type for 'VersionFileSerial'";
    Machine unwritableStore = WithOutcome(PackageOutcome::Kind::kRan);
    unwritableStore.storeWriteFailure = "Failed to set data for 'VersionFileSha256'";
    Machine atExpiry = WithOutcome(PackageOutcome::Kind::kRan);
    // Exactly the moment named in kSigned42. The limit is inclusive, so this clock still accepts
    // the file and one second more does not.
    atExpiry.now = std::chrono::sys_days(std::chrono::year(2030) / 1 / 8);
    Machine justAfterExpiry = atExpiry;
    justAfterExpiry.now += std::chrono::seconds(1);

    // Builds a row that ends before the package step. The pattern line and the package server stay
    // empty, and so the row also claims that no package was announced to the user or requested.
    auto refusedRow = [&](const char* name, Machine machine, std::vector<Script> server, std::string error,
                          std::vector<std::string> version, std::vector<std::int32_t> progress,
                          std::vector<std::string> journal) {
        return PassCase{.name = name,
                        .machine = std::move(machine),
                        .versionServer = std::move(server),
                        .error = std::move(error),
                        .install = {kInstalled},
                        .version = std::move(version),
                        .progress = std::move(progress),
                        .journal = std::move(journal),
                        .versionPinSetting = kPins};
    };
    // `trust` is what happens between the check of the signature and the reading of the version.
    // The third read, that of the version itself, is added behind it, so a new serial is stored
    // before the version is used. The gauge reaches 100 three times: version file, signature,
    // package.
    auto updatedRow = [&](const char* name, Machine machine, const std::string& body, std::vector<std::string> trust) {
        return PassCase{.name = name,
                        .machine = std::move(machine),
                        .versionServer = {ServesSigned(body)},
                        .packageServer = packageServed,
                        .end = {update::PassEnd::Kind::kUpdated, 670},
                        .install = {kInstalled},
                        .version = connectedThen670,
                        .pattern = updatedPattern,
                        .progress = {100, 100, 100},
                        .journal = then(SignedRead(body, then(trust, {"read " + kIni})), packageRan),
                        .versionPinSetting = kPins};
    };
    // A signature that could not be fetched is reported with the same opening text as an invalid
    // one, followed by the cause. The connected text is missing in those rows, since it comes only
    // once both files are there.
    const std::string fetchedNot = std::string(update::texts::kVersionSignatureInvalid) + ": ";

    return {
        updatedRow("SignedFirstFileIsStored", WithOutcome(PackageOutcome::Kind::kRan), kSigned42,
                   DatesRead({"recall accepted", "store serial 42"})),
        updatedRow("SignedHigherSerialIsStored", Accepted(41, SignedVersionFile("41", "2030-01-02T00:00:00Z")),
                   kSigned42, DatesRead({"recall accepted", "store serial 42"})),
        // A server that has nothing newer yet hands out the same file: accepted, nothing written.
        updatedRow("SignedSameFileAgain", Accepted(42, kSigned42), kSigned42, DatesRead({"recall accepted"})),
        updatedRow("SignedExpiresThisVerySecond", atExpiry, kSigned42,
                   DatesRead({"recall accepted", "store serial 42"})),
        refusedRow("SignedExpiredASecondAgo", justAfterExpiry, {ServesSigned(kSigned42)},
                   update::texts::VersionFileExpired("2030-01-08T00:00:00Z"), {kConnecting, kConnected}, {100, 100},
                   SignedRead(kSigned42, DatesRead())),
        refusedRow("SignedLowerSerialThanAccepted", Accepted(43, SignedVersionFile("43", "2030-01-09T00:00:00Z")),
                   {ServesSigned(kSigned42)}, update::texts::VersionFileOlder(42, 43), {kConnecting, kConnected},
                   {100, 100}, SignedRead(kSigned42, DatesRead({"recall accepted"}))),
        refusedRow("SignedSameSerialOtherBytes", Accepted(42, SignedVersionFile("42", "2030-01-07T00:00:00Z")),
                   {ServesSigned(kSigned42)}, update::texts::VersionFileReplaced(42), {kConnecting, kConnected},
                   {100, 100}, SignedRead(kSigned42, DatesRead({"recall accepted"}))),
        // Nothing of a refused signature is read: not even its serial or expiry. The box keeps one
        // text; the rule that refused goes to the event log.
        [&] {
            // The row is built and then changed inside a lambda called on the spot, because
            // refusedRow has no parameter for the rule and this is the one row that needs it.
            PassCase row = refusedRow("SignatureInvalid", invalid, {ServesSigned(kSigned42)},
                                      update::texts::kVersionSignatureInvalid, {kConnecting, kConnected}, {100, 100},
                                      SignedRead(kSigned42, {}));
            row.refusedBy = kVersionSignatureRule;
            return row;
        }(),
        refusedRow("SignedWithoutSerial", WithOutcome(PackageOutcome::Kind::kRan),
                   {ServesSigned("[PATTERN]\r\nVersion=670\r\nExpires=2030-01-08T00:00:00Z\r\n")},
                   update::texts::kVersionFileUndated, {kConnecting, kConnected}, {100, 100},
                   SignedRead("[PATTERN]\r\nVersion=670\r\nExpires=2030-01-08T00:00:00Z\r\n", DatesRead())),
        refusedRow("SignedWithSerialZero", WithOutcome(PackageOutcome::Kind::kRan),
                   {ServesSigned(SignedVersionFile("0", "2030-01-08T00:00:00Z"))}, update::texts::kVersionFileUndated,
                   {kConnecting, kConnected}, {100, 100},
                   SignedRead(SignedVersionFile("0", "2030-01-08T00:00:00Z"), DatesRead())),
        refusedRow("SignedWithExpiryInLocalTime", WithOutcome(PackageOutcome::Kind::kRan),
                   {ServesSigned(SignedVersionFile("42", "2030-01-08T00:00:00+08:00"))},
                   update::texts::kVersionFileUndated, {kConnecting, kConnected}, {100, 100},
                   SignedRead(SignedVersionFile("42", "2030-01-08T00:00:00+08:00"), DatesRead())),
        // What cannot be recalled or kept is a failure, never a fresh start.
        refusedRow("SignedStoreUnreadable", unreadableStore, {ServesSigned(kSigned42)},
                   "Invalid data type for 'VersionFileSerial'", {kConnecting, kConnected}, {100, 100},
                   SignedRead(kSigned42, DatesRead({"recall accepted"}))),
        refusedRow("SignedStoreUnwritable", unwritableStore, {ServesSigned(kSigned42)},
                   "Failed to set data for 'VersionFileSha256'", {kConnecting, kConnected}, {100, 100},
                   SignedRead(kSigned42, DatesRead({"recall accepted", "store serial 42"}))),
        // No signature is a refusal, not a way back to the unsigned file.
        refusedRow("SignatureNotFound", WithOutcome(PackageOutcome::Kind::kRan),
                   {ServesSigned(kSigned42, {Send(Answer("404 Not Found", 0)), AwaitClose()})},
                   fetchedNot + "HTTP/1.1 404 Not Found", {kConnecting}, {100},
                   {Saved(kIni, kSigned42), kBothRemoved[0], kBothRemoved[1]}),
        refusedRow("SignatureAnsweredAsPartOfAFile", WithOutcome(PackageOutcome::Kind::kRan),
                   {ServesSigned(kSigned42,
                                 {Send(Answer("200 OK", kSignature.size())), Expect(GetRequest(kSignatureTarget)),
                                  Send(Answer("206 Partial Content", kSignature.size(), kSignature)), AwaitClose()})},
                   fetchedNot + "HTTP 206", {kConnecting}, {100, 100},
                   {Saved(kIni, kSigned42), kBothRemoved[0], kBothRemoved[1]}),
        refusedRow(
            "SignatureLargerThan64KiB", WithOutcome(PackageOutcome::Kind::kRan),
            {ServesSigned(kSigned42, {Send(Answer("200 OK", 65537)), Expect(GetRequest(kSignatureTarget)),
                                      Send("HTTP/1.1 200 OK\r\nContent-Length: 65537\r\n\r\n"), Flood("x", 65537)})},
            fetchedNot + core::messages::kResponseBodyTooLarge, {kConnecting}, {100},
            {Saved(kIni, kSigned42), kBothRemoved[0], kBothRemoved[1]}),
        refusedRow(
            "SignatureCutShort", WithOutcome(PackageOutcome::Kind::kRan),
            {ServesSigned(kSigned42, {Send(Answer("200 OK", kSignature.size())), Expect(GetRequest(kSignatureTarget)),
                                      Send(Answer("200 OK", kSignature.size()) + "0\x82"), Close()})},
            fetchedNot + core::messages::kConnectionClosedGracefully, {kConnecting}, {100, 8},
            {Saved(kIni, kSigned42), kBothRemoved[0], kBothRemoved[1]}),
        {.name = "CancelledDuringSignatureDownload",
         .machine = WithOutcome(PackageOutcome::Kind::kRan),
         .versionServer = {ServesSigned(kSigned42)},
         .error = kCancelled,
         .install = {kInstalled},
         .version = {kConnecting},
         .progress = {100, 100},
         .journal = {Saved(kIni, kSigned42), kBothRemoved[0], kBothRemoved[1]},
         .cancelOnProgress = 2,
         .versionPinSetting = kPins},
        {.name = "CancelledWhileTheSignatureKeepsSilent",
         .machine = WithOutcome(PackageOutcome::Kind::kRan),
         .versionServer = {ServesSigned(kSigned42, {Stall(200), AwaitClose()})},
         .error = kCancelled,
         .install = {kInstalled},
         .version = {kConnecting},
         .progress = {100},
         .journal = {Saved(kIni, kSigned42), kBothRemoved[0], kBothRemoved[1]},
         .cancelWhileWaiting = true,
         .versionPinSetting = kPins},
        // A mistyped version-file pin: nothing is asked of any server.
        {.name = "VersionPinSettingMalformed",
         .error = std::string(update::texts::kInvalidPinsPrefix) + "abc",
         .install = {kInstalled},
         .versionPinSetting = "abc"},
    };
}

std::vector<PassCase> AllCases() {
    std::vector<PassCase> all = Cases();
    // The temporary vector lives until the loop ends, so its rows can be moved out instead of
    // copied.
    for (PassCase& row : SignedCases()) all.push_back(std::move(row));
    return all;
}

// GoogleTest finds this through the type's namespace, so it has to stay in the same one as
// PassCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const PassCase& c, std::ostream* out) { *out << c.name; }

class UpdatePassTest : public testing::TestWithParam<PassCase> {};

TEST_P(UpdatePassTest, ShowsAndDoesWhatTheRowSays) {
    // The row outlives the test's body, which the platform and the callback in ClosingOwner need,
    // as both keep references into it.
    const PassCase& c = GetParam();
    // Both servers are created before the settings, as their ports are known only then, and before
    // ClosingOwner, whose thread may still use them until it is joined.
    ScriptedServer versionServer(c.versionServer);
    ScriptedServer packageServer(c.packageServer);
    // Each pin setting goes in twice, parsed and as written, because the refusal of a malformed
    // one must quote the original text. Parsing happens outside the try block, so "abc" must not
    // throw here; the refusal is expected from Run().
    const update::PassSettings settings{"127.0.0.1:" + std::to_string(versionServer.Port()),
                                        "127.0.0.1:" + std::to_string(packageServer.Port()),
                                        authenticode::SignerPins::Parse(c.pinSetting),
                                        c.pinSetting,
                                        kMaxPackageBytes,
                                        authenticode::SignerPins::Parse(c.versionPinSetting),
                                        c.versionPinSetting};
    RecordingView view;
    // Declared after the view and the servers, and thus destroyed before them, which joins its
    // thread while all it refers to still exists.
    const ClosingOwner owner(view, c, versionServer, packageServer);
    FakePlatform platform(c.machine);
    std::string error;
    std::string refusedBy;
    std::optional<update::PassEnd> end;
    {
        // The client has a scope of its own because many scripts end by waiting for the close. It
        // must be gone before Finish() is called below, or such a server would still be waiting.
        net::HttpClient http(net::ClientSettings{3000, 3000, 1024, 10000});
        try {
            end = update::UpdatePass(settings, view, platform, http, owner.Cancel()).Run();
        } catch (const core::Exception& failure) {
            error = failure.Message();
            // Most failures are of another type and leave refusedBy empty, which the comparison
            // below demands as well. So the rule is checked in both directions: named where it
            // should be, absent everywhere else.
            if (const auto* refused = dynamic_cast<const core::SignatureRefused*>(&failure))
                refusedBy = refused->RefusedBy();
        } catch (const core::UpdateCancelled&) {
            // A cancel is caught on its own and gives no message, only the mark; a pass that
            // turned it into an ordinary failure would fail the row.
            error = kCancelled;
        }
    }  // a connection that a failure left open closes with its client
    // Both servers are finished before their records are read, so that the requests and problems
    // compared below are complete.
    versionServer.Finish();
    packageServer.Finish();

    EXPECT_EQ(error, c.error);
    EXPECT_EQ(refusedBy, c.refusedBy);
    // A result and an error exclude each other: a pass that reports an end although the row names
    // an error fails here, and so does the reverse.
    EXPECT_EQ(end.has_value(), c.error.empty());
    // The second condition guards the access: when the pass failed unexpectedly `end` is empty,
    // and the checks above have already reported it.
    if (c.error.empty() && end) {
        // Compared as numbers so that a mismatch prints readable values.
        EXPECT_EQ(static_cast<int>(end->kind), static_cast<int>(c.end.kind));
        EXPECT_EQ(end->version, c.end.version);
    }
    EXPECT_EQ(view.install, c.install);
    EXPECT_EQ(view.version, c.version);
    EXPECT_EQ(view.pattern, c.pattern);
    EXPECT_EQ(view.progress, c.progress);
    // The strictest check of the test. It holds every file call, its content and its order, so a
    // forgotten removal or a check before the save shows up even when all texts are right.
    EXPECT_EQ(platform.journal, c.journal);
    // Catches requests that were never sent, for example when the pass ends too early but with the
    // expected text.
    EXPECT_EQ(versionServer.Requests(), versionServer.ExpectedRequests());
    EXPECT_EQ(packageServer.Requests(), packageServer.ExpectedRequests());
    // The problems of both servers are joined so that one comparison prints whatever went wrong on
    // either side.
    EXPECT_EQ(versionServer.Problems() + packageServer.Problems(), "");
}

// The function gives each test its row's name in place of a number, so one path can be picked by a
// filter, and a new row in between does not rename the others.
INSTANTIATE_TEST_SUITE_P(Paths, UpdatePassTest, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<PassCase>& param) { return param.param.name; });

}  // namespace
}  // namespace dravenor::test
