#include "app/CustomerHistory.h"
#include "app/HistoryDialog.h"
#include "app/Unit1.h"
#include "platform/data/ChangeLog.h"
#include "platform/data/TTable.h"
#include "support/Backends.h"
#include "support/DatabaseFixture.h"
#include "support/FormTestBase.h"

#include <QHeaderView>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

namespace {

const QList<CustomerRow> kCustomers = {
    {1, "Zeta", "Paris", "France"}, {2, "Alpha", "Paris", "France"}, {3, "Beta", "Lyon", "France"},
    {5, "Omega", "Oslo", "Norway"},
};

// The window on customers with a change log, every column filled; another
// user changed customer 2's phone before the window opened.
class Unit1HistoryTest : public ::testing::TestWithParam<BackendAndMode>, protected FormTestBase {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_SERVER(GetParam());
        CollectErrors();
        DatabaseFixtureOptions options;
        options.backend = GetParam();
        options.tree = GetParam().TreeSetting();
        db = std::make_unique<DatabaseFixture>(kCustomers, options);
        db->Execute("UPDATE CUSTOMER SET Street = 'Street ' || CAST(CustNo AS VARCHAR(5)), Phone = '555'");
        ChangeLog::Install(db->Alias(), QStringLiteral("CUSTOMER.DB"));
        db->Execute("UPDATE CUSTOMER SET Phone = 'theirs' WHERE CustNo = 2");
        form = std::make_unique<TForm1>();
        ShowForm();
        form->TreeView1->setFocus();
    }

    // Ctrl+H on the node, as the user presses it.
    HistoryDialog* OpenHistory(TTreeNode* node)
    {
        form->activateWindow();
        QApplication::processEvents();
        form->TreeView1->SetSelected(node);
        form->TreeView1->setFocus();
        QTest::keyClick(form->TreeView1, Qt::Key_H, Qt::ControlModifier);
        HistoryDialog* dialog = form->History()->Dialog();
        if (dialog) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
            // As the window manager would: the new window is the active one.
            dialog->activateWindow();
            QApplication::processEvents();
        }
        return dialog;
    }
    static QString Cell(const HistoryDialog& dialog, int row, const QString& header)
    {
        const QAbstractItemModel* model = dialog.Table()->model();
        for (int column = 0; column < model->columnCount(); ++column) {
            if (model->headerData(column, Qt::Horizontal).toString().compare(header, Qt::CaseInsensitive) == 0)
                return model->index(row, column).data().toString();
        }
        ADD_FAILURE() << "no column " << header.toStdString();
        return {};
    }
    QString OwnName() const
    {
        if (GetParam() == DatabaseBackend::Postgres)
            return db->Scalar("SELECT CAST(session_user AS text)").toString();
        const passwd* entry = getpwuid(geteuid());
        return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
    }
    QString Column(qint64 key, const char* column) const
    {
        return db->Scalar(QStringLiteral("SELECT %1 FROM CUSTOMER WHERE CustNo = ?").arg(column), {key}).toString();
    }
};

// The versions newest first, each row named and read by its headers; a
// version restored is posted as the user would post it, and the tree follows.
TEST_P(Unit1HistoryTest, shouldListACompanysVersionsAndRestoreOneAsAPost)
{
    form->TreeView1->SetSelected(LeafOfRecord(*form, qlonglong(2)));
    form->Table1->Edit();
    form->Table1->FieldByName("Company")->SetAsString("Aleph");
    form->Table1->FieldByName("City")->SetAsString("Lyon");
    form->Table1->Post();

    HistoryDialog* dialog = OpenHistory(LeafOfRecord(*form, qlonglong(2)));
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    ASSERT_EQ(dialog->Table()->model()->rowCount(), 2);
    EXPECT_EQ(dialog->Table()->model()->headerData(0, Qt::Vertical).toString(), "Version 2");
    EXPECT_FALSE(dialog->Table()->accessibleName().isEmpty());
    EXPECT_FALSE(dialog->Table()->verticalHeader()->isHidden());
    EXPECT_EQ(QApplication::focusWidget(), dialog->Table()) << QApplication::focusWidget()->metaObject()->className() << " active " << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className() : "none");
    EXPECT_EQ(Cell(*dialog, 0, "Who"), OwnName());
    EXPECT_EQ(Cell(*dialog, 0, "Company"), "Aleph");
    EXPECT_EQ(Cell(*dialog, 0, "City"), "Lyon");
    EXPECT_EQ(Cell(*dialog, 0, "Kind"), "changed");
    EXPECT_EQ(Cell(*dialog, 1, "Company"), "Alpha");
    EXPECT_EQ(Cell(*dialog, 1, "What else changed").toLower(), "phone: 555 → theirs");

    dialog->Table()->setCurrentIndex(dialog->Table()->model()->index(1, 0));
    // By keyboard alone: Tab from the table to Restore, Space to press it.
    QTest::keyClick(dialog->Table(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), dialog->RestoreButton());
    QTest::keyClick(dialog->RestoreButton(), Qt::Key_Space);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_FALSE(form->History()->Dialog() && form->History()->Dialog()->isVisible());
    EXPECT_EQ(Column(2, "Company"), "Alpha");
    EXPECT_EQ(Column(2, "City"), "Paris");
    EXPECT_EQ(Column(2, "Phone"), "theirs");
    EXPECT_EQ(Tree(), "France{Lyon{Beta},Paris{Alpha,Zeta}},Norway{Oslo{Omega}}");
    EXPECT_EQ(Selected(), "France/Paris/Alpha");
    EXPECT_EQ(form->Table1->State(), TDataSetState::dsBrowse);
}

