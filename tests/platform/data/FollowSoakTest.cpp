#include "TableTestBase.h"

#include "platform/data/ChangeLog.h"
#include "platform/data/DatabaseDriver.h"
#include "platform/data/Engine.h"

#include <QMap>
#include <QTest>
#include <random>

// Several windows' tables follow three writers who insert, delete, rename,
// move and give customers new numbers, some in transactions of several
// statements that stay open while the others write and commit: on a server
// a transaction that took its log entries' numbers first often commits
// last. Each table is looked at after every commit, so that it reads the log
// while older transactions are still open. In the end every table knows
// the customers as they are stored.

namespace {

constexpr int kFollowers = 3;
constexpr int kWriters = 3;
constexpr int kCustomers = 2000;
constexpr int kSteps = 600;
// Long enough for a notification to travel on a loaded machine; the wait
// ends as soon as the table has heard.
constexpr int kHearMs = 20000;

const char* const kCities[][2] = {{"Paris", "France"}, {"Lyon", "France"}, {"Oslo", "Norway"},
                                  {"Bergen", "Norway"}, {"Porto", "Portugal"}};

// The customers as a follower knows them: key -> "Company/City/Country".
using Known = QMap<qint64, QString>;

QString Text(const CustomerRow& row)
{
    return row.company + u'/' + row.city + u'/' + row.country;
}

Known Stored(const DatabaseFixture& db)
{
    Known known;
    for (const CustomerRow& row : db.Rows())
        known.insert(row.custNo, Text(row));
    return known;
}

// A window's table and what it learnt, as a form applies it.
struct Follower {
    std::unique_ptr<TTable> table;
    Known known;
    int reports = 0;
    int heard = 0;  // reports before the step's commit
};

// A writer's connection and the customers it alone touches (keys that are
// its number modulo kWriters), so that no writer waits for another's locks.
struct Writer {
    std::unique_ptr<DatabaseDriver> driver;
    QList<qint64> keys;
    QList<qint64> keysBefore;  // at the start of the open transaction
    bool open = false;
    int statements = 0;  // in the open transaction
    qint64 nextKey = 0;
    int renames = 0;
};

class FollowSoakTest : public TableTest {};

TEST_P(FollowSoakTest, shouldLeaveEveryFollowingTableEqualToTheTable)
{
    DatabaseFixture db({}, Options());
    db.Execute(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                              "INSERT INTO CUSTOMER (CustNo, Company, City, Country) "
                              "SELECT i, 'C' || i, 'Paris', 'France' FROM n")
                   .arg(kCustomers));
    ChangeLog::Install(db.Alias(), QStringLiteral("CUSTOMER.DB"));

    std::vector<Follower> followers(kFollowers);
    for (Follower& follower : followers) {
        follower.table = OpenTable(db);
        follower.table->SetFollowIntervals(TFollowIntervals{3600000, 0});
        follower.table->SetFollowChanges(true);
        TTable* table = follower.table.get();
        Follower* self = &follower;
        table->OnExternalChanges = [self, &db, table](TTable*, const TTableChanges& changes) {
            ++self->reports;
            if (changes.wholeTable) {
                self->known = Stored(db);  // the form reads the table again
                return;
            }
            const int company = table->FieldByName(QStringLiteral("Company"))->Index();
            const int city = table->FieldByName(QStringLiteral("City"))->Index();
            const int country = table->FieldByName(QStringLiteral("Country"))->Index();
            for (const TRecordChange& change : changes.records) {
                if (change.kind == TRecordChangeKind::Deleted)
                    self->known.remove(change.key.toLongLong());
                else
                    self->known.insert(change.key.toLongLong(), change.values[company].toString() + u'/'
                                                                    + change.values[city].toString() + u'/'
                                                                    + change.values[country].toString());
            }
        };
        follower.known = Stored(db);
    }
    QCoreApplication::processEvents();

    const AliasDefinition alias = Engine::ResolveAlias(db.Alias());
    std::vector<Writer> writers(kWriters);
    for (int w = 0; w < kWriters; ++w) {
        writers[w].driver = Engine::CreateDriver(alias);
        writers[w].driver->Open(alias);
        for (qint64 key = 1; key <= kCustomers; ++key) {
            if (key % kWriters == w)
                writers[w].keys << key;
        }
        const qint64 first = kCustomers + 1;
        writers[w].nextKey = first + (w - first % kWriters + kWriters) % kWriters;
    }

