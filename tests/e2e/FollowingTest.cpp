#include "ProgramOnDisplay.h"

#include "platform/data/Engine.h"
#include "platform/tree/CaptionOrder.h"
#include "support/DatabaseFixture.h"
#include "support/TreeString.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

// Two users of one SQLite file in two processes: the real program on a
// display of its own, and the sqlite3 shell committing beside it. The
// program's tree is read from the file it keeps it in (CUSTOMER_TREE_TREE_LOG)
// and compared with the tree the table gives as the shell reads it.

namespace {

const QString kShell = QStringLiteral("sqlite3");
// The program looks every 300 ms whether another connection committed; the
// wait leaves room for a loaded machine.
constexpr int kFollowMs = 20000;

QList<CustomerRow> FewCustomers()
{
    return {
        {1, "Zeta", "Paris", "France"},   {2, "Alpha", "Paris", "France"}, {3, "Beta", "PARIS", "France"},
        {4, "Gamma", "Lyon", "France"},   {5, "Delta", "Paris", "USA"},    {6, "Epsilon", "Lyon", "France"},
        {7, "Omega", "Oslo", "Norway"},
    };
}

// Every country with every city (13 and 5 share no factor), a few
// companies in each.
QList<CustomerRow> ManyCustomers()
{
    QList<CustomerRow> rows;
    for (int i = 1; i <= 600; ++i)
        rows << CustomerRow{i, QStringLiteral("Company %1").arg(i, 3, 10, QLatin1Char('0')),
                            QStringLiteral("City %1").arg(i % 13), QStringLiteral("Land %1").arg(i % 5)};
    return rows;
}

struct ShellResult {
    bool ok = false;
    QByteArray output;
    QString error;
};

// The sqlite3 shell on the file, with script on its standard input. It waits
// for a lock the program may hold for a moment rather than fail.
ShellResult RunShell(const QString& database, const QStringList& options, const QByteArray& script)
{
    QProcess shell;
    shell.start(kShell, QStringList{QStringLiteral("-batch"), QStringLiteral("-bail"), QStringLiteral("-cmd"),
                                    QStringLiteral(".timeout 10000")}
                            + options + QStringList{database});
    ShellResult result;
    if (!shell.waitForStarted(10000)) {
        result.error = shell.errorString();
        return result;
    }
    shell.write(script);
    shell.closeWriteChannel();
    if (!shell.waitForFinished(60000)) {
        shell.kill();
        shell.waitForFinished();
        result.error = QStringLiteral("the shell did not finish");
        return result;
    }
    result.output = shell.readAllStandardOutput();
    result.error = QString::fromLocal8Bit(shell.readAllStandardError());
    result.ok = shell.exitStatus() == QProcess::NormalExit && shell.exitCode() == 0 && result.error.isEmpty();
    return result;
}

// The customers as the shell reads them, ordered by CustNo.
QList<CustomerRow> ShellRows(const QString& database)
{
    const ShellResult read = RunShell(database, {QStringLiteral("-json")},
                                      "SELECT CustNo, Company, City, Country FROM CUSTOMER ORDER BY CustNo;\n");
    EXPECT_TRUE(read.ok) << read.error.toStdString();
    QList<CustomerRow> rows;
    // An empty result prints nothing at all.
    for (const QJsonValue value : QJsonDocument::fromJson(read.output).array()) {
        const QJsonObject row = value.toObject();
        auto text = [&](const char* column) {
            const QJsonValue field = row.value(QLatin1String(column));
            return field.isNull() ? QString() : field.toString();
        };
        rows << CustomerRow{row.value(QLatin1String("CustNo")).toInteger(), text("Company"), text("City"), text("Country")};
    }
    return rows;
}

class FollowingOnARealDisplay : public ProgramOnADisplay {
protected:
    void SetUp() override
    {
        ProgramOnADisplay::SetUp();
        if (IsSkipped())
            return;
        if (QStandardPaths::findExecutable(kShell).isEmpty())
            GTEST_SKIP() << "the sqlite3 shell is not installed (scripts/install-deps installs it)";
        // The program runs in the C locale (below); the expected trees are
        // sorted in the order it gives.
        CaptionOrder::SetLocale(QLocale::c());
    }

    void TearDown() override
    {
        // The program goes before its database does.
        if (program) {
            EXPECT_TRUE(program->Terminate()) << "the program ended early: " << program->Output();
        }
        program.reset();
    }

