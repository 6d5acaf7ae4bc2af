// The history files: runs written through HistoryFiles read back as they were stored; damage is
// read up to, set aside and carried on from; old days go whole; one writer per folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "history/HistoryFiles.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace kestrun::history {
namespace {

namespace fs = std::filesystem;
using segment::SeriesKey;

// One day in milliseconds, taken from the segment code so the tests move between day files by the
// same measure the writer uses.
constexpr std::int64_t kDay = segment::kDayMs;
// 2026-03-07T00:00:00Z
constexpr std::int64_t kDay0 = 1'772'841'600'000;

// One step of a stored run, applied alike to a store and to the files.
struct Op {
    enum Kind { Begin, Sample_, End, Lookup } kind;
    SeriesKey key;
    std::int64_t wallMs = 0;
    Outcome outcome = Outcome::Reply;
    std::int32_t rttMs = 0;
    std::string address;
    std::int64_t steadyLag = 5;  // steady - wall
};

// A session begin keeps its address in the op's own address field, while the key's third part
// stays empty; the steady time is derived later from steadyLag.
Op Begin(std::string host, std::string address, std::int64_t wall, std::uint16_t hop = 0) {
    return {Op::Begin, {std::move(host), hop, {}}, wall, Outcome::Reply, 0, std::move(address)};
}
// A nonzero hop marks a path row, and its address goes into the key; hop 0 is the session's own
// request, with an empty key address.
Op Reply(std::string host, std::int64_t wall, std::int32_t rtt, std::uint16_t hop = 0, std::string address = {}) {
    return {Op::Sample_, {std::move(host), hop, std::move(address)}, wall, Outcome::Reply, rtt, {}};
}
Op Lost(std::string host, std::int64_t wall, std::uint16_t hop = 0, std::string address = {}) {
    return {Op::Sample_, {std::move(host), hop, std::move(address)}, wall, Outcome::Timeout, 0, {}};
}
Op End(std::string host, std::int64_t wall) { return {Op::End, {std::move(host), 0, {}}, wall, Outcome::Reply, 0, {}}; }
Op Lookup(std::string host, std::int64_t wall) {
    return {Op::Lookup, {std::move(host), 0, {}}, wall, Outcome::Reply, 0, {}};
}

// Steady time is wall plus steadyLag, 5 ms by default. A time-out always stores rtt 0 and ttl 0,
// and a reply stores ttl 64, so Dump and ExpectedHops can predict each field.
Sample SampleOf(const Op& op) {
    Sample s;
    s.wallMs = op.wallMs;
    s.steadyMs = op.wallMs + op.steadyLag;
    s.outcome = op.outcome;
    s.rttMs = op.outcome == Outcome::Reply ? op.rttMs : 0;
    s.ttl = op.outcome == Outcome::Reply ? 64 : 0;
    return s;
}

// The clock is fixed at nowMs, so day boundaries and the keep-days cut are worked out against a
// known instant, not the real time.
HistoryFiles::Options At(std::int64_t nowMs, std::int32_t keepDays = kDefaultKeepDays) {
    return {keepDays, [nowMs] { return nowMs; }};
}

// Begin and Lookup pass wall + steadyLag as their steady time, just as SampleOf does for samples,
// so both sides of a comparison agree.
void Write(HistoryFiles& files, const std::vector<Op>& ops) {
    for (const Op& op : ops) {
        switch (op.kind) {
            case Op::Begin: files.BeginSession(op.key, op.address, op.wallMs, op.wallMs + op.steadyLag); break;
            case Op::Sample_: files.Append(op.key, SampleOf(op)); break;
            case Op::End: files.EndSession(op.key, op.wallMs); break;
            case Op::Lookup: files.LookupFailure(op.key, op.wallMs, op.wallMs + op.steadyLag); break;
        }
    }
}

// The same run straight into a store (hop 0 only, as the files' reader does).
void Store(HistoryStore& store, const std::vector<Op>& ops) {
    // Sessions open per host; open.at throws std::out_of_range if a run gives a host a sample or
    // End before its Begin.
    std::map<std::string, HistoryStore::SessionHandle> open;
    for (const Op& op : ops) {
        if (op.key.hop != 0) continue;
        switch (op.kind) {
            case Op::Begin: open[op.key.host] = store.BeginSession(op.key.host, op.address, op.wallMs); break;
            case Op::Sample_: store.Append(open.at(op.key.host), SampleOf(op)); break;
            case Op::End: store.EndSession(open.at(op.key.host), op.wallMs); break;
            case Op::Lookup: store.AppendLookupFailure(op.key.host, op.wallMs, op.wallMs + op.steadyLag); break;
        }
    }
}

// Everything a store holds, as text: samples with their session and address, then the sessions.
std::string Dump(const HistoryStore& store) {
    // The samples, then the sessions, then the outages are written in the store's own order, so
    // two stores compare equal only if they agree on all three, including the outages they derive
    // from runs of time-outs.
    std::ostringstream out;
    store.ForEachSample(std::nullopt, {}, [&](const HistoryStore::SampleRef& r) {
        out << store.HostText(r.host) << ' ' << r.session << ' ' << r.address << ' ' << r.sample.wallMs << ' '
            << r.sample.steadyMs << ' ' << int(r.sample.outcome) << ' ' << r.sample.rttMs << ' ' << int(r.sample.ttl)
            << '\n';
    });
    for (const SessionInfo& s : store.Sessions(std::nullopt, {}))
        out << "session " << s.hostText << ' ' << s.addressText << ' ' << s.startWallMs << ' ' << s.endWallMs << ' '
            << s.firstSample << '\n';
    const Statistics stats = store.Stats(std::nullopt, {});
    for (const Outage& o : stats.outages) out << "outage " << o.host << ' ' << o.startMs << ' ' << o.endMs << '\n';
    return out.str();
}

// The path rows' samples as read back.
std::string HopDump(const std::vector<std::string>& files) {
    std::ostringstream out;
    // This reads the files through the event callback rather than into a store, because the store
    // form keeps only hop 0; here only path-row samples are written out.
    ReadHistoryFiles(files, [&](const HistoryEvent& e) {
        if (e.key->hop != 0 && e.kind == HistoryEvent::Kind::Sample)
            out << e.key->host << ' ' << e.key->hop << ' ' << e.key->address << ' ' << e.sample.wallMs << ' '
                << int(e.sample.outcome) << ' ' << e.sample.rttMs << '\n';
    });
    return out.str();
}

std::string ExpectedHops(const std::vector<Op>& ops) {
    // Mirrors HopDump's format field by field, writing rtt 0 for a time-out as SampleOf stores it.
    std::ostringstream out;
    for (const Op& op : ops)
        if (op.key.hop != 0 && op.kind == Op::Sample_)
            out << op.key.host << ' ' << op.key.hop << ' ' << op.key.address << ' ' << op.wallMs << ' '
                << int(op.outcome) << ' ' << (op.outcome == Outcome::Reply ? op.rttMs : 0) << '\n';
    return out.str();
}

struct RunCase {
    const char* name;
    std::vector<Op> ops;
};

// Each case covers one feature of the format: an outage from consecutive losses, failed look-ups
// between sessions, a session spanning two midnights, a run with no End, and path rows sharing a
// session.
const std::vector<RunCase> Runs = {
    {"two hosts, replies and time-outs making an outage",
     {Begin("a", "127.0.0.1", kDay0 + 1000), Begin("b", "::1", kDay0 + 1500), Reply("a", kDay0 + 1000, 3),
      Reply("b", kDay0 + 1500, 3000), Lost("a", kDay0 + 2000), Lost("a", kDay0 + 6000), Lost("a", kDay0 + 10000),
      Reply("a", kDay0 + 14000, 0), End("a", kDay0 + 16000), End("b", kDay0 + 17000)}},
    {"sessions and failed look-ups between them",
     {Lookup("x.invalid", kDay0 + 100), Begin("a", "127.0.0.1", kDay0 + 2000), Reply("a", kDay0 + 2000, 1),
      End("a", kDay0 + 3000), Lookup("a", kDay0 + 5000), Begin("a", "127.0.0.2", kDay0 + 9000), Lost("a", kDay0 + 9000),
      End("a", kDay0 + 13000)}},
    {"a session across midnight stays one session",
     {Begin("a", "127.0.0.1", kDay0 + kDay - 2000), Reply("a", kDay0 + kDay - 2000, 9), Lost("a", kDay0 + kDay - 1000),
      Reply("a", kDay0 + kDay + 1000, 2), Reply("a", kDay0 + 2 * kDay + 5, 2), End("a", kDay0 + 2 * kDay + 10)}},
    {"a killed run: its session ends at its last sample",
     {Begin("a", "127.0.0.1", kDay0), Reply("a", kDay0, 4), Lost("a", kDay0 + 1000)}},
    {"path rows beside the session's own requests",
     {Begin("a", "10.0.0.9", kDay0), Reply("a", kDay0, 8), Reply("a", kDay0 + 100, 1, 1, "10.0.0.1"),
      Lost("a", kDay0 + 200, 2), Reply("a", kDay0 + 300, 6, 2, "10.0.1.1"), Reply("a", kDay0 + 300, 7, 2, "10.0.1.2"),
      Lost("a", kDay0 + 1000), End("a", kDay0 + 5000)}},
};

TEST(HistoryFilesTest, StoredRunsRoundTripThroughTheFiles) {
    for (const RunCase& c : Runs) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir("hist");
        std::vector<std::string> messages;
        {
            // The clock stands three days after the first day, later than every sample in every
            // run; the last run to end stops at two days plus 10 ms.
            HistoryFiles files(dir.path().string(), At(kDay0 + 3 * kDay), messages);
            ASSERT_FALSE(files.ReadOnly());
            Write(files, c.ops);
        }
        // A clean write to an empty folder must report nothing.
        EXPECT_EQ(messages, std::vector<std::string>{});
        HistoryStore expected;
        Store(expected, c.ops);
        // The killed run has no End op, so the expected store has its one session ended by hand.
        // The last sample is at +1000, and its 3000 ms wait runs out at +4000.
        if (std::string(c.name).starts_with("a killed run")) {
            const auto handle = HistoryStore::SessionHandle{0, 0};
            expected.EndSession(handle, kDay0 + 4000);  // the last sample's wait over
        }
        HistoryStore read;
        // Reading into the store yields no messages for an intact run.
        const HistoryReadResult result = ReadHistoryFiles(HistoryFilesIn(dir.path().string()), read);
        EXPECT_EQ(result.messages, std::vector<std::string>{});
        EXPECT_EQ(Dump(read), Dump(expected));
        EXPECT_EQ(HopDump(HistoryFilesIn(dir.path().string())), ExpectedHops(c.ops));
        // At most 16 bytes a sample: the samples' bytes and a little for series and sessions.
        std::uintmax_t bytes = 0;
        for (const std::string& f : HistoryFilesIn(dir.path().string())) bytes += fs::file_size(f);
        // This is an upper bound on the bytes on disk. For the first run, 10 ops give 16·10 +
        // 64·10/2 + 96 = 576 bytes.
        EXPECT_LE(bytes, 16 * c.ops.size() + 64 * c.ops.size() / 2 + 32 * 3);
    }
}

