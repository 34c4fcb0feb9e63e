#include "app/TreeFunc.h"
#include "app/Unit1.h"
#include "platform/gui/MessageDialog.h"
#include "platform/tree/CaptionOrder.h"
#include "support/DatabaseFixture.h"
#include "support/FormTestBase.h"
#include "support/TreeString.h"

#include <QApplication>
#include <QKeySequence>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <functional>
#include <iterator>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <random>

// Every way of moving in the tree ends with the highlighted leaf standing for
// the record the editor shows, so that Delete or Post never act on a record
// other than the one on show, also when the move is refused.

namespace {

// Expanded, these make ten rows: France, Lyon, Alpha, Beta, Gamma, Paris, Delta, Spain, Madrid,
// Omega. The targets of the moves further down rest on this order, and typing D finds Delta since
// no other caption starts with D.
const QList<CustomerRow> kRows = {
    {1, "Alpha", "Lyon", "France"},
    {2, "Beta", "Lyon", "France"},
    {3, "Gamma", "Lyon", "France"},
    {4, "Delta", "Paris", "France"},
    {5, "Omega", "Madrid", "Spain"},
};

TTreeNode* NodeAt(TForm1& form, const TStringList& path)
{
    return NodeOfPath(*form.TreeView1->Items(), path);
}

QPoint RowCentre(TForm1& form, TTreeNode* node)
{
    // The rectangle is in viewport coordinates, so clicks at this point go to the viewport and not
    // to the tree widget itself.
    return form.TreeView1->visualRect(form.TreeView1->Items()->IndexOf(node)).center();
}

void ClickNode(TForm1& form, const TStringList& path)
{
    QTest::mouseClick(form.TreeView1->viewport(), Qt::LeftButton, {}, RowCentre(form, NodeAt(form, path)));
}

void PressKey(TForm1& form, Qt::Key key)
{
    form.TreeView1->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(form.TreeView1, key);
}

void Retype(TDBEdit* edit, const QString& text)
{
    edit->setFocus(Qt::OtherFocusReason);
    edit->selectAll();
    // Clearing by a key press counts as typing, which setText() would not: a QLineEdit emits
    // textEdited for the user's changes alone. With an empty text this is the whole input.
    QTest::keyClick(edit, Qt::Key_Delete);
    if (!text.isEmpty())
        QTest::keyClicks(edit, text);
}

// A node as "Country/City/Company".
QString PathText(const TTreeNode* node)
{
    return PathOf(node).join('/');
}

// FormTestBase is inherited as protected, and db and form are made public again below because the
// refusal steps reach them through a Unit1MoveTest reference, which protected access does not
// allow.
class Unit1SelectionTest : public ::testing::Test, protected FormTestBase {
protected:
    void SetUp() override { Open(); }

    void Open()
    {
        MessageDialog::Reset();
        OpenForm(kRows);
        ShowForm();
        form->TreeView1->expandAll();
        // Pending layout events run now, so that row positions are settled before a click asks for
        // them.
        QApplication::processEvents();
    }

    TTreeNode* Highlighted() const
    {
        const QModelIndexList rows = form->TreeView1->selectionModel()->selectedRows();
        return rows.size() == 1 ? form->TreeView1->Items()->NodeAt(rows.first()) : nullptr;
    }

