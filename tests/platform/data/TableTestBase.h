#pragma once

#include "platform/data/EDatabaseError.h"
#include "platform/data/TTable.h"
#include "support/Backends.h"
#include "support/DatabaseFixture.h"
#include "support/ErrorOf.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QRegularExpression>
#include <QStringList>
#include <unistd.h>
#include <functional>
#include <memory>

// The table suites run once per database backend: a new backend only adds a
// value to INSTANTIATE_TEST_SUITE_P and a fixture that can make it.
class TableTest : public ::testing::TestWithParam<DatabaseBackend> {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_SERVER(GetParam());
    }

    bool OnPostgres() const { return GetParam() == DatabaseBackend::Postgres; }

    // The text with the demo table's column names as the catalogue spells
    // them: PostgreSQL folds the unquoted names of the schema to lower case.
    QString Folded(const QString& text) const { return FoldedFor(GetParam(), text); }
    QString Folded(const char* text) const { return Folded(QString::fromUtf8(text)); }

    // SQL that the two engines word differently.
    QString Dialect(const char* sqlite, const char* postgres) const
    {
        return QString::fromUtf8(OnPostgres() ? postgres : sqlite);
    }

    DatabaseFixtureOptions Options() const
    {
        DatabaseFixtureOptions options;
        options.backend = GetParam();
        return options;
    }

    std::unique_ptr<DatabaseFixture> MakeDatabase(const QList<CustomerRow>& rows) const
    {
        return std::make_unique<DatabaseFixture>(rows, Options());
    }

    // Table1 on the fixture's CUSTOMER.DB, ordered by Company, open.
    static std::unique_ptr<TTable> OpenTable(const DatabaseFixture& db, const QString& index = QStringLiteral("Company"))
    {
        auto table = std::make_unique<TTable>();
        table->setObjectName(QStringLiteral("Table1"));
        table->SetDatabaseName(db.Alias());
        table->SetTableName(QStringLiteral("CUSTOMER.DB"));
        table->SetIndexFieldNames(index);
        table->SetActive(true);
        return table;
    }

    // The CustNo of every record from the current one to the end of data.
    static QList<qint64> WalkRest(TTable& table)
    {
        QList<qint64> order;
        while (!table.Eof()) {
            order << table.FieldByName(QStringLiteral("CustNo"))->Value().toLongLong();
            table.Next();
        }
        return order;
    }

    static QList<qint64> WalkAll(TTable& table)
    {
        table.First();
        return WalkRest(table);
    }

    static qint64 CurrentCustNo(const TTable& table)
    {
        return table.FieldByName(QStringLiteral("CustNo"))->Value().toLongLong();
    }

    // File permissions do not stop root: as root, runs the current test again
    // as the unprivileged user "nobody" and reports its result there. True
    // when it did (or skipped): the caller then returns at once.
    static bool RanAsNobody()
    {
        if (geteuid() != 0)
            return false;
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (setpriv.isEmpty()) {
            [] { GTEST_SKIP() << "setpriv is not available to run as an unprivileged user"; }();
            return true;
        }
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(setpriv, {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                              QStringLiteral("--clear-groups"), QCoreApplication::applicationFilePath(),
                              QStringLiteral("--gtest_filter=%1.%2").arg(QLatin1String(test->test_suite_name()),
                                                                          QLatin1String(test->name()))});
        EXPECT_TRUE(child.waitForFinished(60000));
        const QString output = QString::fromUtf8(child.readAll());
        if (output.contains(QStringLiteral("Permission denied"))) {
            [&] { GTEST_SKIP() << "the test program cannot run as nobody: " << output.toStdString(); }();
            return true;
        }
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
        return true;
    }
};
