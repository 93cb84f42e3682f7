// The check store on each back end: every column kept, the history's order
// and filters, duplicates, hostile text, writers at once, schema migration,
// and the stores that cannot be opened, with messages that hold no password.

#include "checkprofile.h"
#include "checkreport.h"
#include "checkstore.h"
#include "pgcluster.h"

#include <libpq-fe.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

namespace {

class TempFolder
{
public:
    TempFolder()
    {
        std::string pattern =
            (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + std::string("/recXXXXXX");
        path = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

constexpr int64_t kDec1 = 1796117400000000; // 2026-12-01T09:30:00Z
constexpr int64_t kDay = 86400000000;

CheckRecord sampleRecord(const std::string& id, const std::string& wand, int64_t finishedUs)
{
    CheckRecord r;
    r.checkId = id;
    r.wandId = wand;
    r.operatorName = "Ann";
    r.bench = "bench-1";
    r.skywandIndex = 2;
    r.startedUs = finishedUs - 61250000;
    r.finishedUs = finishedUs;
    r.verdict = "pass";
    r.source = "UDP port 5000";
    r.profileJson = R"({"maxOffset":0.05})";
    r.offset = 0.0125;
    r.noiseX = 0.001;
    r.noiseY = 0.002;
    r.coverage = 0.97;
    r.circularityError = 4.5;
    r.reachMin = 0.98;
    r.droppedFrames = 3;
    r.trackedShare = 0.999;
    r.positionSigmaMm = 0.21;
    r.rotationJitterDeg = 0.03;
    r.reportJson = R"({"schema":"skywand-check/1"})";
    return r;
}

void expectSame(const CheckRecord& a, const CheckRecord& b)
{
    EXPECT_EQ(a.checkId, b.checkId);
    EXPECT_EQ(a.wandId, b.wandId);
    EXPECT_EQ(a.operatorName, b.operatorName);
    EXPECT_EQ(a.bench, b.bench);
    EXPECT_EQ(a.skywandIndex, b.skywandIndex);
    EXPECT_EQ(a.startedUs, b.startedUs);
    EXPECT_EQ(a.finishedUs, b.finishedUs);
    EXPECT_EQ(a.verdict, b.verdict);
    EXPECT_EQ(a.source, b.source);
    EXPECT_EQ(a.profileJson, b.profileJson);
    const double figures[][2] = {{a.offset, b.offset},
                                 {a.noiseX, b.noiseX},
                                 {a.noiseY, b.noiseY},
                                 {a.coverage, b.coverage},
                                 {a.circularityError, b.circularityError},
                                 {a.reachMin, b.reachMin},
                                 {a.droppedFrames, b.droppedFrames},
                                 {a.trackedShare, b.trackedShare},
                                 {a.positionSigmaMm, b.positionSigmaMm},
                                 {a.rotationJitterDeg, b.rotationJitterDeg}};
    for (const auto& f : figures) {
        if (std::isnan(f[0]))
            EXPECT_TRUE(std::isnan(f[1]));
        else
            EXPECT_EQ(f[0], f[1]);
    }
    EXPECT_EQ(a.reportJson, b.reportJson);
}

std::vector<std::string> ids(const std::vector<CheckRecord>& records)
{
    std::vector<std::string> out;
    for (const CheckRecord& r : records)
        out.push_back(r.checkId);
    return out;
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
}

// Runs what as the unprivileged user when the tests run as root (as CI
// does), where file permissions would not hold; its message comes back.
std::string unprivileged(const std::function<std::string()>& what)
{
    if (geteuid() != 0)
        return what();
    int fds[2];
    if (pipe(fds) != 0)
        return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        std::string out = setgid(65534) == 0 && setuid(65534) == 0 ? what() : "setuid failed";
        ssize_t ignored = write(fds[1], out.data(), out.size());
        (void)ignored;
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char buffer[512];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return out;
}

// The cluster for the whole run.
class PgClusterEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(cluster.start(error)) << error;
    }
    void TearDown() override { cluster.stop(); }

private:
    PgCluster cluster;
};

::testing::Environment* const cluster =
    ::testing::AddGlobalTestEnvironment(new PgClusterEnvironment);

enum class Backend
{
    Sqlite,
    Postgresql,
};

// One fresh, empty store per test.
class Store : public ::testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        if (GetParam() == Backend::Postgresql) {
            database = PgCluster::newDatabase();
            ASSERT_FALSE(database.empty());
            url = PgCluster::url(database);
        } else {
            url = "sqlite:" + folder.path + "/sub/checks.sqlite";
        }
        std::string error;
        store = openCheckStore(url, error);
        ASSERT_TRUE(store) << error;
    }