    // Given a table with a change log holding rows, when the program opens
    // it: its window, once the X server shows it.
    void Start(const QList<CustomerRow>& rows)
    {
        DatabaseFixtureOptions options;
        options.ddl = DatabaseFixture::SqliteDemoSchemaWithChangeLog();
        db = std::make_unique<DatabaseFixture>(rows, options);
        sandbox.Set(QString::fromLatin1(Engine::kAliasesVariable), db->AliasesPath());
        sandbox.Set(QStringLiteral("CUSTOMER_TREE_TREE_LOG"), TreeLogPath());
        sandbox.Set(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        StartProgram();
    }

    // The other user commits statements, all in one transaction.
    void Commit(const QString& statements)
    {
        const ShellResult run = RunShell(db->DatabasePath(), {}, ("BEGIN;\n" + statements + ";\nCOMMIT;\n").toUtf8());
        ASSERT_TRUE(run.ok) << run.error.toStdString();
    }

    // The tree the table gives as the shell reads it now.
    QString ShellTree() const { return TreeOfRows(ShellRows(db->DatabasePath())); }

    QString TreeLogPath() const { return QDir(sandbox.Folder()).filePath(QStringLiteral("tree.txt")); }
    // The program's whole tree as it last wrote it; empty before the first time.
    QString ProgramTree() const
    {
        QFile file(TreeLogPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QString line = QString::fromUtf8(file.readAll());
        if (line.endsWith(u'\n'))
            line.chop(1);
        return line;
    }

    // Waits until the program's tree is expected; says what it was otherwise.
    ::testing::AssertionResult ProgramShows(const QString& expected, int timeoutMs = kFollowMs)
    {
        if (Eventually([&] { return ProgramTree() == expected; }, timeoutMs))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the program's tree\n  " << ProgramTree().toStdString()
                                             << "\nis not the table's\n  " << expected.toStdString()
                                             << "\nthe program said: " << program->Output();
    }

    std::unique_ptr<DatabaseFixture> db;
};

struct ShellCommit {
    const char* name;
    QList<CustomerRow> (*table)();
    const char* statements;  // committed at once by the shell
    const char* tree;        // the tree afterwards; nullptr: too large to write out

    friend void PrintTo(const ShellCommit& commit, std::ostream* os) { *os << commit.name; }
};

class ShellCommitTest : public FollowingOnARealDisplay, public ::testing::WithParamInterface<ShellCommit> {};

// What Company's box shows: its inside, without the frame (which may change
// colour with the focus).
QImage CompanyText(const QImage& window)
{
    return window.copy(kCompanyEdit.adjusted(3, 3, -3, -3));
}

// How many pixels of two pictures of one place differ.
int DifferentPixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return a.width() * a.height() + b.width() * b.height();
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            count += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
    return count;
}

} // namespace

TEST_P(ShellCommitTest, shouldShowTheTreeOfTheTableAsTheShellLeftIt)
{
    // Given the program showing the table's tree
    ASSERT_NO_FATAL_FAILURE(Start(GetParam().table()));
    const QString before = ShellTree();
    ASSERT_TRUE(ProgramShows(before));

    // When the sqlite3 shell commits
    ASSERT_NO_FATAL_FAILURE(Commit(QString::fromUtf8(GetParam().statements)));

    // Then the program's whole tree becomes the tree of the table as the shell reads it
    const QString after = ShellTree();
    ASSERT_NE(after, before) << "the commit changed nothing the tree shows";
    if (GetParam().tree) {
        EXPECT_EQ(after, QString::fromUtf8(GetParam().tree));
    }
    EXPECT_TRUE(ProgramShows(after));
    EXPECT_TRUE(sandbox.Boxes().isEmpty()) << sandbox.Boxes().front().text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Commits, ShellCommitTest,
    ::testing::Values(
        ShellCommit{"InsertIntoACity", FewCustomers,
                    "INSERT INTO CUSTOMER (CustNo, Company, City, Country) VALUES (9, 'Eta', 'Lyon', 'France')",
                    "France{Lyon{Epsilon,Eta,Gamma},Paris{Alpha,Zeta},PARIS{Beta}},Norway{Oslo{Omega}},USA{Paris{Delta}}"},
        ShellCommit{"InsertWithNewCountryAndCity", FewCustomers,
                    "INSERT INTO CUSTOMER (CustNo, Company, City, Country) VALUES (9, 'Kappa', 'Milan', 'Italy')",
                    "France{Lyon{Epsilon,Gamma},Paris{Alpha,Zeta},PARIS{Beta}},Italy{Milan{Kappa}},Norway{Oslo{Omega}},"
                    "USA{Paris{Delta}}"},
        ShellCommit{"MoveToAnotherCity", FewCustomers, "UPDATE CUSTOMER SET City = 'Lyon' WHERE CustNo = 2",
                    "France{Lyon{Alpha,Epsilon,Gamma},Paris{Zeta},PARIS{Beta}},Norway{Oslo{Omega}},USA{Paris{Delta}}"},
        ShellCommit{"Rename", FewCustomers, "UPDATE CUSTOMER SET Company = 'Aleph' WHERE CustNo = 1",
                    "France{Lyon{Epsilon,Gamma},Paris{Aleph,Alpha},PARIS{Beta}},Norway{Oslo{Omega}},USA{Paris{Delta}}"},
        ShellCommit{"Delete", FewCustomers, "DELETE FROM CUSTOMER WHERE CustNo = 2",
                    "France{Lyon{Epsilon,Gamma},Paris{Zeta},PARIS{Beta}},Norway{Oslo{Omega}},USA{Paris{Delta}}"},
        ShellCommit{"DeleteLastCompanyOfCity", FewCustomers, "DELETE FROM CUSTOMER WHERE CustNo = 3",
                    "France{Lyon{Epsilon,Gamma},Paris{Alpha,Zeta}},Norway{Oslo{Omega}},USA{Paris{Delta}}"},
        ShellCommit{"DeleteLastCompanyOfCountry", FewCustomers, "DELETE FROM CUSTOMER WHERE CustNo = 7",
                    "France{Lyon{Epsilon,Gamma},Paris{Alpha,Zeta},PARIS{Beta}},USA{Paris{Delta}}"},
        // Half the customers move to new cities, a quarter to a new country too.
        ShellCommit{"BurstOfOneUpdate", ManyCustomers,
                    "UPDATE CUSTOMER SET City = City || ' North', "
                    "Country = CASE WHEN CustNo % 4 = 0 THEN 'North ' || Country ELSE Country END WHERE CustNo % 2 = 0",
                    nullptr},
        // Hundreds of new customers and hundreds gone: a country emptied, and
        // a city of another.
        ShellCommit{"BurstOfInsertsAndDeletes", ManyCustomers,
                    "WITH RECURSIVE n(i) AS (SELECT 1001 UNION ALL SELECT i + 1 FROM n WHERE i < 1300) "
                    "INSERT INTO CUSTOMER (CustNo, Company, City, Country) "
                    "SELECT i, 'New ' || i, 'City ' || (i % 7), 'Land ' || (i % 3) FROM n;"
                    "DELETE FROM CUSTOMER WHERE CustNo <= 600 AND (CustNo % 5 = 4 OR CustNo % 13 = 4)",
                    nullptr}),
    [](const ::testing::TestParamInfo<ShellCommit>& info) { return std::string(info.param.name); });

TEST_F(FollowingOnARealDisplay, shouldKeepTheUsersTypingAndRefusePostWhenTheShellChangesTheEditedRecord)
{
    // Given the program on its first company, Epsilon of Lyon, France
    ASSERT_NO_FATAL_FAILURE(Start(FewCustomers()));
    ASSERT_TRUE(ProgramShows(ShellTree()));
    const QImage opened = CompanyText(PaintedWindow(QStringLiteral("Following-opened")));
    constexpr int kEpsilon = 6;

    // When the user clicks Edit, selects all of Company and types a new name
    ASSERT_TRUE(display->Click(OnScreen(NavigatorButton(kEdit).center())));
    ASSERT_TRUE(display->Click(OnScreen(kCompanyEdit.center())));
    ASSERT_TRUE(display->Key(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(display->Type(QStringLiteral("Typed by the user")));
    // (the blinking caret is the one difference two pictures of still text may show)
    const int caret = 2 * opened.height();
    QImage typed;
    const bool typedShown = Eventually([&] {
        const QImage first = CompanyText(WindowNow(QStringLiteral("Following-typed")));
        const QImage second = CompanyText(WindowNow(QStringLiteral("Following-typed")));
        typed = second;
        return DifferentPixels(first, second) <= caret
            && BoundsOf(second, second.rect(), Dark).width() > BoundsOf(opened, opened.rect(), Dark).width() + 20;
    });
    ASSERT_TRUE(typedShown) << "the typed name never showed; the program said: " << program->Output();

    // and the sqlite3 shell renames and moves that record meanwhile
    ASSERT_NO_FATAL_FAILURE(Commit(QStringLiteral("UPDATE CUSTOMER SET Company = 'Iota', City = 'Nice' WHERE CustNo = %1")
                                       .arg(kEpsilon)));

    // Then the tree shows the shell's version of the record, and Company still the typing
    const QString shells = ShellTree();
    ASSERT_EQ(shells, "France{Lyon{Gamma},Nice{Iota},Paris{Alpha,Zeta},PARIS{Beta}},Norway{Oslo{Omega}},USA{Paris{Delta}}");
    ASSERT_TRUE(ProgramShows(shells));
    const QImage afterChange = CompanyText(WindowNow(QStringLiteral("Following-changed")));
    EXPECT_LE(DifferentPixels(afterChange, typed), caret)
        << "Company no longer shows what the user typed (see e2e-artifacts/Following-changed.png)";

    // When the user clicks Post, it is refused as a conflict
    ASSERT_TRUE(display->Click(OnScreen(NavigatorButton(kPost).center())));
    ASSERT_TRUE(Eventually([&] { return !sandbox.Boxes().isEmpty(); })) << "no box; " << program->Output();
    const QList<MessageBoxRecord> boxes = sandbox.Boxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes.front().text.contains(QStringLiteral("changed or deleted by another user")))
        << boxes.front().text.toStdString();

    // and the table keeps the shell's version, the window the user's typing
    const QList<CustomerRow> rows = ShellRows(db->DatabasePath());
    ASSERT_EQ(rows.size(), FewCustomers().size());
    EXPECT_EQ(rows[kEpsilon - 1], (CustomerRow{kEpsilon, "Iota", "Nice", "France"}));
    const QImage afterRefusal = CompanyText(WindowNow(QStringLiteral("Following-refused")));
    EXPECT_LE(DifferentPixels(afterRefusal, typed), caret)
        << "Company no longer shows what the user typed (see e2e-artifacts/Following-refused.png)";
    EXPECT_TRUE(ProgramShows(shells));
}
