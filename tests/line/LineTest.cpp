// The line database against a real SQLite file and a real PostgreSQL server
// started for the run (tests/support/pg_server.py).
#include "CodeSeries.h"
#include "JobRecords.h"
#include "LineUrl.h"
#include "Recorder.h"
#include "Schema.h"
#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>

namespace {

std::string run(const std::string& cmd)
{
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        if (pclose(p) != 0)
            return "";
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// One server for the whole run.
struct Postgres {
    testsupport::ScratchDir dir{"corvane-pg"};
    std::string url;
    std::string control(const char* what) const
    {
        return run(std::string("/usr/bin/python3 ") + PG_SERVER_SCRIPT + " " + what + " " + dir.path());
    }
    ~Postgres()
    {
        if (!url.empty())
            control("stop");
    }
};

Postgres& postgres()
{
    static Postgres pg;
    if (pg.url.empty())
        pg.url = pg.control("start");
    return pg;
}

// Decimal codes counting on by the rule's step, padded to its width.
bool next_decimal(const std::string& code, const line::SeriesRule& rule, std::string* next, std::string*)
{
    std::string n = std::to_string(std::stoll(code) + rule.step);
    if (rule.width && n.size() > static_cast<size_t>(rule.width))
        return false;
    *next = std::string(rule.width > static_cast<int>(n.size()) ? rule.width - n.size() : 0, '0') + n;
    return true;
}

class LineDb : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        if (GetParam() == "sqlite") {
            url_ = "sqlite:" + scratch_.file("line.db");
        } else {
            url_ = postgres().url;
            ASSERT_FALSE(url_.empty()) << "the PostgreSQL server did not start";
        }
        db_ = connect();
        ASSERT_TRUE(db_);
        // Each test its own series names on the shared server.
        prefix_ = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()).substr(0, 12) + "-" +
                  line::new_job_id().substr(0, 6) + "-";
    }
    std::unique_ptr<line::Connection> connect()
    {
        std::string error;
        auto db = line::open_database(url_, &error);
        EXPECT_TRUE(db) << error;
        if (db) {
            EXPECT_TRUE(line::migrate(*db).ok());
        }
        return db;
    }
    line::Reservation reserve(line::Connection& db, const std::string& series, const std::string& port = "p0")
    {
        return line::reserve_code(db, prefix_ + series, "st1", port, "", next_decimal);
    }
    void add(const std::string& name, const std::string& start, std::vector<std::string> file = {})
    {
        line::SeriesSpec s;
        s.name = prefix_ + name;
        s.start = start;
        s.width = static_cast<int>(start.size());
        s.file_codes = std::move(file);
        if (!s.file_codes.empty())
            s.code_file = "codes.txt";
        const line::DbStatus st = line::add_series(*db_, s);
        ASSERT_TRUE(st.ok()) << st.message;
    }

    testsupport::ScratchDir scratch_{"corvane-line"};
    std::string url_, prefix_;
    std::unique_ptr<line::Connection> db_;
};

TEST_P(LineDb, CodesStayUniqueAcrossStationsAndSeries)
{
    const std::string base = std::to_string(100000 + std::rand() % 800000) + "00000";
    add("a", base);
    std::vector<std::set<std::string>> drawn(4);
    std::vector<std::thread> stations;
    for (int t = 0; t < 4; ++t)
        stations.emplace_back([&, t] {
            auto db = connect();
            for (int i = 0; i < 20; ++i) {
                const line::Reservation r = reserve(*db, "a", "p" + std::to_string(t));
                ASSERT_TRUE(r.status.ok()) << r.status.message;
                drawn[t].insert(r.code);
            }
        });
    for (auto& s : stations)
        s.join();
    std::set<std::string> all;
    for (const auto& d : drawn)
        all.insert(d.begin(), d.end());
    EXPECT_EQ(all.size(), 80u);
    // A second series over the same numbers passes over the codes the first holds.
    add("b", base);
    const line::Reservation b = reserve(*db_, "b");
    ASSERT_TRUE(b.status.ok()) << b.status.message;
    EXPECT_EQ(all.count(b.code), 0u) << b.code;
    // Nothing reached the box: the code is the next box's.
    ASSERT_TRUE(line::give_back_code(*db_, b.code).ok());
    EXPECT_EQ(reserve(*db_, "b").code, b.code);
}

TEST_P(LineDb, AFailedOrAbandonedCodeIsIssuedAgainOnlyAfterARelease)
{
    add("c", "000100");
    const std::string failed = reserve(*db_, "c").code;
    const std::string abandoned = reserve(*db_, "c").code;
    const std::string burnt = reserve(*db_, "c").code;
    ASSERT_TRUE(line::end_code(*db_, failed, false).ok());
    ASSERT_TRUE(line::end_code(*db_, burnt, true).ok());
    EXPECT_EQ(reserve(*db_, "c").code, "000103");
    std::string was;
    EXPECT_FALSE(line::release_code(*db_, burnt, &was).ok());
    EXPECT_EQ(was, "burnt");
    ASSERT_TRUE(line::release_code(*db_, abandoned, &was).ok());
    EXPECT_EQ(was, "reserved");
    EXPECT_EQ(reserve(*db_, "c").code, abandoned);
    std::vector<line::CodeRow> rows;
    ASSERT_TRUE(line::list_codes(*db_, prefix_ + "c", "failed", &rows).ok());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].code, failed);
}

