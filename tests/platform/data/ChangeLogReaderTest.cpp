#include "platform/data/ChangeLogReader.h"

#include <QRegularExpression>
#include <gtest/gtest.h>
#include <map>

namespace {

using Range = ChangeLog::Range;

// Writers that commit one at a time, in sequence order (SQLite).
Range InOrder(qint64 first, qint64 last)
{
    return Range{first, last, std::nullopt, std::nullopt};
}

// A server: transactions below ended have ended, those still running are
// below running.
Range OnServer(qint64 first, qint64 last, qint64 ended, qint64 running)
{
    return Range{first, last, ended, running};
}

// One look at the log: its range (nullopt: emptied; entries below the
// first are pruned), the entries committed since the look before as
// "seq kind key[=city]" (a record with "=city" is there now, with that city;
// key "-" is an entry without a key; "a..b" stands for the numbers a to b,
// each the same entry), and what the reader reads and reports:
// "read 4-6 9 -> I 9 Bergen, D 3", "whole" or "nothing".
struct Look {
    std::optional<Range> range;
    QString entries;
    QString reported;
};

struct Case {
    const char* name;
    qint64 start;  // the last number read when following began
    QList<Look> looks;
};

std::map<qint64, ChangeLog::Entry> EntriesOf(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d+)(?:\\.\\.(\\d+))? ([IUD]) (-|\\d+)(?:=(\\w+))?$"));
    std::map<qint64, ChangeLog::Entry> entries;
    for (const QString& token : text.split(QStringLiteral(", "), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = pattern.match(token);
        if (!match.hasMatch()) {
            ADD_FAILURE() << "entry " << token.toStdString();
            continue;
        }
        ChangeLog::Entry entry;
        const QString kind = match.captured(3);
        entry.kind = kind == u"I" ? TRecordChangeKind::Inserted
                   : kind == u"D" ? TRecordChangeKind::Deleted
                                  : TRecordChangeKind::Changed;
        if (match.captured(4) != u"-")
            entry.key = match.captured(4).toLongLong();
        entry.exists = match.hasCaptured(5);
        if (entry.exists)
            entry.values = {entry.key, match.captured(5)};
        const qint64 first = match.captured(1).toLongLong();
        const qint64 last = match.hasCaptured(2) ? match.captured(2).toLongLong() : first;
        for (qint64 seq = first; seq <= last; ++seq) {
            entry.seq = seq;
            entries[seq] = entry;
        }
    }
    return entries;
}

QString TextOf(const TTableChanges& changes)
{
    if (changes.wholeTable)
        return QStringLiteral("whole");
    QStringList records;
    for (const TRecordChange& change : changes.records) {
        const char* kind = change.kind == TRecordChangeKind::Inserted ? "I"
                         : change.kind == TRecordChangeKind::Changed  ? "U"
                                                                       : "D";
        records << QStringLiteral("%1 %2%3").arg(kind, change.key.toString(),
                                                 change.values.isEmpty() ? QString() : " " + change.values[1].toString());
    }
    return records.isEmpty() ? QStringLiteral("nothing") : records.join(QStringLiteral(", "));
}

// One round as the watcher runs it: each span asked for is read from the
// log as a query would (from <= seq <= to, in order).
QString Read(ChangeLogReader& reader, const std::optional<Range>& range, const std::map<qint64, ChangeLog::Entry>& log)
{
    QStringList spans;
    for (const auto& [from, to] : reader.Begin(range)) {
        spans << (from == to ? QString::number(from) : QStringLiteral("%1-%2").arg(from).arg(to));
        for (auto entry = log.lower_bound(from); entry != log.end() && entry->first <= to; ++entry)
            reader.Take(entry->second);
    }
    const QString reported = TextOf(reader.End());
    return spans.isEmpty() ? reported : QStringLiteral("read %1 -> %2").arg(spans.join(u' '), reported);
}

class ChangeLogReaderTest : public ::testing::TestWithParam<Case> {};

TEST_P(ChangeLogReaderTest, shouldReportWhatTheLogTellsAndReadWhatMayStillCome)
{
    const Case& c = GetParam();
    ChangeLogReader reader(c.start);
    std::map<qint64, ChangeLog::Entry> log;
    QStringList reported;
    QStringList expected;
    for (const Look& look : c.looks) {
        for (const auto& [seq, entry] : EntriesOf(look.entries))
            log[seq] = entry;
        log.erase(log.begin(), look.range ? log.lower_bound(look.range->first) : log.end());
        reported << Read(reader, look.range, log);
        expected << look.reported;
    }
    EXPECT_EQ(reported.join(QStringLiteral(" | ")).toStdString(), expected.join(QStringLiteral(" | ")).toStdString());
}

const Case kCases[] = {
    {"newEntriesEachRecordOnceWithItsValuesNow", 3,
     {{InOrder(1, 8), "4 I 9=Vik, 5 U 2=Nantes, 6 U 2=Nantes, 7 D 3, 8 I 30=Oslo",
       "read 4-8 -> I 9 Vik, U 2 Nantes, D 3, I 30 Oslo"},
      {InOrder(1, 8), "", "nothing"}}},
    // Every entry comes with the record as it is now.
    {"insertThenDeleteIsADeleteAndDeleteThenInsertAChange", 0,
     {{InOrder(1, 5), "1 I 9, 2 D 9, 3 D 4=Oslo, 4 I 4=Oslo, 5 U 5", "read 1-5 -> D 9, U 4 Oslo, D 5"}}},
    {"entryWithoutKeyIsTheWholeTable", 2,
     {{InOrder(1, 4), "3 D -, 4 I 9=Bergen", "read 3-4 -> whole"}, {InOrder(1, 4), "", "nothing"}}},
    {"logEmptiedIsTheWholeTableAndReadFromItsStart", 5,
     {{std::nullopt, "", "whole"}, {InOrder(1, 1), "1 I 9=Bergen", "read 1 -> I 9 Bergen"}}},
    {"logEmptiedBeforeAnythingWasReadTellsNothing", 0, {{std::nullopt, "", "nothing"}}},
    {"logRenewedBelowTheLastSeenIsTheWholeTable", 10,
     {{InOrder(1, 3), "", "whole"}, {InOrder(1, 4), "4 I 9=Bergen", "read 4 -> I 9 Bergen"}}},
    {"logInOrderPrunedPastTheLastSeenIsTheWholeTable", 3,
     {{InOrder(6, 9), "", "whole"}, {InOrder(6, 10), "10 U 2=Nice", "read 10 -> U 2 Nice"}}},
    {"logInOrderStartingAtTheNextWantedIsRead", 3, {{InOrder(4, 5), "4 U 2=Nice, 5 U 3=Vik", "read 4-5 -> U 2 Nice, U 3 Vik"}}},
    // On a server entries below the oldest may be still to commit; only
    // those the triggers could have pruned are lost.
    {"logOnServerStartingPastTheNextWantedIsReadWithinTheTriggersReach", 3,
     {{OnServer(6, 9, 100, 100), "6 U 2=Nice", "read 4-9 -> U 2 Nice"}}},
    {"logOnServerPrunedByTheTriggersIsTheWholeTable", 3,
     {{OnServer(4 + ChangeLog::kKeepEntries, 4 + ChangeLog::kKeepEntries, 100, 100), "", "whole"}}},
    {"numberMissingOnServerIsReadWhenItCommits", 3,
     {{OnServer(1, 6, 100, 105), "4 I 9=Bergen, 6 I 11=Oslo", "read 4-6 -> I 9 Bergen, I 11 Oslo"},
      {OnServer(1, 6, 100, 105), "5 I 10=Lyon", "read 5 -> I 10 Lyon"},
      {OnServer(1, 6, 104, 110), "", "nothing"}}},
    // Numbers the range counts but no entry holds (at the end, too) wait for
    // the writers that were running when they were passed over.
    {"numberMissingOnServerIsGivenUpOnceEveryOlderWriterEnded", 3,
     {{OnServer(1, 8, 100, 105), "4 I 9=Bergen, 6 I 11=Oslo", "read 4-8 -> I 9 Bergen, I 11 Oslo"},
      {OnServer(1, 8, 104, 110), "", "read 5-8 -> nothing"},
      {OnServer(1, 9, 105, 110), "9 U 9=Vik", "read 5-9 -> U 9 Vik"},
      {OnServer(1, 10, 110, 110), "10 U 9=Oslo", "read 10 -> U 9 Oslo"}}},
    {"numberMissingInOrderWasRolledBack", 3,
     {{InOrder(1, 6), "4 I 9=Bergen, 6 I 11=Oslo", "read 4-6 -> I 9 Bergen, I 11 Oslo"},
      {InOrder(1, 6), "5 I 10=Lyon", "nothing"}}},
    {"numberMissingOnServerWithNothingRunningWasRolledBack", 3,
     {{OnServer(1, 6, 100, 100), "4 I 9=Bergen, 6 I 11=Oslo", "read 4-6 -> I 9 Bergen, I 11 Oslo"},
      {OnServer(1, 6, 100, 100), "5 I 10=Lyon", "nothing"}}},
    // A hole filled in its middle leaves two; what was read between close
    // holes is read again but not reported again.
    {"holeFilledInItsMiddleIsReadOnce", 0,
     {{OnServer(1, 600, 10, 20), "1 I 1=Nice, 300 I 2=Oslo, 600 I 3=Vik", "read 1-600 -> I 1 Nice, I 2 Oslo, I 3 Vik"},
      {OnServer(1, 601, 10, 20), "150 I 4=Lyon, 601 I 5=Bergen", "read 2-601 -> I 4 Lyon, I 5 Bergen"},
      {OnServer(1, 601, 15, 20), "", "read 2-599 -> nothing"},
      {OnServer(1, 601, 20, 25), "", "read 2-599 -> nothing"},
      {OnServer(1, 601, 20, 25), "", "nothing"}}},
    {"holesFarApartAreReadApart", 0,
     {{OnServer(1, 400, 10, 20), "1 I 1=Nice, 3..400 U 7=Oslo", "read 1-400 -> I 1 Nice, U 7 Oslo"},
      {OnServer(1, 401, 10, 20), "401 I 8=Bergen", "read 2 401 -> I 8 Bergen"}}},
};

INSTANTIATE_TEST_SUITE_P(Looks, ChangeLogReaderTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Many rollbacks while a long transaction runs elsewhere: rather than keep
// count of every number, the reader reports the whole table once.
TEST(ChangeLogReaderHolesTest, shouldReportTheWholeTableOnceTooManyNumbersAreMissing)
{
    for (const qint64 missing : {256, 257}) {
        SCOPED_TRACE(missing);
        const qint64 last = 2 * missing + 1;
        QStringList entries;
        for (qint64 seq = 1; seq <= last; seq += 2)
            entries << QStringLiteral("%1 U 7=Oslo").arg(seq);
        ChangeLogReader reader;
        const QString reported = Read(reader, OnServer(1, last, 10, 20), EntriesOf(entries.join(QStringLiteral(", "))));
        EXPECT_EQ(reported.toStdString(), QStringLiteral("read 1-%1 -> %2").arg(last).arg(missing > 256 ? "whole" : "U 7 Oslo").toStdString());
        EXPECT_EQ(Read(reader, OnServer(1, last, 10, 20), {}).toStdString(),
                  (missing > 256 ? QStringLiteral("nothing") : QStringLiteral("read 2-%1 -> nothing").arg(last - 1)).toStdString())
            << "what is still to read";
    }
}

} // namespace

namespace {

// Reading by commit: one window after a look that saw the log up to number
// 10 with transaction 500 the oldest running. The window's entries are
// "seq key" (the record there now) or "P below" (a pruning that dropped
// entries up to that transaction).
struct WindowCase {
    const char* name;
    std::optional<qint64> lastNow;  // the log's highest number now; unset: empty
    QStringList entries;
    const char* reported;  // keys reported, or "whole"
};

const WindowCase kWindows[] = {
    {"entries below the last number read, committed since", 12, {"4 7", "11 8", "12 9"}, "7 8 9"},
    {"a pruning of entries seen before", 13, {"11 8", "P 499"}, "8"},
    {"a pruning of an entry not read", 13, {"11 8", "P 500"}, "whole"},
    {"a log made anew", 5, {}, "whole"},
    {"a log emptied", std::nullopt, {}, "whole"},
    {"nothing new", 10, {}, ""},
};

TEST(ChangeLogReaderWindowTest, shouldReadEachCommittedEntryOnceAndNoticeWhatItCannotRead)
{
    for (const WindowCase& c : kWindows) {
        SCOPED_TRACE(c.name);
        ChangeLogReader reader(ChangeLog::Seen{QStringLiteral("500:510:"), 500, 10});
        reader.BeginWindow(ChangeLog::Seen{QStringLiteral("520:520:"), 520, c.lastNow});
        for (const QString& text : c.entries) {
            const QStringList parts = text.split(u' ');
            ChangeLog::Entry entry;
            if (parts[0] == u"P") {
                entry.seq = -20;
                entry.prunedUpTo = parts[1].toLongLong();
            } else {
                entry.seq = parts[0].toLongLong();
                entry.key = parts[1].toLongLong();
                entry.exists = true;
                entry.values = {entry.key};
            }
            reader.Take(entry);
        }
        const TTableChanges changes = reader.End();
        QStringList keys;
        for (const TRecordChange& change : changes.records)
            keys << change.key.toString();
        EXPECT_EQ(changes.wholeTable ? QStringLiteral("whole") : keys.join(u' '), QString::fromUtf8(c.reported));
        EXPECT_EQ(reader.Seen().snapshot, QStringLiteral("520:520:")) << "the next window starts from this one";
    }
}

} // namespace
