#include "app/CustomerUndo.h"
#include "app/Unit1.h"
#include "platform/data/TTable.h"
#include "support/Backends.h"
#include "support/DatabaseFixture.h"
#include "support/FormTestBase.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

namespace {

const QList<CustomerRow> kCustomers = {
    {1, "Zeta", "Paris", "France"}, {2, "Alpha", "Paris", "France"}, {3, "Beta", "Lyon", "France"},
    {4, "Delta", "Paris", "USA"},   {5, "Omega", "Oslo", "Norway"},
};
const char* const kTree = "France{Lyon{Beta},Paris{Alpha,Zeta}},Norway{Oslo{Omega}},USA{Paris{Delta}}";

// One change made through the window, as the user makes it.
struct WindowChange {
    const char* name;
    std::function<void(TForm1&)> make;
    const char* tree;  // the tree once it is made
    const char* undone;  // the notice after undoing it
    const char* redone;  // and after redoing it
};

void Write(TForm1& form, const char* field, const QString& value)
{
    form.Table1->FieldByName(QString::fromLatin1(field))->SetAsString(value);
}

// The window on the customers, every column filled, each backend.
class Unit1UndoTest : public ::testing::TestWithParam<BackendAndMode>, protected FormTestBase {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_SERVER(GetParam());
        CollectErrors();
        CloseForm();
        DatabaseFixtureOptions options;
        options.backend = GetParam();
        options.tree = GetParam().TreeSetting();
        db = std::make_unique<DatabaseFixture>(kCustomers, options);
        // The columns the editor does not show must come back too.
        db->Execute("UPDATE CUSTOMER SET Street = 'Street ' || CAST(CustNo AS VARCHAR(5)), "
                    "PostalCode = '0' || CAST(CustNo AS VARCHAR(5)), Phone = '555-' || CAST(CustNo AS VARCHAR(5))");
        form = std::make_unique<TForm1>();
        ShowForm();
        form->TreeView1->setFocus();
    }

    // Every column of every customer, in key order.
    QStringList Table() const
    {
        QStringList rows;
        for (const CustomerRow& row : db->Rows()) {
            QStringList columns{QString::number(row.custNo), row.company, row.city, row.country};
            for (const char* column : {"Street", "PostalCode", "Phone"}) {
                columns << db->Scalar(QStringLiteral("SELECT %1 FROM CUSTOMER WHERE CustNo = ?").arg(column),
                                      {row.custNo})
                               .toString();
            }
            rows << columns.join(u'|');
        }
        return rows;
    }

    void Key(QWidget* target, const QKeySequence& key)
    {
        const QKeyCombination combination = key[0];
        QTest::keyClick(target, combination.key(), combination.keyboardModifiers());
    }
    void Undo(QWidget* target = nullptr) { Key(target ? target : form->TreeView1, QKeySequence(Qt::CTRL | Qt::Key_Z)); }
    void Redo(QWidget* target = nullptr, QKeySequence key = QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z))
    {
        Key(target ? target : form->TreeView1, key);
    }
    QString Notice() const { return form->ChangeNotice()->isVisible() ? form->ChangeNotice()->text() : QString(); }
};

const WindowChange kChanges[] = {
    {"EditMovingTheRecord",
     [](TForm1& form) {
         form.TreeView1->SetSelected(LeafOfRecord(form, qlonglong(2)));
         form.Table1->Edit();
         Write(form, "Company", "Aleph");
         Write(form, "City", "Lyon");
         form.Table1->Post();
     },
     "France{Lyon{Aleph,Beta},Paris{Zeta}},Norway{Oslo{Omega}},USA{Paris{Delta}}", "Undone: edit of 2 Alpha", "Redone: edit of 2 Aleph"},
    {"EditOfTheKey",
     [](TForm1& form) {
         form.TreeView1->SetSelected(LeafOfRecord(form, qlonglong(5)));
         form.Table1->Edit();
         Write(form, "CustNo", "50");
         form.Table1->Post();
     },
     kTree, "Undone: edit of 5 Omega", "Redone: edit of 50 Omega"},
    {"Insert",
     [](TForm1& form) {
         form.Table1->Insert();
         Write(form, "CustNo", "9");
         Write(form, "Company", "Kappa");
         Write(form, "City", "Bergen");
         Write(form, "Country", "Denmark");
         form.Table1->Post();
     },
     "Denmark{Bergen{Kappa}},France{Lyon{Beta},Paris{Alpha,Zeta}},Norway{Oslo{Omega}},USA{Paris{Delta}}",
     "Undone: insert of 9 Kappa", "Redone: insert of 9 Kappa"},
    {"DeleteOfTheLastCompanyOfACountry",
     [](TForm1& form) {
         form.TreeView1->SetSelected(LeafOfRecord(form, qlonglong(5)));
         form.Table1->Delete();
     },
     "France{Lyon{Beta},Paris{Alpha,Zeta}},USA{Paris{Delta}}", "Undone: delete of 5 Omega", "Redone: delete of 5 Omega"},
};

} // namespace