    // Runs sql on the store's database beside the store.
    bool raw(const std::string& sql)
    {
        if (GetParam() == Backend::Postgresql)
            return PgCluster::exec(database, sql);
        sqlite3* db = nullptr;
        sqlite3_open(url.substr(7).c_str(), &db);
        const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        return ok;
    }

    std::vector<CheckRecord> find(const CheckQuery& query = CheckQuery())
    {
        std::vector<CheckRecord> out;
        std::string error;
        EXPECT_TRUE(store->find(query, out, error)) << error;
        return out;
    }

    TempFolder folder;
    std::string database;
    std::string url;
    std::unique_ptr<CheckStore> store;
};

TEST_P(Store, KeepsEveryColumnAndHostileText)
{
    CheckRecord full = sampleRecord("a1", "'; DROP TABLE checks;--", kDec1 + 250000);
    full.operatorName = "Zoë \"O'Brien\"\n\t%s";
    full.source = "capture /tmp/run 1.pcap";
    CheckRecord empty = sampleRecord("a2", "W\xc3\xa9", kDec1 - kDay);
    empty.verdict = "incomplete";
    for (int i = 0; i < 10; ++i)
        empty.droppedFrames = empty.offset = empty.noiseX = empty.noiseY = empty.coverage =
            empty.circularityError = empty.reachMin = empty.trackedShare = empty.positionSigmaMm =
                empty.rotationJitterDeg = NAN;
    std::string error;
    ASSERT_EQ(store->put(full, error), CheckStore::Put::Stored) << error;
    ASSERT_EQ(store->put(empty, error), CheckStore::Put::Stored) << error;
    const std::vector<CheckRecord> all = find();
    ASSERT_EQ(all.size(), 2u);
    expectSame(all[0], full);
    expectSame(all[1], empty);
    CheckQuery byWand;
    byWand.wandId = full.wandId;
    EXPECT_EQ(ids(find(byWand)), std::vector<std::string>{"a1"});
    EXPECT_EQ(store->name(), redactedStoreUrl(url));
    // A list without reports keeps every other column; the report comes
    // with its check's id.
    CheckQuery list;
    list.withReport = false;
    const std::vector<CheckRecord> listed = find(list);
    ASSERT_EQ(listed.size(), 2u);
    CheckRecord withoutReport = full;
    withoutReport.reportJson.clear();
    expectSame(listed[0], withoutReport);
    CheckQuery one;
    one.checkId = "a2";
    const std::vector<CheckRecord> found = find(one);
    ASSERT_EQ(found.size(), 1u);
    expectSame(found[0], empty);
}

TEST_P(Store, ListsNewestFirstWithEachFilter)
{
    std::string error;
    for (int i = 0; i < 6; ++i) {
        CheckRecord r =
            sampleRecord("c" + std::to_string(i), i % 2 ? "W2" : "W1", kDec1 + i * kDay);
        r.verdict = i == 3 ? "fail" : "pass";
        r.bench = i < 4 ? "bench-1" : "bench-2";
        r.operatorName = i == 5 ? "Bob" : "Ann";
        ASSERT_EQ(store->put(r, error), CheckStore::Put::Stored) << error;
    }
    struct Row
    {
        CheckQuery query;
        std::vector<std::string> ids;
    };
    const auto q = [](auto set) {
        CheckQuery query;
        set(query);
        return query;
    };
    const Row rows[] = {
        {CheckQuery(), {"c5", "c4", "c3", "c2", "c1", "c0"}},
        {q([](CheckQuery& c) { c.wandId = "W2"; }), {"c5", "c3", "c1"}},
        {q([](CheckQuery& c) { c.verdict = "fail"; }), {"c3"}},
        {q([](CheckQuery& c) { c.bench = "bench-2"; }), {"c5", "c4"}},
        {q([](CheckQuery& c) { c.operatorName = "Bob"; }), {"c5"}},
        // since includes its instant, until leaves its instant out.
        {q([](CheckQuery& c) { c.sinceUs = kDec1 + 2 * kDay; }), {"c5", "c4", "c3", "c2"}},
        {q([](CheckQuery& c) { c.untilUs = kDec1 + 2 * kDay; }), {"c1", "c0"}},
        {q([](CheckQuery& c) { c.limit = 2; }), {"c5", "c4"}},
        {q([](CheckQuery& c) {
             c.wandId = "W1";
             c.sinceUs = kDec1 + 1;
             c.limit = 1;
         }),
         {"c4"}},
        {q([](CheckQuery& c) { c.wandId = "W3"; }), {}},
        {q([](CheckQuery& c) { c.checkId = "c2"; }), {"c2"}},
        {q([](CheckQuery& c) { c.checkId = "c2' OR '1'='1"; }), {}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ids(find(row.query)), row.ids)
            << row.query.wandId << row.query.verdict << row.query.limit;
}

TEST_P(Store, StoresACheckIdOnce)
{
    std::string error;
    ASSERT_EQ(store->put(sampleRecord("d1", "W1", kDec1), error), CheckStore::Put::Stored);
    EXPECT_EQ(store->put(sampleRecord("d1", "W2", kDec1 + kDay), error),
              CheckStore::Put::Duplicate);
    const std::vector<CheckRecord> all = find();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].wandId, "W1");
}