    // Highlight, selection and current row are one node; while the editor is
    // on a stored record, that node is the record's leaf.
    ::testing::AssertionResult HighlightIsCurrentRecord() const
    {
        TTreeView* tree = form->TreeView1;
        TTreeNode* highlighted = Highlighted();
        TTreeNode* current = tree->Items()->NodeAt(tree->currentIndex());
        // A current row without a highlight passes, since Qt keeps the current index apart from
        // the selection; a highlight on a row that is not current fails.
        if (highlighted != tree->Selected() || (highlighted && current != highlighted))
            return ::testing::AssertionFailure() << "highlighted " << PathText(highlighted).toStdString() << ", selected "
                                                 << PathText(tree->Selected()).toStdString() << ", current row "
                                                 << PathText(current).toStdString();
        // With the editor off, on a country or city for example, no record is on show; a record
        // being inserted has no leaf yet, and an empty table has no record. An open edit of a
        // stored record is still checked.
        if (!form->DataSource1->Enabled() || form->Table1->State() == TDataSetState::dsInsert
            || form->Table1->IsEmpty())
            return ::testing::AssertionSuccess();
        const TBookmark record = form->Table1->GetBookmark();
        if (!highlighted || !highlighted->HasData() || highlighted->Data() != record)
            return ::testing::AssertionFailure() << "the editor is on record " << record.toString().toStdString()
                                                 << " but " << PathText(highlighted).toStdString() << " is highlighted";
        return ::testing::AssertionSuccess();
    }

public:
    using FormTestBase::db;
    using FormTestBase::form;
};

// A user who clicks, presses keys, types, posts and deletes at random, while
// another user changes records now and then. After every step the highlight
// is the table's current record whenever the editor is on.
TEST_F(Unit1SelectionTest, shouldKeepHighlightOnTheCurrentRecordThroughRandomSteps)
{
    // A fixed seed gives the same picks in each run with the same standard library, so a failure
    // can be repeated.
    std::mt19937 random(20261215);
    // Gives 0 to count - 1, so pick(7) is 0 to 6. The count must be at least 1, which is why an
    // empty tree or list is passed over before a pick.
    auto pick = [&random](int count) { return std::uniform_int_distribution<int>(0, count - 1)(random); };
    const Qt::Key keys[] = {Qt::Key_Down, Qt::Key_Up, Qt::Key_Home, Qt::Key_End, Qt::Key_PageUp, Qt::Key_PageDown,
                            Qt::Key_Left, Qt::Key_Right, Qt::Key_A, Qt::Key_G, Qt::Key_O, Qt::Key_P};
    const TNavigateBtn buttons[] = {nbInsert, nbDelete, nbEdit, nbPost, nbCancel};
    TDBEdit* const edits[] = {form->DBEdit1, form->DBEdit2, form->DBEdit3, form->DBEdit4};
    // CustNo, Company, City, Country: values that move records, clash with
    // others, or are refused.
    const QStringList values[] = {
        {"1", "6", "7", "-", ""},
        {"Alpha", "Beta", "Kappa", "Zeta", ""},
        {"Lyon", "Paris", "Nice", ""},
        {"France", "Spain", "Italy", "Austria"},
    };
    // These go straight to the database, past the form. On an empty table MIN and MAX are null and
    // change no row; the insert does nothing while a customer 9 exists, and otherwise can give a
    // drained table a record again.
    const char* const otherUsers[] = {
        "UPDATE CUSTOMER SET City = 'Nice' WHERE CustNo = (SELECT MIN(CustNo) FROM CUSTOMER)",
        "DELETE FROM CUSTOMER WHERE CustNo = (SELECT MAX(CustNo) FROM CUSTOMER)",
        "INSERT OR IGNORE INTO CUSTOMER (CustNo, Company, City, Country) VALUES (9, 'Iota', 'Oslo', 'Norway')",
    };

    QStringList steps;
    for (int step = 0; step < 400; ++step) {
        MessageDialog::Reset();
        TTreeView* tree = form->TreeView1;
        switch (pick(7)) {
        case 0: {
            QList<TTreeNode*> onShow;
            for (int i = 0; i < tree->Items()->Count(); ++i) {
                TTreeNode* node = tree->Items()->Item(i);
                if (tree->viewport()->rect().contains(RowCentre(*form, node)))
                    onShow << node;
            }
            if (onShow.isEmpty())
                continue;
            TTreeNode* node = onShow[pick(int(onShow.size()))];
            // The path is logged before the click, since a click that posts an edit can delete the
            // old leaf and leave the pointer dangling.
            steps << "click " + PathText(node);
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, RowCentre(*form, node));
            break;
        }
        case 1: {
            const Qt::Key key = keys[pick(int(std::size(keys)))];
            steps << "key " + QKeySequence(key).toString();
            PressKey(*form, key);
            break;
        }
        case 2: {
            if (tree->Items()->Count() == 0)
                continue;
            TTreeNode* node = tree->Items()->Item(pick(tree->Items()->Count()));
            steps << "select " + PathText(node);
            tree->SetSelected(node);
            break;
        }
        case 3:
        case 4: {
            const TNavigateBtn button = buttons[pick(int(std::size(buttons)))];
            steps << "button " + form->DBNavigator1->Button(button)->toolTip();
            MessageDialog::QueueAnswer(QMessageBox::Ok);
            QTest::mouseClick(form->DBNavigator1->Button(button), Qt::LeftButton);
            break;
        }
        case 5: {
            const int field = pick(4);
            const QString value = values[field][pick(int(values[field].size()))];
            steps << QStringLiteral("type '%1' into %2").arg(value, edits[field]->DataField());
            Retype(edits[field], value);
            break;
        }
        case 6: {
            // One in three of these draws goes on, so about 1 step in 21, some 19 of the 400, is
            // another user's change.
            if (pick(3) != 0)
                continue;
            const char* sql = otherUsers[pick(int(std::size(otherUsers)))];
            steps << QStringLiteral("another user: ") + sql;
            db->Execute(sql);
            break;
        }
        }
        // An ASSERT ends the walk at the first broken step and prints the last 12 log lines. With
        // 5 lines so far, 5 - 12 is below 0 and max() starts at the first.
        ASSERT_TRUE(HighlightIsCurrentRecord())
            << "after step " << step << ", the last ones:\n" << steps.mid(std::max<qsizetype>(0, steps.size() - 12)).join('\n').toStdString();
    }
}