// A file of one session whose last record is `last`; gives its bytes and the size without it.
std::pair<std::string, std::size_t> OneDay(const test_support::TempDir& dir, bool endLast) {
    // Flush after three ops makes the readable part reach the disk, so its size marks where the
    // last record will start.
    std::vector<std::string> messages;
    std::size_t before = 0;
    {
        HistoryFiles files(dir.path().string(), At(kDay0), messages);
        Write(files, {Begin("a", "127.0.0.1", kDay0), Reply("a", kDay0, 5), Lost("a", kDay0 + 1000)});
        files.Flush();
        before = fs::file_size(dir.file("2026-03-07.kst"));
        // The final record is either an End or a further Reply, so cutting tests both record
        // kinds.
        Write(files, {endLast ? End("a", kDay0 + 5000) : Reply("a", kDay0 + 5000, 7)});
    }
    // Returns the whole file's bytes and the offset at which its last record begins.
    return {test_support::ReadAll(dir.file("2026-03-07.kst")), before};
}

TEST(HistoryFilesTest, AFileCutAtAnyByteOfItsLastRecordIsReadUpToItAndCarriesOn) {
    for (const bool endLast : {false, true}) {
        test_support::TempDir source("hist");
        const auto [whole, before] = OneDay(source, endLast);
        // Every cut from the start of the last record up to one byte short of the end. cut ==
        // before is the clean case: the file simply ends after the flushed records.
        for (std::size_t cut = before; cut < whole.size(); ++cut) {
            SCOPED_TRACE((endLast ? "end record, cut at " : "sample, cut at ") + std::to_string(cut));
            test_support::TempDir dir("hist");
            test_support::WriteAll(dir.file("2026-03-07.kst"), whole.substr(0, cut));
            {
                HistoryStore store;
                const HistoryReadResult readOnly = ReadHistoryFiles({dir.file("2026-03-07.kst")}, store);
                // Whatever the cut, the two samples written before the flush (a Reply and a Lost)
                // are read.
                EXPECT_EQ(readOnly.samples, 2u);
                // A reader that only reads reports one message for a partial record and leaves the
                // file as it is.
                ASSERT_EQ(readOnly.messages.size(), cut == before ? 0u : 1u);
            }
            std::vector<std::string> messages;
            {
                HistoryFiles files(dir.path().string(), At(kDay0), messages);
                // The writer set the cut part aside and carries on after the readable part.
                Write(files, {Begin("a", "127.0.0.1", kDay0 + 60000), Reply("a", kDay0 + 60000, 1)});
            }
            // Nothing was damaged, so the writer has nothing to set aside or report.
            if (cut == before) {
                EXPECT_EQ(messages, std::vector<std::string>{});
                continue;
            }
            ASSERT_EQ(messages.size(), 1u);
            // The message points at the byte where the readable part ends, which is the same as
            // `before` for every cut.
            EXPECT_NE(messages[0].find("damaged from byte " + std::to_string(before)), std::string::npos)
                << messages[0];
            // The set-aside copy holds the cut bytes exactly as they were found.
            EXPECT_EQ(test_support::ReadAll(dir.file("2026-03-07.kst.damaged-1")), whole.substr(0, cut));
            HistoryStore store;
            const HistoryReadResult again = ReadHistoryFiles(HistoryFilesIn(dir.path().string()), store);
            EXPECT_EQ(again.messages, std::vector<std::string>{});
            // The result is three samples, the two readable ones plus the new Reply, in two
            // sessions: the old one and the one begun after reopening. It comes with no messages,
            // so the set-aside copy is not read again.
            EXPECT_EQ(again.samples, 3u);
            EXPECT_EQ(store.Sessions(std::nullopt, {}).size(), 2u);
        }
    }
}