    // Every table hears of a commit before the next step. One that does
    // not has missed it: the run stops there, and the end shows what. A
    // table may hear as soon as the commit is sent (the server's notice
    // wakes it), before its turn to be asked.
    bool missed = false;
    auto beforeCommit = [&] {
        for (Follower& follower : followers)
            follower.heard = follower.reports;
    };
    auto hear = [&](int step) {
        for (Follower& follower : followers) {
            const int before = follower.heard;
            if (!QTest::qWaitFor([&] {
                    follower.table->CheckForChanges();
                    return follower.reports > before;
                }, kHearMs)) {
                ADD_FAILURE() << "step " << step << ": a table never heard of a commit";
                missed = true;
                return;
            }
        }
    };

    std::mt19937 random(20270103);
    auto pick = [&](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(random)); };
    // SQLite lets one writer in at a time: there a transaction ends before
    // another writer begins.
    const bool interleave = OnPostgres();
    for (int step = 0; step < kSteps; ++step) {
        beforeCommit();
        int w = pick(kWriters);
        if (!interleave) {
            for (int other = 0; other < kWriters; ++other) {
                if (writers[other].open)
                    w = other;
            }
        }
        Writer& writer = writers[w];
        DatabaseDriver& driver = *writer.driver;
        const QString customer = driver.QuoteTable(QStringLiteral("customer"));
        if (writer.open && (writer.statements >= 4 || pick(3) == 0)) {
            if (pick(8) == 0) {
                driver.Rollback();
                writer.keys = writer.keysBefore;
            } else {
                driver.Commit();
                hear(step);
            }
            writer.open = false;
            if (missed)
                break;
            continue;
        }
        if (!writer.open && pick(2) == 0) {
            driver.BeginWrite();
            writer.open = true;
            writer.statements = 0;
            writer.keysBefore = writer.keys;
        }
        const int what = pick(5);
        const qint64 key = writer.keys.isEmpty() ? 0 : writer.keys[pick(int(writer.keys.size()))];
        const auto& [cityName, countryName] = kCities[pick(5)];
        const QString city = QString::fromLatin1(cityName);
        const QString country = QString::fromLatin1(countryName);
        if (what == 0 || key == 0) {
            const qint64 added = writer.nextKey;
            writer.nextKey += kWriters;
            driver.Execute(QStringLiteral("INSERT INTO %1 (custno, company, city, country) VALUES (?, ?, ?, ?)").arg(customer),
                           {added, QStringLiteral("N%1").arg(added), city, country});
            writer.keys << added;
        } else if (what == 1) {
            driver.Execute(QStringLiteral("DELETE FROM %1 WHERE custno = ?").arg(customer), {key});
            writer.keys.removeOne(key);
        } else if (what == 2) {
            driver.Execute(QStringLiteral("UPDATE %1 SET company = ? WHERE custno = ?").arg(customer),
                           {QStringLiteral("R%1-%2").arg(key).arg(++writer.renames), key});
        } else if (what == 3) {
            driver.Execute(QStringLiteral("UPDATE %1 SET city = ?, country = ? WHERE custno = ?").arg(customer),
                           {city, country, key});
        } else {
            const qint64 renumbered = writer.nextKey;
            writer.nextKey += kWriters;
            driver.Execute(QStringLiteral("UPDATE %1 SET custno = ? WHERE custno = ?").arg(customer), {renumbered, key});
            writer.keys.replace(writer.keys.indexOf(key), renumbered);
        }
        if (writer.open) {
            ++writer.statements;
        } else {
            hear(step);
        }
        if (missed)
            break;
    }
    for (Writer& writer : writers) {
        if (writer.open) {
            beforeCommit();
            writer.driver->Commit();
            if (!missed)
                hear(kSteps);
        }
    }

    const Known stored = Stored(db);
    for (int f = 0; f < kFollowers; ++f) {
        Known& known = followers[f].known;
        if (missed) {
            // What is still on its way comes first.
            static_cast<void>(QTest::qWaitFor([&] {
                followers[f].table->CheckForChanges();
                return known == stored;
            }, kHearMs));
        }
        QStringList differences;
        for (auto it = stored.begin(); it != stored.end(); ++it) {
            if (known.value(it.key()) != it.value())
                differences << QStringLiteral("%1 %2 (known: %3)").arg(it.key()).arg(it.value(), known.value(it.key(), "-"));
        }
        for (auto it = known.begin(); it != known.end(); ++it) {
            if (!stored.contains(it.key()))
                differences << QStringLiteral("%1 gone (known: %2)").arg(it.key()).arg(it.value());
        }
        EXPECT_EQ(differences, QStringList()) << "table " << f + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, FollowSoakTest, AllBackends(), BackendName);

} // namespace
