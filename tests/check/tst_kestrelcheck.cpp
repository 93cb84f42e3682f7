// kestrel-check run as a person runs it, on a recording this test writes: a
// Skywand with two buttons that passes, checked from the capture.

#include "capture.h"
#include "childprocess.h"
#include "loopback.h"
#include "passingwand.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

std::string datagram(uint32_t counter, double t)
{
    return passingWandFrame(counter, t);
}

struct ToolRun
{
    int status = -1;
    std::string out;
};

// errors: where standard error goes.
ToolRun kestrelCheck(const std::string& arguments, const std::string& errors = "/dev/null")
{
    ToolRun run;
    FILE* pipe =
        ::popen((std::string(KESTREL_CHECK) + " " + arguments + " 2>" + errors).c_str(), "r");
    if (!pipe)
        return run;
    char chunk[512];
    while (std::fgets(chunk, sizeof chunk, pipe))
        run.out += chunk;
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The passing wand's recording, sent to port 5000 from 2026-12-01T09:30:00Z.
void writeCapture(const std::string& capture)
{
    CaptureWriter writer;
    std::string error;
    ASSERT_TRUE(writer.open(capture, error)) << error;
    for (uint32_t i = 0; i < 1300; ++i) {
        const std::string payload = datagram(i + 1, i / 100.0);
        UdpPacket packet;
        packet.timeUs = 1796117400000000 + int64_t(i) * 10000;
        packet.sourceAddress = packet.destinationAddress = 0x7F000001;
        packet.sourcePort = 40000;
        packet.destinationPort = 5000;
        packet.payload = reinterpret_cast<const uint8_t*>(payload.data());
        packet.length = payload.size();
        ASSERT_TRUE(writer.write(packet));
    }
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

TEST(KestrelCheck, ChecksARecordingAndFilesTheSameReportEachTime)
{
    const std::string folder =
        (std::filesystem::temp_directory_path() / ("kestrelcheck" + std::to_string(::getpid())))
            .string();
    std::filesystem::create_directories(folder);
    const std::string capture = folder + "/wand.pcap";
    writeCapture(capture);
    const std::string out = folder + "/reports";
    const std::string common = " --wand-id W7 --operator Ann --out " + out;
    std::ofstream(folder + "/bad.json") << R"({"maxOffset": 0.1, "minReech": 1})";
    std::ofstream(folder + "/twice.json") << R"({"maxOffset": 0.05, "maxOffset": 99})";
    const std::string recorded = readAll(capture);

    const struct
    {
        const char* arguments;
        int status;
        const char* verdict; // of the report printed, when there is one
    } rows[] = {
        {"--read wand.pcap", 0, "pass"},
        {"--read wand.pcap --port 5000", 0, "pass"},
        // No datagram for port 5001, and no Skywand F2: nothing to judge.
        {"--read wand.pcap --port 5001", 2, "incomplete"},
        {"--read wand.pcap --skywand 2", 2, "incomplete"},
        {"--read wand.pcap --skywand 1", 0, "pass"},
        // Skywands are numbered as the window names them, from F1.
        {"--read wand.pcap --skywand 0", 64, ""},
        {"--read wand.pcap --profile bad.json", 64, ""},
        {"--read wand.pcap --profile twice.json", 64, ""},
        {"--port 0 --wand-id ''", 64, ""},
        // A recording that cannot be made ends the run before the port is
        // read; an existing file is kept as it was.
        {"--port 0 --write none/run.pcap", 74, ""},
        {"--port 0 --write wand.pcap", 74, ""},
    };
    std::vector<std::string> passReports;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments);
        std::string arguments = row.arguments;
        for (const char* name : {"wand.pcap", "bad.json", "twice.json", "none/"}) {
            const size_t at = arguments.find(name);
            if (at != std::string::npos)
                arguments.replace(at, 0, folder + "/");
        }
        const ToolRun run = kestrelCheck(arguments + common);
        EXPECT_EQ(run.status, row.status);
        if (!*row.verdict) {
            EXPECT_EQ(run.out, "");
            continue;
        }
        ASSERT_FALSE(run.out.empty());
        const std::string path = run.out.substr(0, run.out.size() - 1);
        const std::string text = readAll(path);
        const auto report = nlohmann::json::parse(text, nullptr, false);
        ASSERT_FALSE(report.is_discarded()) << path;
        EXPECT_EQ(report["verdict"], row.verdict);
        if (std::string(row.verdict) == "pass") {
            EXPECT_EQ(report["started"], "2026-12-01T09:30:00.000Z");
            EXPECT_EQ(report["numButton"], 2);
            passReports.push_back(text.substr(text.find("\"verdict\"")));
        }
    }
    EXPECT_EQ(readAll(capture), recorded);
    EXPECT_FALSE(std::filesystem::exists(folder + "/none"));
    // Everything after the source is the same to the last digit.
    ASSERT_EQ(passReports.size(), 3u);
    EXPECT_EQ(passReports[0], passReports[1]);
    EXPECT_EQ(passReports[0], passReports[2]);
    std::filesystem::remove_all(folder);
}

