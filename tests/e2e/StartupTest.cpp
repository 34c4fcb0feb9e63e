#include "ProgramSandbox.h"

#include "platform/data/Engine.h"
#include "support/DatabaseFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

// The real executable when it cannot start: the box it shows (read back from
// its message log) and how it ends.

namespace {

class StartupError : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sandbox.IsValid());
        sandbox.Set(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }

    void UseAliasFile(const QString& path) { sandbox.Set(QString::fromLatin1(Engine::kAliasesVariable), path); }

    QString WriteAliasFile(const QByteArray& text)
    {
        const QString path = QDir(sandbox.Folder()).filePath(QStringLiteral("aliases.ini"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
        return path;
    }

    // Runs the program, expects it to fail its start-up with exactly one
    // error box, and gives that box's message (the text after the first line).
    QString StartExpectingErrorBox()
    {
        const ProgramSandbox::Result run = sandbox.Run(QStringLiteral(CUSTOMER_TREE_EXE));
        EXPECT_TRUE(run.finished) << run.output.toStdString();
        EXPECT_EQ(run.exitCode, 1) << run.output.toStdString();
        const QList<MessageBoxRecord> boxes = sandbox.Boxes();
        if (boxes.size() != 1) {
            ADD_FAILURE() << "expected one box, got " << boxes.size() << "; output: " << run.output.toStdString();
            return {};
        }
        const MessageBoxRecord& box = boxes.front();
        EXPECT_EQ(box.title, QStringLiteral("Application Error"));
        EXPECT_EQ(box.icon, QMessageBox::Critical);
        EXPECT_EQ(box.answer, QMessageBox::Ok);
        const QRegularExpression format(
            QStringLiteral("^Exception EDatabaseError in module customer-tree at [0-9A-F]{8}\\.\\n.+\\.$"),
            QRegularExpression::DotMatchesEverythingOption);
        EXPECT_TRUE(format.match(box.text).hasMatch()) << box.text.toStdString();
        return box.text.section(u'\n', 1);
    }

    ProgramSandbox sandbox;
};

} // namespace

TEST_F(StartupError, shouldNameTheAliasWhenNoAliasFileNamesItAndNoDefaultDatabaseExists)
{
    UseAliasFile(WriteAliasFile("[OTHER]\ndriver=sqlite\npath=other.sqlite\n"));

    const QString message = StartExpectingErrorBox();

    EXPECT_TRUE(message.contains(QStringLiteral("'DBDEMOS'"))) << message.toStdString();
    // What to do: name it in the alias file, or write the demo database.
    EXPECT_TRUE(message.contains(QStringLiteral("define [DBDEMOS] in %1").arg(QFileInfo(sandbox.Folder() + "/aliases.ini").absoluteFilePath())))
        << message.toStdString();
    EXPECT_TRUE(message.endsWith(QStringLiteral("or write the demo database with: demo-db %1.").arg(sandbox.DefaultDatabasePath())))
        << message.toStdString();
    EXPECT_FALSE(QFileInfo::exists(sandbox.DefaultDatabasePath())) << "start-up must not create a database";
}

// The demo database is offered only to a user who has configured nothing:
// an alias file in the configuration folder, or anything at the default
// database's path (a link that leads nowhere too), starts as before, even
// when the answer would have been yes.
TEST_F(StartupError, shouldOfferNoDemoDatabaseWhereTheUserConfiguredOrKeepsSomething)
{
    sandbox.Set(QStringLiteral("CUSTOMER_TREE_MESSAGE_ANSWERS"), QStringLiteral("Yes,Ok"));
    const QString configFolder = sandbox.Environment().value(QStringLiteral("XDG_CONFIG_HOME")) + "/customer-tree";
    ASSERT_TRUE(QDir().mkpath(configFolder));
    const QString aliases = configFolder + "/aliases.ini";
    {
        QFile file(aliases);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[OTHER]\ndriver=sqlite\npath=other.sqlite\n");
    }

    const QString configured = StartExpectingErrorBox();
    EXPECT_TRUE(configured.contains(QStringLiteral("'DBDEMOS'"))) << configured.toStdString();
    EXPECT_FALSE(QFileInfo::exists(sandbox.DefaultDatabasePath()));

    ASSERT_TRUE(QFile::remove(aliases));
    QFile::remove(sandbox.MessageLog());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(sandbox.DefaultDatabasePath()).path()));
    const QString nowhere = QDir(sandbox.Folder()).filePath(QStringLiteral("moved-away.sqlite"));
    ASSERT_TRUE(QFile::link(nowhere, sandbox.DefaultDatabasePath()));

    StartExpectingErrorBox();
    EXPECT_TRUE(QFileInfo(sandbox.DefaultDatabasePath()).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(nowhere));
}