TEST_P(Store, TwoWritersAtOnceLoseAndDoubleNothing)
{
    std::vector<std::string> errors(2);
    std::vector<int> stored(2, 0);
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w)
        writers.emplace_back([&, w] {
            std::unique_ptr<CheckStore> own = openCheckStore(url, errors[size_t(w)]);
            for (int i = 0; own && i < 50; ++i) {
                const std::string id = "w" + std::to_string(w) + "-" + std::to_string(i);
                if (own->put(sampleRecord(id, "W1", kDec1 + i), errors[size_t(w)]) ==
                    CheckStore::Put::Stored)
                    ++stored[size_t(w)];
            }
        });
    for (std::thread& t : writers)
        t.join();
    EXPECT_EQ(stored[0] + stored[1], 100) << errors[0] << errors[1];
    const std::vector<std::string> all = ids(find());
    EXPECT_EQ(all.size(), 100u);
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), 100u);
}

TEST_P(Store, MigratesAnEmptyVersionZeroDatabaseAndRefusesANewerOne)
{
    store.reset();
    ASSERT_TRUE(raw("DROP TABLE checks; DROP TABLE schema_version;"
                    "CREATE TABLE schema_version (version INTEGER NOT NULL);"
                    "INSERT INTO schema_version VALUES (0)"));
    std::string error;
    store = openCheckStore(url, error);
    ASSERT_TRUE(store) << error;
    ASSERT_EQ(store->put(sampleRecord("m1", "W1", kDec1), error), CheckStore::Put::Stored) << error;
    EXPECT_EQ(find().size(), 1u);
    store.reset();
    ASSERT_TRUE(raw("UPDATE schema_version SET version = 7"));
    EXPECT_FALSE(openCheckStore(url, error));
    EXPECT_EQ(error, redactedStoreUrl(url) +
                         ": the database has schema version 7, newer than this program's 1");
}

INSTANTIATE_TEST_SUITE_P(Records, Store, ::testing::Values(Backend::Sqlite, Backend::Postgresql),
                         [](const auto& info) {
                             return info.param == Backend::Sqlite ? "sqlite" : "postgresql";
                         });

// What stands at the path instead of a database, and what the store says.
struct BadPathRow
{
    const char* name;
    std::function<void(const std::string& path)> make;
    const char* message; // after "sqlite:PATH: "
};

class BadSqlitePath : public ::testing::TestWithParam<BadPathRow>
{
};

TEST_P(BadSqlitePath, RefusesWithAClearMessage)
{
    const BadPathRow& row = GetParam();
    TempFolder folder;
    chmod(folder.path.c_str(), 0777);
    const std::string path = folder.path + "/checks.sqlite";
    row.make(path);
    const std::string url = "sqlite:" + path;
    // A store that opened must refuse the write instead.
    const std::string message = unprivileged([&] {
        std::string error;
        std::unique_ptr<CheckStore> store = openCheckStore(url, error);
        if (store && store->put(sampleRecord("b1", "W1", kDec1), error) == CheckStore::Put::Stored)
            return std::string("stored");
        return error;
    });
    EXPECT_EQ(message, url + ": " + row.message);
}