// A way of moving from Beta (France/Lyon, the second of three companies,
// with every level expanded) and where it lands.
struct MoveCase {
    // Also ends the name of the generated test, so it must be unique in the list and made of
    // letters, digits or underscores.
    const char* name;
    std::function<void(TForm1&)> move;
    TStringList target;
};

void PrintTo(const MoveCase& c, std::ostream* os)
{
    *os << c.name;
}

class Unit1MoveTest : public Unit1SelectionTest, public ::testing::WithParamInterface<MoveCase> {
protected:
    void StartOnBeta()
    {
        form->TreeView1->SetSelected(NodeAt(*form, {"France", "Lyon", "Beta"}));
        ASSERT_EQ(form->Table1->GetBookmark().toLongLong(), 2);
    }
    bool TargetIsCompany() const { return GetParam().target.size() == 3; }
};

TEST_P(Unit1MoveTest, shouldLandOnTheTargetAndShowItsRecord)
{
    const MoveCase& c = GetParam();
    StartOnBeta();
    c.move(*form);
    EXPECT_EQ(PathText(form->TreeView1->Selected()), c.target.join('/'));
    EXPECT_EQ(form->DataSource1->Enabled(), TargetIsCompany());
    EXPECT_TRUE(HighlightIsCurrentRecord());
    EXPECT_TRUE(MessageDialog::Shown().isEmpty());
}