// Live, with the checker paused for 2.5 s in the rest step (every datagram
// waits in the socket meanwhile) and the stream stopping inside the hold
// window: the pause costs nothing, the check ends incomplete in the hold step,
// and --read of the recording it wrote files the same figures.
TEST(KestrelCheck, LiveAndItsRecordingAgreeThroughAPauseAndAStop)
{
    const std::string folder = (std::filesystem::temp_directory_path() /
                                ("kestrelcheck-live" + std::to_string(::getpid())))
                                   .string();
    std::filesystem::create_directories(folder);
    const std::string capture = folder + "/live.pcap";
    Process live(
        {KESTREL_CHECK, "--port", "0", "--wand-id", "L1", "--out", folder, "--write", capture});
    ASSERT_TRUE(live.started());
    std::string line;
    ASSERT_TRUE(live.readLine(1, line)) << "no word from kestrel-check";
    const size_t at = line.find("UDP port ");
    ASSERT_NE(at, std::string::npos) << line;
    UdpSender sender(uint16_t(std::stoi(line.substr(at + 9))));
    const auto start = std::chrono::steady_clock::now();
    bool paused = false;
    for (uint32_t i = 0; i < 1000; ++i) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * i));
        if (i == 300 || i == 550) {
            live.signal(i == 300 ? SIGSTOP : SIGCONT);
            paused = i == 300;
        }
        ASSERT_TRUE(sender.send(datagram(i + 1, i / 100.0)));
    }
    EXPECT_FALSE(paused);
    ASSERT_TRUE(live.readLine(0, line, 20.0));
    EXPECT_EQ(live.finish(), 2) << live.errorText;
    const auto liveReport = nlohmann::json::parse(readAll(line), nullptr, false);
    ASSERT_FALSE(liveReport.is_discarded()) << line;
    ASSERT_FALSE(liveReport["failures"].empty());
    EXPECT_EQ(liveReport["failures"][0]["step"], "hold") << liveReport["failures"].dump();
    EXPECT_EQ(liveReport["steps"]["rest"]["verdict"], "pass");
    EXPECT_EQ(liveReport["steps"]["circle"]["verdict"], "pass");

    const ToolRun replay = kestrelCheck("--read " + capture + " --wand-id L1 --out " + folder);
    EXPECT_EQ(replay.status, 2);
    const auto readReport =
        nlohmann::json::parse(readAll(replay.out.substr(0, replay.out.size() - 1)), nullptr, false);
    ASSERT_FALSE(readReport.is_discarded()) << replay.out;
    for (const char* key : {"verdict", "steps", "evidence"})
        EXPECT_EQ(liveReport[key], readReport[key]) << key;
    EXPECT_EQ(liveReport["started"], readReport["started"]);
    std::filesystem::remove_all(folder);
}