TEST(HistoryFilesTest, DamagedForeignAndNewerFiles) {
    test_support::TempDir source("hist");
    const std::string whole = OneDay(source, true).first;
    std::string newer = whole;
    newer[8] = 2;  // version 2
    std::string middle = whole;
    // Flipping one bit early in the records makes the whole file unreadable from there on, unlike
    // the cut-tail case above.
    middle[segment::kHeaderBytes + 40] ^= 0x40;  // within the records before the samples
    const struct {
        const char* name;
        std::string bytes;
        bool setAside;
        const char* says;
        std::uint64_t samples;
    } cases[] = {
        {"a damaged middle", middle, true, "damaged from byte", 0},
        {"a file cut within its header", whole.substr(0, 20), true, "damaged from byte 0", 0},
        {"a newer version", newer, false, "written by a newer Kestrun: left untouched", 0},
        {"a log file by that name", "(07.03.2026 10:00:00) Request timed out\n", false,
         "not a Kestrun history file: left untouched", 0},
    };
    // Each case places bad bytes under the first day's file name and then opens a writer on the
    // folder.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir("hist");
        test_support::WriteAll(dir.file("2026-03-07.kst"), c.bytes);
        std::vector<std::string> messages;
        {
            HistoryFiles files(dir.path().string(), At(kDay0), messages);
            Write(files, {Begin("a", "127.0.0.1", kDay0 + 60000), Reply("a", kDay0 + 60000, 1)});
        }
        // Each bad file gives exactly one message, which names the file.
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find(c.says), std::string::npos) << messages[0];
        EXPECT_NE(messages[0].find("2026-03-07.kst"), std::string::npos) << messages[0];
        // Damaged files are moved aside; newer-version and foreign files stay where they are, and
        // the day goes on in a numbered file.
        if (c.setAside) {
            EXPECT_EQ(test_support::ReadAll(dir.file("2026-03-07.kst.damaged-1")), c.bytes);
        } else {
            EXPECT_EQ(test_support::ReadAll(dir.file("2026-03-07.kst")), c.bytes) << "left untouched";
            EXPECT_TRUE(fs::exists(dir.file("2026-03-07.1.kst"))) << "the day goes on in a file of its own";
        }
        // The history carries on: the new sample is read, the bad file named again by a reader.
        HistoryStore store;
        const HistoryReadResult read = ReadHistoryFiles(HistoryFilesIn(dir.path().string()), store);
        // Only the one new sample is readable in every case. A left-untouched file is named once
        // more by the reader, while a set-aside one is not read at all.
        EXPECT_EQ(read.samples, 1u);
        EXPECT_EQ(read.messages.size(), c.setAside ? 0u : 1u);
    }
}