// Each change undone puts every column of the table back as it was and the
// tree with it; redone, it is made again; the keys work from the tree and
// from the navigator alike.
TEST_P(Unit1UndoTest, shouldUndoAndRedoEachKindOfChangeWithEveryColumn)
{
    const QStringList original = Table();
    for (const WindowChange& change : kChanges) {
        SCOPED_TRACE(change.name);
        change.make(*form);
        const QStringList changed = Table();
        ASSERT_NE(changed, original);
        ASSERT_EQ(Tree(), change.tree);

        Undo();
        EXPECT_EQ(Table(), original);
        EXPECT_EQ(Tree(), kTree);
        EXPECT_EQ(Notice(), change.undone);
        EXPECT_EQ(form->Table1->State(), TDataSetState::dsBrowse);

        Redo(form->DBNavigator1->findChild<QWidget*>());
        EXPECT_EQ(Table(), changed);
        EXPECT_EQ(Tree(), change.tree);
        EXPECT_EQ(Notice(), change.redone);

        Undo(form->DBNavigator1->findChild<QWidget*>());
        Redo(nullptr, QKeySequence(Qt::CTRL | Qt::Key_Y));
        EXPECT_EQ(Table(), changed);
        Undo();
        ASSERT_EQ(Table(), original);
        ASSERT_EQ(Tree(), kTree);
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

// The record the undo would write back shows what this window left there:
// after another user's change or delete, or with its key taken, the step is
// refused with nothing written, and stays to be tried again.
TEST_P(Unit1UndoTest, shouldRefuseAnUndoOverAnotherUsersChangeAndKeepTheStep)
{
    struct Case {
        const char* name;
        std::function<void(TForm1&)> make;
        const char* otherUser;
        const char* refusal;
    };
    const Case cases[] = {
        {"EditThenChanged", kChanges[0].make, "UPDATE CUSTOMER SET Phone = 'theirs' WHERE CustNo = 2",
         "changed or deleted by another user"},
        {"EditThenDeleted", kChanges[0].make, "DELETE FROM CUSTOMER WHERE CustNo = 2", "changed or deleted by another user"},
        {"InsertThenChanged", kChanges[2].make, "UPDATE CUSTOMER SET City = 'Oslo' WHERE CustNo = 9",
         "changed or deleted by another user"},
        {"DeleteThenKeyTaken", kChanges[3].make,
         "INSERT INTO CUSTOMER (CustNo, Company, City, Country) VALUES (5, 'Theirs', 'Rome', 'Italy')", "Key violation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.make(*form);
        db->Execute(QString::fromLatin1(c.otherUser));
        const QStringList theirs = Table();

        Undo();
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors.takeFirst().contains(QLatin1String(c.refusal)));
        EXPECT_EQ(Table(), theirs);
        EXPECT_TRUE(form->Undo()->CanUndo());
        EXPECT_FALSE(form->Undo()->CanRedo());
        EXPECT_EQ(form->Table1->State(), TDataSetState::dsBrowse);
    }
}

// Another user's change to another record is no reason to refuse: the
// record the step acts on is the only one checked.
TEST_P(Unit1UndoTest, shouldRedoAfterAnotherUsersUnrelatedChange)
{
    kChanges[0].make(*form);
    const QStringList posted = Table();
    Undo();
    db->Execute("UPDATE CUSTOMER SET City = 'Bergen' WHERE CustNo = 5");

    Redo();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    QStringList expected = posted;
    expected[4] = Table()[4];
    EXPECT_EQ(Table(), expected);
}

// Steps go back newest first, far beyond a handful; a new change after an
// undo leaves nothing to redo.
TEST_P(Unit1UndoTest, shouldUndoAHundredAndMoreStepsNewestFirst)
{
    const QStringList original = Table();
    form->TreeView1->SetSelected(LeafOfRecord(*form, qlonglong(3)));
    for (int i = 0; i < 120; ++i) {
        form->Table1->Edit();
        Write(*form, "Phone", QString::number(i));
        form->Table1->Post();
    }
    for (int i = 0; i < 120; ++i)
        Undo();
    EXPECT_EQ(Table(), original);
    EXPECT_FALSE(form->Undo()->CanUndo());
    Undo();
    EXPECT_EQ(Notice(), "Nothing to undo.");

    Redo();
    kChanges[2].make(*form);
    EXPECT_FALSE(form->Undo()->CanRedo());
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

// In a field being typed in, the keys are the field's own: the text goes
// back, the table's history is left alone; a typed record is never undone
// over.
TEST_P(Unit1UndoTest, shouldLeaveTheKeysToAFieldBeingTypedIn)
{
    kChanges[3].make(*form);
    const QStringList deleted = Table();
    form->TreeView1->SetSelected(LeafOfRecord(*form, qlonglong(2)));
    form->Table1->Edit();
    form->DBEdit2->setFocus();
    QTest::keyClicks(form->DBEdit2, "x");
    ASSERT_EQ(form->DBEdit2->text(), "Alphax");

    Undo(form->DBEdit2);
    EXPECT_EQ(form->DBEdit2->text(), "Alpha");
    EXPECT_EQ(Table(), deleted);
    EXPECT_TRUE(form->Undo()->CanUndo());

    QTest::keyClicks(form->DBEdit2, "y");
    form->TreeView1->setFocus();
    Undo();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains("Post or cancel the record being edited first")) << errors[0].toStdString();
    EXPECT_EQ(Table(), deleted);
    EXPECT_EQ(form->Table1->State(), TDataSetState::dsEdit);
    errors.clear();
}

INSTANTIATE_TEST_SUITE_P(Backends, Unit1UndoTest, AllBackendsAndModes(), BackendAndModeName);
