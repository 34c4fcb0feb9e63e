#include "platform/data/EDatabaseError.h"
#include "platform/data/TTable.h"
#include "platform/gui/BusyWait.h"
#include "support/DatabaseFixture.h"
#include "support/ErrorOf.h"

#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

// The window while a database file's own trigger keeps a post running: it
// goes on repainting and running its timers under a busy cursor, refuses
// another statement on the same connection and a request to close, and gets
// the refusal once the bound has passed.

namespace {

using ::testing::HasSubstr;

TEST(BusyWaitTest, shouldKeepTheWindowAliveUnderABusyCursorWhileAFileRunsLong)
{
    // Past the time a busy cursor shows, so that the window's whole part is seen.
    const int bound = StatementWait::SetBoundMs(StatementWait::kBusyMs + 300);
    const std::shared_ptr<StatementWaitHook> previous = StatementWait::Install(std::make_shared<BusyWait>());
    DatabaseFixture db({{1, "Alpha", "Paris", "France"}});
    db.Execute(QStringLiteral("CREATE TRIGGER forever AFTER UPDATE ON CUSTOMER BEGIN SELECT count(*) FROM "
                              "(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT i FROM n); END"));
    TTable table;
    table.SetDatabaseName(db.Alias());
    table.SetTableName(QStringLiteral("CUSTOMER.DB"));
    table.SetActive(true);
    table.Edit();
    table.FieldByName(QStringLiteral("City"))->SetAsString(QStringLiteral("Nice"));
    QWidget window;
    window.show();

    int ticks = 0;
    bool busyCursor = false;
    bool closed = false;
    QString meanwhile;
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        const QCursor* cursor = QGuiApplication::overrideCursor();
        busyCursor = busyCursor || (cursor && cursor->shape() == Qt::BusyCursor);
        if (meanwhile.isEmpty())
            meanwhile = ErrorOf([&] { table.RecordCount(); });
        closed = closed || window.close();
    });
    timer.start();
    const QString error = ErrorOf([&] { table.Post(); });
    timer.stop();
    StatementWait::Install(previous);
    StatementWait::SetBoundMs(bound);

    EXPECT_THAT(error.toStdString(), HasSubstr("kept the program busy for 0.8 seconds"));
    EXPECT_GT(ticks, 0);
    EXPECT_TRUE(busyCursor);
    EXPECT_THAT(meanwhile.toStdString(), HasSubstr("still busy with the previous request; try again in a moment"));
    EXPECT_FALSE(closed);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(table.State(), TDataSetState::dsEdit);
    EXPECT_EQ(table.FieldByName(QStringLiteral("City"))->AsString(), QStringLiteral("Nice"));
    // Once it is over, the connection takes statements again.
    EXPECT_EQ(table.RecordCount(), 1);
}

} // namespace