// The move is refused: the record being edited cannot be posted, text typed
// into it cannot be taken, or the target's record cannot be read. Tree,
// editor and table then all stay on Beta.
TEST_P(Unit1MoveTest, shouldStayOnTheRecordWhenTheMoveIsRefused)
{
    struct Refusal {
        const char* name;
        bool companiesOnly;  // a look at a country or city posts nothing and reads nothing
        std::function<void(Unit1MoveTest&)> prepare;
        TDataSetState state;
        const char* message;
    };
    const Refusal refusals[] = {
        {"post refused", true,
         [](Unit1MoveTest& t) {
             QTest::mouseClick(t.form->DBNavigator1->Button(nbEdit), Qt::LeftButton);
             Retype(t.form->DBEdit2, "");
         },
         TDataSetState::dsEdit, "Table1: Field 'Company' must have a value."},
        {"typed text refused", false,
         [](Unit1MoveTest& t) {
             // A lone minus sign cannot become a number, so the text is refused when the field
             // takes it, ahead of any post. That happens on the way to a country or city too.
             QTest::mouseClick(t.form->DBNavigator1->Button(nbEdit), Qt::LeftButton);
             Retype(t.form->DBEdit1, "-");
         },
         TDataSetState::dsEdit, "Table1: '-' is not a valid integer value for field 'CustNo'"},
        {"target unreadable", true,
         [](Unit1MoveTest& t) {
             // The leaf stays in the tree while its row goes. Company names are unique in the
             // sample rows, so this takes the target's row alone.
             t.db->Execute("DELETE FROM CUSTOMER WHERE Company = ?", {t.GetParam().target.last()});
         },
         TDataSetState::dsBrowse, "Table1: Record not found."},
    };
    // Eight of the eleven moves end on a company and meet all three refusals; Home, PageUp and
    // ClickCity meet the typed text alone, which makes 27 runs.
    for (const Refusal& refusal : refusals) {
        if (refusal.companiesOnly && !TargetIsCompany())
            continue;
        SCOPED_TRACE(refusal.name);
        // A new form and database each time, as the refusal before left an open edit or a missing
        // row behind.
        Open();
        StartOnBeta();
        refusal.prepare(*this);
        MessageDialog::QueueAnswer(QMessageBox::Ok);

        GetParam().move(*form);

        // The user must be told once, not twice. ASSERT also guards first() below against an empty
        // list.
        ASSERT_EQ(MessageDialog::Shown().size(), 1);
        EXPECT_EQ(MessageDialog::Shown().first().text, refusal.message);
        EXPECT_EQ(PathText(form->TreeView1->Selected()), "France/Lyon/Beta");
        EXPECT_TRUE(HighlightIsCurrentRecord());
        EXPECT_TRUE(form->DataSource1->Enabled());
        EXPECT_EQ(form->Table1->GetBookmark().toLongLong(), 2);
        EXPECT_EQ(form->Table1->State(), refusal.state);
    }
}

void Key(TForm1& form, Qt::Key key)
{
    PressKey(form, key);
}

// PageUp and PageDown count on a page that reaches from Beta, the fourth of ten rows, to either
// end. The last argument turns each case's name into the test's suffix.
INSTANTIATE_TEST_SUITE_P(Moves, Unit1MoveTest, ::testing::Values(
    MoveCase{"Down", [](TForm1& f) { Key(f, Qt::Key_Down); }, {"France", "Lyon", "Gamma"}},
    MoveCase{"Up", [](TForm1& f) { Key(f, Qt::Key_Up); }, {"France", "Lyon", "Alpha"}},
    MoveCase{"Home", [](TForm1& f) { Key(f, Qt::Key_Home); }, {"France"}},
    MoveCase{"End", [](TForm1& f) { Key(f, Qt::Key_End); }, {"Spain", "Madrid", "Omega"}},
    MoveCase{"PageUp", [](TForm1& f) { Key(f, Qt::Key_PageUp); }, {"France"}},
    MoveCase{"PageDown", [](TForm1& f) { Key(f, Qt::Key_PageDown); }, {"Spain", "Madrid", "Omega"}},
    MoveCase{"TypeAhead",
             [](TForm1& f) {
                 f.TreeView1->setFocus(Qt::OtherFocusReason);
                 QTest::keyClick(f.TreeView1, Qt::Key_D);
             },
             {"France", "Paris", "Delta"}},
    MoveCase{"Click", [](TForm1& f) { ClickNode(f, {"France", "Lyon", "Gamma"}); }, {"France", "Lyon", "Gamma"}},
    MoveCase{"ClickCity", [](TForm1& f) { ClickNode(f, {"France", "Paris"}); }, {"France", "Paris"}},
    MoveCase{"DoubleClick",
             [](TForm1& f) {
                 QTest::mouseDClick(f.TreeView1->viewport(), Qt::LeftButton, {},
                     RowCentre(f, NodeAt(f, {"France", "Paris", "Delta"})));
             },
             {"France", "Paris", "Delta"}},
    MoveCase{"Code", [](TForm1& f) { f.TreeView1->SetSelected(NodeAt(f, {"Spain", "Madrid", "Omega"})); },
             {"Spain", "Madrid", "Omega"}}
), [](const ::testing::TestParamInfo<MoveCase>& info) { return std::string(info.param.name); });

} // namespace