TEST(HistoryFilesTest, KeepDaysRemovesOldSegmentsWhole) {
    test_support::TempDir dir("hist");
    std::vector<std::string> messages;
    {
        HistoryFiles files(dir.path().string(), At(kDay0), messages);
        // Six days, each with one short session an hour after midnight, give one day file each.
        for (int d = 0; d < 6; ++d) {
            Write(files, {Begin("a", "127.0.0.1", kDay0 + d * kDay + 3600'000),
                          Reply("a", kDay0 + d * kDay + 3600'000, 1), End("a", kDay0 + d * kDay + 3700'000)});
        }
    }
    // A foreign file with a day's name is listed among the history files, which makes seven, yet
    // it survives the clean-up below.
    test_support::WriteAll(dir.file("2026-03-08.1.kst"), "not ours");
    ASSERT_EQ(HistoryFilesIn(dir.path().string()).size(), 7u);
    // Noon on the 6th day, two days kept: the days that ended before noon two days ago go.
    { HistoryFiles files(dir.path().string(), At(kDay0 + 5 * kDay + kDay / 2, 2), messages); }
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"2026-03-08.1.kst", "2026-03-10.kst", "2026-03-11.kst",
                                                     "2026-03-12.kst", "kestrun.lock"}));
    // Removing whole old segments reports nothing.
    EXPECT_EQ(messages, std::vector<std::string>{});
}

