#include "app/Unit1.h"
#include "platform/data/TTable.h"
#include "support/DatabaseFixture.h"
#include "support/FormTestBase.h"
#include "support/TreeString.h"

#include <QFile>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

// A reading of the tree that the window starts by itself (another user's
// change, reported as a change of the whole table) and that fails: no box
// comes up, the notice says so, and it is tried again until it reads.
namespace {

TEST(BackgroundReloadTest, shouldTryAFailedReadingAgainAndRaiseNoBox)
{
    struct Base : FormTestBase {
        using FormTestBase::CollectErrors;
        using FormTestBase::OpenForm;
        using FormTestBase::ShowForm;
        using FormTestBase::Tree;
        using FormTestBase::db;
        using FormTestBase::errors;
        using FormTestBase::form;
    } window;
    window.CollectErrors();
    // No change log: another user's commit reads the whole tree again, on a
    // connection of its own.
    window.OpenForm({{1, "Alpha", "Paris", "France"}});
    window.form->Table1->SetFollowIntervals({.pollMs = 20, .wholeTableMs = 200});
    ASSERT_NO_FATAL_FAILURE(window.ShowForm());

    // Another user adds a customer, and the file goes away for a while
    // before the window looks (its own connection keeps the file open).
    const QString path = window.db->DatabasePath();
    const QString away = path + QStringLiteral(".away");
    window.db->Execute("INSERT INTO CUSTOMER (CustNo, Company, City, Country) VALUES (2, 'Beta', 'Oslo', 'Norway')");
    ASSERT_TRUE(QFile::rename(path, away));
    QLabel* notice = window.form->findChild<QLabel*>(QStringLiteral("ChangeNotice"));
    ASSERT_NE(notice, nullptr);
    const bool told = QTest::qWaitFor([&] { return notice->isVisible() && notice->text().contains(QStringLiteral("trying again")); },
                                      30000);
    ASSERT_TRUE(QFile::rename(away, path));

    EXPECT_TRUE(told) << notice->text().toStdString();
    // Tried again, it reads the table.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.Tree() == QStringLiteral("France{Paris{Alpha}},Norway{Oslo{Beta}}"); }, 30000))
        << window.Tree().toStdString();
    EXPECT_TRUE(window.errors.isEmpty()) << window.errors.join(u'\n').toStdString();
    window.form.reset();
}

} // namespace