// Each check is stored as well as filed; history lists and filters the
// records, import stores filed reports once, and a store that fails keeps
// the report files, says why and exits 74.
TEST(KestrelCheck, StoresChecksListsThemAndImportsReportsOnce)
{
    namespace fs = std::filesystem;
    const std::string folder =
        (fs::temp_directory_path() / ("kestrelcheck-store" + std::to_string(::getpid()))).string();
    fs::remove_all(folder);
    fs::create_directories(folder);
    writeCapture(folder + "/wand.pcap");
    const std::string store = " --store sqlite:" + folder + "/checks.sqlite";
    const std::string read = "--read " + folder + "/wand.pcap --out " + folder + "/reports";

    const ToolRun pass = kestrelCheck(read + " --wand-id W7 --operator Ann" + store);
    ASSERT_EQ(pass.status, 0);
    const auto report =
        nlohmann::json::parse(readAll(pass.out.substr(0, pass.out.size() - 1)), nullptr, false);
    ASSERT_TRUE(report.is_object());
    ASSERT_EQ(kestrelCheck(read + " --wand-id W8 --skywand 2" + store).status, 2);

    const ToolRun listed = kestrelCheck("history --format json" + store);
    EXPECT_EQ(listed.status, 0);
    const std::vector<std::string> records = lines(listed.out);
    ASSERT_EQ(records.size(), 2u) << listed.out;
    bool found = false;
    for (const std::string& line : records) {
        const auto record = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(record.is_object()) << line;
        if (record["checkId"] != report["checkId"])
            continue;
        found = true;
        EXPECT_EQ(record["wandId"], "W7");
        EXPECT_EQ(record["verdict"], "pass");
        EXPECT_EQ(record["finished"], report["finished"]);
        EXPECT_FALSE(record["bench"].get<std::string>().empty());
        EXPECT_EQ(record["offset"], report["steps"]["rest"]["offset"]);
        EXPECT_EQ(record["rotationJitterDeg"], report["steps"]["hold"]["rotationJitterDeg"]);
        for (const char* key : {"started", "noiseX", "noiseY", "coverage", "circularityError",
                                "reachMin", "droppedFrames", "trackedShare", "positionSigmaMm"})
            EXPECT_TRUE(record.contains(key)) << key;
    }
    EXPECT_TRUE(found) << listed.out;

    const struct
    {
        const char* arguments;
        int status;
        size_t lines;
    } filters[] = {
        {"--wand W7", 0, 1},
        {"--wand W9", 0, 0},
        {"--verdict incomplete", 0, 1},
        {"--verdict fail", 0, 0},
        {"--since 2026-12-01", 0, 2},
        {"--since 2026-12-01T09:32", 0, 0},
        {"--until 2026-12-01T09:30", 0, 0},
        {"--since 2026-02-30", 64, 0},
        {"--verdict good", 64, 0},
        {"--format xml", 64, 0},
    };
    for (const auto& row : filters) {
        SCOPED_TRACE(row.arguments);
        const ToolRun run =
            kestrelCheck(std::string("history --format json ") + row.arguments + store);
        EXPECT_EQ(run.status, row.status);
        EXPECT_EQ(lines(run.out).size(), row.lines) << run.out;
    }
    const std::vector<std::string> csv = lines(kestrelCheck("history --format csv" + store).out);
    ASSERT_EQ(csv.size(), 3u);
    EXPECT_EQ(csv[0].rfind("checkId,wandId,", 0), 0u) << csv[0];

    // Hostile neighbours of the reports: not a report, a link to one, a FIFO
    // that would block a plain read, and a file far beyond any report.
    const std::string reports = folder + "/reports";
    std::ofstream(reports + "/other.json") << R"({"schema": "skywand-check/2"})";
    fs::create_symlink(pass.out.substr(0, pass.out.size() - 1), reports + "/link.json");
    ASSERT_EQ(::mkfifo((reports + "/fifo.json").c_str(), 0600), 0);
    std::ofstream(reports + "/huge.json") << std::string(2 * 1024 * 1024, ' ');
    const std::string imported = " --store sqlite:" + folder + "/imported.sqlite";
    const ToolRun first = kestrelCheck("import " + reports + imported);
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.out, "2 stored, 0 already there, 4 refused\n");
    const ToolRun second = kestrelCheck("import " + reports + imported);
    EXPECT_EQ(second.out, "0 stored, 2 already there, 4 refused\n");
    EXPECT_EQ(kestrelCheck("import " + folder + "/none" + imported).status, 66);
    EXPECT_EQ(lines(kestrelCheck("history" + imported).out).size(), 3u);

    // A store that fails: a folder, a file that is no database, a server
    // that does not answer, whose password never reaches the message.
    std::ofstream(folder + "/text.sqlite") << std::string(4096, 'x');
    for (const std::string& url :
         {"sqlite:" + folder + "/reports", "sqlite:" + folder + "/text.sqlite",
          std::string("postgresql://ann:s3cret@127.0.0.1:1/checks?connect_timeout=2")}) {
        SCOPED_TRACE(url);
        const std::string errors = folder + "/errors.txt";
        const ToolRun run = kestrelCheck(read + " --wand-id W7 --store '" + url + "'", errors);
        EXPECT_EQ(run.status, 74);
        ASSERT_FALSE(run.out.empty());
        EXPECT_TRUE(fs::is_regular_file(run.out.substr(0, run.out.size() - 1)));
        const std::string message = readAll(errors);
        EXPECT_NE(message.find("cannot open the check records"), std::string::npos) << message;
        EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
        EXPECT_EQ(kestrelCheck("history --store '" + url + "'").status, 74);
    }
    fs::remove_all(folder);
}

} // namespace