INSTANTIATE_TEST_SUITE_P(
    Records, BadSqlitePath,
    ::testing::Values(BadPathRow{"NoDatabase",
                                 [](const std::string& p) {
                                     writeFile(p, std::string(600, 'x') + "\nnot a database\n");
                                 },
                                 "cannot open the database: the file is not an SQLite database"},
                      BadPathRow{"ReadOnly",
                                 [](const std::string& p) {
                                     std::string error;
                                     openCheckStore("sqlite:" + p, error);
                                     chmod(p.c_str(), 0444);
                                 },
                                 "cannot store the check: the database is read-only"},
                      BadPathRow{"Folder", [](const std::string& p) { mkdir(p.c_str(), 0755); },
                                 "the path is a folder, not a database file"},
                      BadPathRow{"Fifo", [](const std::string& p) { mkfifo(p.c_str(), 0666); },
                                 "the path is not a regular file"},
                      BadPathRow{"LinkToNothing",
                                 [](const std::string& p) {
                                     if (symlink((p + ".gone").c_str(), p.c_str()) != 0)
                                         ADD_FAILURE() << "no link";
                                 },
                                 "the path is a link to nothing"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Records, StoreUrls)
{
    struct Row
    {
        const char* url;
        const char* redacted;
    } const rows[] = {
        {"sqlite:/tmp/a:b@c/checks.sqlite", "sqlite:/tmp/a:b@c/checks.sqlite"},
        {"postgresql://ann:s3cret@db.lab:5433/checks", "postgresql://ann:***@db.lab:5433/checks"},
        {"postgres://ann:p@ss:w@db/checks", "postgres://ann:***@db/checks"},
        {"postgresql://ann@db/checks", "postgresql://ann@db/checks"},
        {"postgresql://db/checks?user=ann&password=x%20y&sslmode=require",
         "postgresql://db/checks?user=ann&password=***&sslmode=require"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(redactedStoreUrl(row.url), row.redacted);
    std::string error;
    EXPECT_FALSE(openCheckStore("mysql://ann:s3cret@db/checks", error));
    EXPECT_EQ(error, "mysql://ann:s3cret@db/checks: not a store URL (sqlite:PATH, "
                     "postgresql://user@host/db or postgres://...)");

    const char* home = std::getenv("HOME");
    const std::string savedHome = home ? home : "";
    setenv("XDG_DATA_HOME", "/data", 1);
    EXPECT_EQ(defaultCheckStoreUrl(), "sqlite:/data/skywandtester/checks.sqlite");
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", "/home/ann", 1);
    EXPECT_EQ(defaultCheckStoreUrl(), "sqlite:/home/ann/.local/share/skywandtester/checks.sqlite");
    if (home)
        setenv("HOME", savedHome.c_str(), 1);
    else
        unsetenv("HOME");
}

TEST(Records, PostgresqlRefusalsSayWhyWithinTheTimeoutAndHoldNoPassword)
{
    struct Row
    {
        std::string url;
        const char* reason;
    } const rows[] = {
        {"postgresql://skywand:wrong-Pw@127.0.0.1:" + std::to_string(PgCluster::port) + "/postgres",
         "password authentication failed for user \"skywand\""},
        {"postgres://skywand:wrong-Pw@127.0.0.1:" + std::to_string(PgCluster::freePort()) +
             "/postgres",
         "Connection refused"},
        {"postgresql://skywand:wrong-Pw%zz@127.0.0.1/postgres", "percent-encoded"},
        {"postgresql://skywand@127.0.0.1:" + std::to_string(PgCluster::port) +
             "/postgres?password=wrong-Pw&connect_timeout=x",
         "connect_timeout"},
    };
    for (const Row& row : rows) {
        std::string error;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(openCheckStore(row.url, error));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
        EXPECT_EQ(error.rfind(redactedStoreUrl(row.url) + ": cannot connect: ", 0), 0u) << error;
        EXPECT_NE(error.find(row.reason), std::string::npos) << error;
        EXPECT_EQ(error.find("wrong-Pw"), std::string::npos) << error;
    }
}

TEST(Records, NewCheckIdsAreRandomVersion4Uuids)
{
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string id = newCheckId();
        ASSERT_EQ(id.size(), 36u);
        EXPECT_EQ(id[14], '4');
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
}

std::string sampleReport()
{
    CheckReportInfo info;
    info.toolName = "kestrel-check";
    info.toolVersion = "1.0.0";
    info.wandId = "W7";
    info.operatorName = "Ann";
    info.skywandIndex = 1;
    info.port = 5001;
    info.startedUs = kDec1;
    info.finishedUs = kDec1 + 61250000;
    CheckResult result;
    result.verdict = Verdict::Pass;
    result.rest.offset = 0.01;
    result.rest.noiseX = 0.002;
    result.circle.coverage = 0.95;
    result.circle.circularityError = 3.5;
    result.circle.reach = {0.99, NAN, 0.97, 1.01};
    result.hold.droppedFrames = 2;
    result.hold.trackedShare = 1;
    result.hold.positionSigmaMm = 0.2;
    return reportJson(info, CheckProfile(), result);
}

TEST(Records, RecordFromAReportAndItsImportOnce)
{
    const std::string report = sampleReport();
    CheckRecord r;
    std::string error;
    ASSERT_TRUE(recordFromReport(report, "bench-9", r, error)) << error;
    EXPECT_EQ(r.checkId.size(), 36u);
    EXPECT_EQ(r.wandId, "W7");
    EXPECT_EQ(r.operatorName, "Ann");
    EXPECT_EQ(r.bench, "bench-9");
    EXPECT_EQ(r.skywandIndex, 1);
    EXPECT_EQ(r.startedUs, kDec1);
    EXPECT_EQ(r.finishedUs, kDec1 + 61250000);
    EXPECT_EQ(r.verdict, "pass");
    EXPECT_EQ(r.source, "UDP port 5001");
    EXPECT_NE(r.profileJson.find("\"maxOffset\":0.05"), std::string::npos) << r.profileJson;
    EXPECT_EQ(r.offset, 0.01);
    EXPECT_EQ(r.noiseX, 0.002);
    EXPECT_TRUE(std::isnan(r.noiseY));
    EXPECT_EQ(r.coverage, 0.95);
    EXPECT_EQ(r.circularityError, 3.5);
    EXPECT_EQ(r.reachMin, 0.97);
    EXPECT_EQ(r.droppedFrames, 2);
    EXPECT_EQ(r.trackedShare, 1);
    EXPECT_EQ(r.positionSigmaMm, 0.2);
    EXPECT_TRUE(std::isnan(r.rotationJitterDeg));
    EXPECT_EQ(r.reportJson, report);

    // The same text gives the same id, another text another one; a
    // report's own checkId wins.
    CheckRecord again;
    ASSERT_TRUE(recordFromReport(report, "bench-9", again, error));
    EXPECT_EQ(again.checkId, r.checkId);
    nlohmann::ordered_json json = nlohmann::ordered_json::parse(report);
    json["checkId"] = "6F1C0A2B-3C4D-4E5F-8A9B-0C1D2E3F4A5B";
    ASSERT_TRUE(recordFromReport(json.dump(), "", again, error)) << error;
    EXPECT_EQ(again.checkId, "6f1c0a2b-3c4d-4e5f-8a9b-0c1d2e3f4a5b");
    json.erase("checkId");
    json["source"] = {{"capture", "run.pcap"}};
    ASSERT_TRUE(recordFromReport(json.dump(), "", again, error)) << error;
    EXPECT_EQ(again.source, "capture run.pcap");
    EXPECT_NE(again.checkId, r.checkId);

    TempFolder folder;
    std::unique_ptr<CheckStore> store =
        openCheckStore("sqlite:" + folder.path + "/c.sqlite", error);
    ASSERT_TRUE(store) << error;
    EXPECT_EQ(store->put(r, error), CheckStore::Put::Stored);
    EXPECT_EQ(store->put(again = r, error), CheckStore::Put::Duplicate);
}

TEST(Records, RecordFromReportRefusesWhatIsNoReport)
{
    const std::string report = sampleReport();
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = report;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Row
    {
        std::string text;
        const char* error;
    } const rows[] = {
        {std::string(1024 * 1024 + 1, ' '), "the report is larger than 1 MiB"},
        {"[1, 2]", "the report is not a JSON object"},
        {report.substr(0, report.size() / 2), "the report is not a JSON object"},
        {std::string(500000, '[') + std::string(500000, ']'), "the report is not a JSON object"},
        {replaced("skywand-check/1", "skywand-check/2"),
         "the report is not of schema skywand-check/1"},
        {replaced("\"wandId\": \"W7\"", "\"wandId\": 7"),
         "the report's \"wandId\" is missing or not valid"},
        {replaced("2026-12-01T09:31:01.250Z", "yesterday"),
         "the report's \"finished\" is missing or not valid"},
        {replaced("\"port\": 5001", "\"port\": \"x\""),
         "the report's \"source\" is missing or not valid"},
        {replaced("\"checkId\": \"\"", "\"checkId\": \"6f1c\""),
         "the report's \"checkId\" is not valid"},
        {replaced("\"checkId\": \"\"", "\"checkId\": \"6f1c0a2b-3c4d-4e5f-8a9b-0c1d2e3f4a5\\n\""),
         "the report's \"checkId\" is not valid"},
    };
    for (const Row& row : rows) {
        CheckRecord r;
        std::string error;
        EXPECT_FALSE(recordFromReport(row.text, "", r, error));
        EXPECT_EQ(error, row.error);
    }
}

} // namespace