TEST(HistoryFilesTest, LoadingAPeriodReadsOnlyItsDaysAndTheDayBeingWritten) {
    test_support::TempDir dir("hist");
    std::vector<std::string> messages;
    HistoryFiles files(dir.path().string(), At(kDay0), messages);
    // One session from the first day into the third, a sample every 6 hours.
    Write(files, {Begin("a", "127.0.0.1", kDay0)});
    // Samples six hours apart, i = 0 to 11, put four samples in each of days 0, 1 and 2.
    for (int i = 0; i < 12; ++i) Write(files, {Reply("a", kDay0 + i * kDay / 4, i)});
    const struct {
        TimeRange days;
        std::uint64_t samples;
        std::size_t sessions;
    } cases[] = {
        {{}, 12, 1},  // everything, the file being written included: still one session
        {{kDay0 + kDay + 10'000, kDay0 + kDay + 20'000}, 4, 1},
        {{kDay0 + 2 * kDay + 10'000, kDay0 + 9 * kDay}, 4, 1},
        {{kDay0 - 9 * kDay, kDay0 - 8 * kDay}, 0, 0},
    };
    // A range inside one day yields that day's four samples; a range before every file yields
    // none. Whatever is read, the session that crosses days counts as one.
    for (const auto& c : cases) {
        HistoryStore store;
        const HistoryReadResult read = files.LoadInto(store, c.days);
        EXPECT_EQ(read.messages, std::vector<std::string>{});
        EXPECT_EQ(read.samples, c.samples) << c.days.from;
        EXPECT_EQ(store.Sessions(std::nullopt, {}).size(), c.sessions) << c.days.from;
    }
}

TEST(HistoryFilesTest, ASecondProgramOnTheFolderReadsOnly) {
    test_support::TempDir dir("hist");
    std::vector<std::string> first;
    std::vector<std::string> second;
    // The first HistoryFiles on the folder takes the lock file and writes.
    HistoryFiles writer(dir.path().string(), At(kDay0), first);
    Write(writer, {Begin("a", "127.0.0.1", kDay0), Reply("a", kDay0, 1)});
    writer.Flush();
    {
        HistoryFiles reader(dir.path().string(), At(kDay0), second);
        // A second opener in the same process gets read-only mode and one message saying so.
        EXPECT_TRUE(reader.ReadOnly());
        ASSERT_EQ(second.size(), 1u);
        EXPECT_NE(second[0].find("in use by another Kestrun: this one only reads it"), std::string::npos);
        Write(reader, {Begin("b", "127.0.0.2", kDay0 + 10), Lost("b", kDay0 + 10), End("b", kDay0 + 20)});
        HistoryStore store;
        // The reader sees only the writer's flushed sample; its own Begin, Lost and End are not
        // stored.
        EXPECT_EQ(reader.LoadInto(store).samples, 1u);
    }
    // Another process alike: the lock is the folder's, whoever holds it.
    const int status = test_support::RunInChild([&] {
        std::vector<std::string> messages;
        HistoryFiles other(dir.path().string(), At(kDay0), messages);
        return other.ReadOnly() && messages.size() == 1 ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    // The writer keeps writing after both readers have gone, and its load finds only its own two
    // samples, all for one host.
    Write(writer, {Reply("a", kDay0 + 1000, 1)});
    HistoryStore store;
    EXPECT_EQ(writer.LoadInto(store).samples, 2u) << "only the writer's samples, none of the second program";
    EXPECT_EQ(store.HostCount(), 1u);
    EXPECT_FALSE(writer.ReadOnly());
}

}  // namespace
}  // namespace kestrun::history