TEST_P(LineDb, AFileSeriesRunsOutAndRefusesCodesTheLineHolds)
{
    const std::string tag = line::new_job_id().substr(0, 8);
    add("f", "", {"F" + tag + "1", "F" + tag + "2"});
    EXPECT_EQ(reserve(*db_, "f").code, "F" + tag + "1");
    EXPECT_EQ(reserve(*db_, "f").code, "F" + tag + "2");
    const line::Reservation none = reserve(*db_, "f");
    EXPECT_TRUE(none.exhausted);
    EXPECT_TRUE(none.code.empty());
    line::SeriesSpec again;
    again.name = prefix_ + "g";
    again.code_file = "more.txt";
    again.file_codes = {"F" + tag + "3", "F" + tag + "2"};
    const line::DbStatus s = line::add_series(*db_, again);
    EXPECT_EQ(s.code, line::DbCode::Conflict);
    EXPECT_NE(s.message.find("F" + tag + "2"), std::string::npos) << s.message;
}

TEST_P(LineDb, AJobRecordWrittenTwiceStandsOnce)
{
    line::JobStart j;
    j.id = line::new_job_id();
    j.station = "st1";
    j.port = "/dev/pts/9";
    j.tool = "upg";
    j.kind = "upgrade";
    j.image_size = 3;
    line::JobEnd e;
    e.outcome = "failed";
    e.failed_step = "burn";
    e.error = "it's \"quoted\"; DROP TABLE job";
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(line::record_job_start(*db_, j).ok());
        ASSERT_TRUE(line::record_job_end(*db_, j.id, e).ok());
    }
    std::vector<line::Row> rows;
    ASSERT_TRUE(db_->exec("SELECT outcome, failed_step, error, image_size FROM job WHERE id = $1", {j.id}, &rows).ok());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(line::text_of(rows[0][0]), "failed");
    EXPECT_EQ(line::text_of(rows[0][2]), e.error);
    EXPECT_EQ(line::int_of(rows[0][3]), 3);
}

INSTANTIATE_TEST_SUITE_P(Backends, LineDb, ::testing::Values("sqlite", "postgres"));

line::JobStart spool_job(const char* kind)
{
    line::JobStart j;
    j.station = "spool-st";
    j.port = "p1";
    j.tool = "upg";
    j.kind = kind;
    return j;
}

// The server stopped mid-run and started again: what was written meanwhile
// arrives once, in order, and no code is reserved while it is away.
TEST(LineRecorder, AServerThatGoesAwayGetsTheSpooledRecordsOnce)
{
    Postgres& pg = postgres();
    ASSERT_FALSE(pg.url.empty());
    testsupport::ScratchDir dir("corvane-spool");
    std::string error;
    auto rec = line::Recorder::open(pg.url, dir.file("line-spool.txt"), &error);
    ASSERT_TRUE(rec) << error;
    line::JobStart first = spool_job("upgrade");
    rec->job_started(first);
    pg.control("stop");
    line::JobEnd end;
    end.outcome = "ok";
    rec->job_ended(first.id, end);
    line::JobStart second = spool_job("dump");
    rec->job_started(second);
    EXPECT_EQ(rec->spooled(), 2u);
    EXPECT_EQ(rec->reserve("any", "spool-st", "p1", "", next_decimal).status.code, line::DbCode::Unavailable);
    ASSERT_FALSE(pg.control("start").empty());
    line::JobStart third = spool_job("upgrade");
    rec->job_started(third);
    EXPECT_EQ(rec->spooled(), 0u);
    auto db = line::open_database(pg.url, &error);
    ASSERT_TRUE(db) << error;
    std::vector<line::Row> rows;
    db->exec("SELECT id, outcome FROM job WHERE station = 'spool-st' ORDER BY started_at", {}, &rows);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(line::text_of(rows[0][0]), first.id);
    EXPECT_EQ(line::text_of(rows[0][1]), "ok");
    EXPECT_EQ(line::text_of(rows[1][1]), "running");
}

TEST(LineRecorder, AnUnreachableServerRefusesTheStart)
{
    testsupport::ScratchDir dir("corvane-nodb");
    std::string error;
    auto rec = line::Recorder::open("postgresql://corvane@/line?host=" + dir.path() + "&port=1", dir.file("s"), &error);
    EXPECT_FALSE(rec);
    EXPECT_NE(error.find("unavailable"), std::string::npos) << error;
}

TEST(LineUrl, TheFlagThenTheEnvironmentThenTheDefaultAndNoPasswords)
{
    testsupport::ScratchDir dir("corvane-url");
    setenv("CORVANE_HOME", dir.path().c_str(), 1);
    setenv("CORVANE_DB", "sqlite:/tmp/from-env.db", 1);
    EXPECT_EQ(line::choose_database("sqlite:/tmp/flag.db", false).url, "sqlite:/tmp/flag.db");
    EXPECT_EQ(line::choose_database("", false).url, "sqlite:/tmp/from-env.db");
    EXPECT_TRUE(line::choose_database("sqlite:/x", true).off);
    unsetenv("CORVANE_DB");
    EXPECT_EQ(line::choose_database("", false).url, "sqlite:" + dir.path() + "/corvane-line.db");
    EXPECT_FALSE(line::choose_database("postgresql://u:secret@host/db", false).ok());
    EXPECT_FALSE(line::choose_database("postgresql://u@host/db?password=x", false).ok());
    EXPECT_TRUE(line::choose_database("postgresql://u@/db?host=/run/pg&port=5433", false).ok());
    EXPECT_FALSE(line::choose_database("mysql://u@host/db", false).ok());
}

}  // namespace