// Restore is a post like any other: a record another user changed since the
// window read it is not overwritten, and the dialog stays for another try.
TEST_P(Unit1HistoryTest, shouldRefuseARestoreOverAnotherUsersChange)
{
    HistoryDialog* dialog = OpenHistory(LeafOfRecord(*form, qlonglong(2)));
    ASSERT_TRUE(dialog);
    ASSERT_EQ(dialog->Table()->model()->rowCount(), 1);
    db->Execute("UPDATE CUSTOMER SET Phone = 'later' WHERE CustNo = 2");
    db->Execute("UPDATE CUSTOMER SET Street = 'elsewhere' WHERE CustNo = 2");

    dialog->RestoreButton()->click();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains("another user")) << errors[0].toStdString();
    errors.clear();
    EXPECT_EQ(Column(2, "Phone"), "later");
    EXPECT_EQ(Column(2, "Street"), "elsewhere");
    EXPECT_TRUE(form->History()->Dialog() && form->History()->Dialog()->isVisible());
    EXPECT_EQ(form->Table1->State(), TDataSetState::dsBrowse);
}

// On a country or a city: the companies deleted from it; one restored comes
// back with every column it had, under its key, and is shown in the tree.
TEST_P(Unit1HistoryTest, shouldRestoreACompanyDeletedFromACountryOrACity)
{
    for (qlonglong key : {qlonglong(1), qlonglong(5)}) {
        form->TreeView1->SetSelected(LeafOfRecord(*form, key));
        form->Table1->Delete();
    }
    db->Execute("DELETE FROM CUSTOMER WHERE CustNo = 3");
    ASSERT_TRUE(QTest::qWaitFor([&] {
        form->Table1->CheckForChanges();
        return Tree() == "France{Paris{Alpha}}";
    }, 10000)) << Tree().toStdString();

    HistoryDialog* dialog = OpenHistory(Node({"France", "Paris"}));
    ASSERT_TRUE(dialog);
    ASSERT_EQ(dialog->Table()->model()->rowCount(), 1);
    EXPECT_EQ(Cell(*dialog, 0, "Company"), "Zeta");
    EXPECT_EQ(dialog->Table()->model()->headerData(0, Qt::Vertical).toString(), "1 Zeta");
    dialog->reject();
    QCoreApplication::processEvents();

    dialog = OpenHistory(Node({"France"}));
    ASSERT_TRUE(dialog);
    ASSERT_EQ(dialog->Table()->model()->rowCount(), 2);
    EXPECT_EQ(Cell(*dialog, 0, "Company"), "Beta") << "newest first";
    EXPECT_EQ(Cell(*dialog, 1, "Company"), "Zeta");
    EXPECT_EQ(Cell(*dialog, 1, "Kind"), "deleted");
    EXPECT_EQ(Cell(*dialog, 1, "What else changed").toLower(), "phone: 555; street: street 1");
    dialog->Table()->setCurrentIndex(dialog->Table()->model()->index(1, 0));
    dialog->RestoreButton()->click();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_EQ(Column(1, "Company"), "Zeta");
    EXPECT_EQ(Column(1, "Street"), "Street 1");
    EXPECT_EQ(Column(1, "Phone"), "555");
    EXPECT_EQ(Tree(), "France{Paris{Alpha,Zeta}}");
    EXPECT_EQ(Selected(), "France/Paris/Zeta");

    QCoreApplication::processEvents();
    dialog = OpenHistory(Node({"France"}));
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->Table()->model()->rowCount(), 1) << "a company back is no longer deleted";
}

INSTANTIATE_TEST_SUITE_P(Backends, Unit1HistoryTest, AllBackendsAndModes(), BackendAndModeName);

} // namespace
