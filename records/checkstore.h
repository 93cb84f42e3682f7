#pragma once

// The check records: every filed check in a database that a lab's own tools
// can query. SQLite embedded by default, PostgreSQL where benches share one
// server; both behind CheckStore, named by a URL. Plain C++, no Qt. Nothing
// here throws; errors are values with a message that never holds a password.

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One row of the table "checks". Figures are NaN where the check measured
// none (stored as NULL).
struct CheckRecord
{
    std::string checkId;      // a UUID, also the report's "checkId"; unique
    std::string wandId;       // as typed
    std::string operatorName; // as typed
    std::string bench;        // the computer's host name
    int skywandIndex = 0;     // from 0 (F1)
    int64_t startedUs = 0;    // UTC, microseconds since the Unix epoch
    int64_t finishedUs = 0;
    std::string verdict;     // "pass", "fail", "incomplete"
    std::string source;      // "UDP port 5000" or "capture FILE"
    std::string profileJson; // the limits judged by, as JSON text
    double offset = NAN;
    double noiseX = NAN;
    double noiseY = NAN;
    double coverage = NAN;
    double circularityError = NAN;
    double reachMin = NAN; // the smallest of the four reaches
    double droppedFrames = NAN;
    double trackedShare = NAN;
    double positionSigmaMm = NAN;
    double rotationJitterDeg = NAN;
    std::string reportJson; // the whole "skywand-check/1" report
};

// What to list; empty strings and zero times match everything.
struct CheckQuery
{
    std::string wandId;
    std::string verdict;
    std::string bench;
    std::string operatorName;
    int64_t sinceUs = 0; // finished at or after, when non-zero
    int64_t untilUs = 0; // finished before, when non-zero
    size_t limit = 0;    // at most this many, newest first; 0 for all
    std::string checkId; // only this check, when non-empty
    // False leaves reportJson empty: a list of many checks then reads a
    // fraction of the data, and a report is fetched by its checkId.
    bool withReport = true;
};

class CheckStore
{
public:
    enum class Put
    {
        Stored,    // the record is in the store, whole
        Duplicate, // a record of the same checkId was there; nothing changed
        Failed,    // nothing was stored; error says why
    };

    virtual ~CheckStore() = default;
    // Stores the record in one transaction: whole or not at all.
    virtual Put put(const CheckRecord& record, std::string& error) = 0;
    // The records matching query, newest (finished) first; false with error.
    virtual bool find(const CheckQuery& query, std::vector<CheckRecord>& out,
                      std::string& error) = 0;
    // The URL without its password, for messages and the configuration.
    virtual std::string name() const = 0;
};

// "sqlite:$XDG_DATA_HOME/skywandtester/checks.sqlite", else under
// ~/.local/share.
std::string defaultCheckStoreUrl();
// The URL with any password replaced by "***" (postgresql://ann:***@host/db).
std::string redactedStoreUrl(const std::string& url);
// Opens the store named by url ("sqlite:PATH", "postgresql://..." or
// "postgres://..."), creating the file, its folder and the schema when
// missing and migrating an older schema. Null with a readable error.
std::unique_ptr<CheckStore> openCheckStore(const std::string& url, std::string& error);

// A record from a "skywand-check/1" report's JSON text (its checkId, or a
// UUID derived from its content when an older report has none, so that
// importing it twice stores it once). False with error for anything else.
bool recordFromReport(const std::string& reportJson, const std::string& bench, CheckRecord& record,
                      std::string& error);
// True when id has a UUID's shape (8-4-4-4-12 hex digits, either case). A
// check id is the one key of the store, shown in the history and compared as
// text, so nothing else from a report becomes one.
bool uuidShaped(const std::string& id);
// A new random UUID (version 4), as text.
std::string newCheckId();