TEST_F(StartupError, shouldNameTheTableWhenTheDatabaseHasNoCustomerTable)
{
    DatabaseFixtureOptions options;
    options.ddl = QStringLiteral("CREATE TABLE ORDERS (OrderNo INTEGER PRIMARY KEY, CustNo INTEGER)");
    const DatabaseFixture database({}, options);
    UseAliasFile(database.AliasesPath());

    const QString message = StartExpectingErrorBox();

    EXPECT_TRUE(message.contains(QStringLiteral("CUSTOMER"))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("DBDEMOS"))) << message.toStdString();
}

// The tree needs Country, City and Company: a table without one of them is
// refused at start-up, never opened as a window that can do nothing.
TEST_F(StartupError, shouldNameTheFieldATableWithoutACountryCityOrCompanyLacks)
{
    const struct {
        const char* missing;
        const char* ddl;
    } cases[] = {
        {"City", "CREATE TABLE CUSTOMER (CustNo INTEGER PRIMARY KEY, Company VARCHAR(30), Country VARCHAR(20))"},
        {"Country", "CREATE TABLE CUSTOMER (CustNo INTEGER PRIMARY KEY, Company VARCHAR(30), City VARCHAR(20))"},
        {"Company", "CREATE TABLE CUSTOMER (CustNo INTEGER PRIMARY KEY, City VARCHAR(20), Country VARCHAR(20))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.missing);
        DatabaseFixtureOptions options;
        options.ddl = QString::fromLatin1(c.ddl);
        const DatabaseFixture database({{1, "Alpha", "Paris", "France"}}, options);
        UseAliasFile(database.AliasesPath());
        QFile::remove(sandbox.MessageLog());

        const QString message = StartExpectingErrorBox();

        EXPECT_TRUE(message.contains(QStringLiteral("Field '%1' not found").arg(QString::fromLatin1(c.missing)),
                                     Qt::CaseInsensitive))
            << message.toStdString();
    }
}

TEST_F(StartupError, shouldNeverCreateTheMissingFileAnAliasNames)
{
    const QString missing = QDir(sandbox.Folder()).filePath(QStringLiteral("nowhere.sqlite"));
    UseAliasFile(WriteAliasFile(QStringLiteral("[DBDEMOS]\ndriver=sqlite\npath=%1\n").arg(missing).toUtf8()));

    const QString message = StartExpectingErrorBox();

    EXPECT_TRUE(message.endsWith(QStringLiteral("does not exist; to write the demo database there, run: demo-db %1.").arg(missing)))
        << message.toStdString();
    EXPECT_FALSE(QFileInfo::exists(missing));
}

TEST_F(StartupError, shouldSayTheDatabaseIsDamagedWhenItsFirstRecordsAreUnreadable)
{
    // The first record's page: the damage is met while the table opens.
    const struct {
        const char* name;
        const char* damagedStreet;  // the street whose page is spoilt
    } cases[] = {{"first record", "street-001-"}, {"schema and first page", "street-00"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QList<CustomerRow> rows;
        for (int i = 1; i <= 200; ++i)
            rows << CustomerRow{i, QStringLiteral("Co%1").arg(i, 3, 10, QLatin1Char('0')), "City", "Land"};
        const DatabaseFixture database(rows);
        database.Execute("UPDATE CUSTOMER SET Street = printf('street-%03d-', CustNo) || hex(zeroblob(80))");
        database.DamagePageHolding(c.damagedStreet);
        UseAliasFile(database.AliasesPath());

        const QString message = StartExpectingErrorBox();

        EXPECT_TRUE(message.startsWith(QStringLiteral("Table1: The database file '%1' is damaged: ").arg(database.DatabasePath())))
            << message.toStdString();
        QFile::remove(sandbox.MessageLog());
    }
}

TEST(StartupWithoutDisplay, shouldSayHowToGetOneAndShowNoBox)
{
    ProgramSandbox sandbox;
    ASSERT_TRUE(sandbox.IsValid());

    const ProgramSandbox::Result run = sandbox.Run(QStringLiteral(CUSTOMER_TREE_EXE));

    ASSERT_TRUE(run.finished) << run.output.toStdString();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.output.contains(QStringLiteral("no display"))) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("xvfb-run -a"))) << run.output.toStdString();
    EXPECT_TRUE(sandbox.Boxes().isEmpty());
}
