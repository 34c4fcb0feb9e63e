#include "ProgramOnDisplay.h"

#include <QFileInfo>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <gtest/gtest.h>

// The real program on the demo database under a real X server: the window
// it opens, read back from the server and from a screenshot of the screen.

namespace {

// Every customer of the database file, each as the texts of its columns,
// ordered by CustNo, read through a connection of the test's own; and which
// column is Company.
struct Customers {
    QList<QStringList> rows;
    int companyColumn = -1;
};

Customers ReadCustomers(const QString& path)
{
    const QString name = QStringLiteral("e2e-check");
    Customers customers;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        if (db.open()) {
            QSqlQuery query(QStringLiteral("SELECT * FROM CUSTOMER ORDER BY CustNo"), db);
            customers.companyColumn = query.record().indexOf(QStringLiteral("Company"));
            while (query.next()) {
                QStringList row;
                for (int column = 0; column < query.record().count(); ++column)
                    row << query.value(column).toString();
                customers.rows << row;
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    return customers;
}

// The real program on the demo database, on a display of the test's own.
class MainWindowOnARealDisplay : public ProgramOnADisplay {
protected:
    // Given the demo database where the alias DBDEMOS finds it by default,
    // when the program starts: its window, once the X server shows it.
    void StartOnDemoDatabase()
    {
        ASSERT_TRUE(sandbox.IsValid());
        const ProgramSandbox::Result written = sandbox.Run(QStringLiteral(DEMO_DB_EXE));
        ASSERT_EQ(written.exitCode, 0) << written.output.toStdString();
        ASSERT_TRUE(QFileInfo::exists(sandbox.DefaultDatabasePath())) << written.output.toStdString();
        StartProgram();
    }
};

} // namespace

TEST_F(MainWindowOnARealDisplay, shouldOpenAt231x135WithTheFirstCompanySelectedAndShowNoBox)
{
    ASSERT_NO_FATAL_FAILURE(StartOnDemoDatabase());

    // Then its one top-level window shows at the stored place and size
    EXPECT_EQ(window.geometry, kFormBounds);
    EXPECT_TRUE(display->IsTopLevel(window.id));

    // and, once painted, the tree highlights a company (the third row:
    // country, city, company) and the editor shows its record
    const QImage form = PaintedWindow(QStringLiteral("Form1"));
    ASSERT_EQ(form.size(), kFormBounds.size());

    QSet<QRgb> colours;
    for (int y = 0; y < form.height(); y += 3)
        for (int x = 0; x < form.width(); x += 3)
            colours << form.pixel(x, y);
    EXPECT_GT(colours.size(), 8) << "the window is (nearly) one colour";

    const QRect band = BoundsOf(form, kTreeView, Highlight);
    ASSERT_TRUE(band.isValid()) << "no selection highlight in the tree";
    EXPECT_GE(band.width(), kTreeView.width() / 2) << "the highlight is no row";
    EXPECT_GE(band.top() - kTreeView.top(), band.height() * 3 / 2) << "the selected row is not the third";
    EXPECT_GT(CountPixels(form, kCustNoText, Dark), 10) << "DBEdit1 shows no CustNo";

    // Insert, Delete and Edit are enabled (coloured icons), Post and Cancel not.
    for (int button = 0; button < 5; ++button) {
        const bool enabled = CountPixels(form, NavigatorButton(button), Saturated) > 5;
        EXPECT_EQ(enabled, button < 3) << "navigator button " << button;
    }

    // Finally it is still running (nothing crashed while it was looked at) and
    // never showed a message box.
    EXPECT_TRUE(program->Terminate()) << program->Output();
    EXPECT_TRUE(sandbox.Boxes().isEmpty()) << sandbox.Boxes().front().text.toStdString();
}

// A user's session with the real mouse and keyboard: edit the selected
// company's name, post it, then press Delete: the question is answered as
// Escape would answer it (the box log gives every box its escape button).
TEST_F(MainWindowOnARealDisplay, shouldSaveANameTypedIntoTheWindowAndDeleteNothingUnconfirmed)
{
    ASSERT_NO_FATAL_FAILURE(StartOnDemoDatabase());
    const QString database = sandbox.DefaultDatabasePath();
    ASSERT_EQ(PaintedWindow(QStringLiteral("Form1-before-edit")).size(), kFormBounds.size());
    const Customers before = ReadCustomers(database);
    ASSERT_FALSE(before.rows.isEmpty());
    ASSERT_GE(before.companyColumn, 0);

    // When the user clicks Edit, selects all of Company, types a new name and clicks Post
    ASSERT_TRUE(display->Click(OnScreen(NavigatorButton(kEdit).center())));
    ASSERT_TRUE(display->Click(OnScreen(kCompanyEdit.center())));
    ASSERT_TRUE(display->Key(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(display->Type(QStringLiteral("Zeta Works")));
    ASSERT_TRUE(display->Click(OnScreen(NavigatorButton(kPost).center())));

    // Then one customer, and only its Company, has changed in the database
    QList<QStringList> after;
    const bool changed = Eventually([&] {
        after = ReadCustomers(database).rows;
        return after != before.rows;
    });
    PaintedWindow(QStringLiteral("Form1-after-post"));
    ASSERT_TRUE(changed) << "nothing was written; the program said: " << program->Output();
    ASSERT_EQ(after.size(), before.rows.size());
    QList<int> changedRows;
    for (qsizetype row = 0; row < after.size(); ++row) {
        if (after[row] != before.rows[row])
            changedRows << int(row);
    }
    ASSERT_EQ(changedRows.size(), 1);
    QStringList expected = before.rows[changedRows.front()];
    expected[before.companyColumn] = QStringLiteral("Zeta Works");
    EXPECT_EQ(after[changedRows.front()], expected);

    // When the user clicks Delete, the program asks first; Escape keeps the record
    ASSERT_TRUE(display->Click(OnScreen(NavigatorButton(kDelete).center())));
    ASSERT_TRUE(Eventually([&] { return !sandbox.Boxes().isEmpty(); })) << "no box asked; " << program->Output();
    const QList<MessageBoxRecord> boxes = sandbox.Boxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes.front().title, QStringLiteral("Confirm"));
    EXPECT_EQ(boxes.front().text, QStringLiteral("Delete record?"));
    EXPECT_EQ(boxes.front().answer, QMessageBox::Cancel);
    EXPECT_EQ(ReadCustomers(database).rows, after);

    EXPECT_TRUE(program->Terminate()) << program->Output();
}
