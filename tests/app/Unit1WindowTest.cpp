#include "app/TreeFunc.h"
#include "app/Unit1.h"
#include "platform/gui/MessageDialog.h"
#include "platform/tree/CaptionOrder.h"
#include "support/Backends.h"
#include "support/DatabaseFixture.h"
#include "support/FormTestBase.h"
#include "support/TreeString.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <memory>

namespace {

// The window as a user meets it: shown, on a small customer table.
class Unit1WindowTest : public ::testing::TestWithParam<BackendAndMode>, protected FormTestBase {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_SERVER(GetParam());
        DatabaseFixtureOptions options;
        options.backend = GetParam();
        options.tree = GetParam().TreeSetting();
        OpenForm(QList<CustomerRow>{
            {1, "Alpha", "Paris", "France"},
            {2, "Beta", "Lyon", "France"},
            {3, "Gamma", "Madrid", "Spain"},
        }, options);
        ShowForm();
    }
    void TearDown() override
    {
        if (!IsSkipped()) {
            EXPECT_EQ(MessageDialog::UnexpectedCount(), 0);
        }
    }

    QToolButton* Button(TNavigateBtn kind) const { return form->DBNavigator1->Button(kind); }
    void Click(TNavigateBtn kind) const { QTest::mouseClick(Button(kind), Qt::LeftButton); }
    // A mouse click on the node at path (its row must be on show).
    void ClickNode(const TStringList& path) const
    {
        TTreeNode* node = Node(path);
        ASSERT_NE(node, nullptr);
        const QRect rect = form->TreeView1->visualRect(form->TreeView1->Items()->IndexOf(node));
        QTest::mouseClick(form->TreeView1->viewport(), Qt::LeftButton, {}, rect.center());
    }
};

struct ControlCase {
    const char* name;
    const char* className;
    QRect geometry;
};

TEST_P(Unit1WindowTest, shouldLayOutControlsAsStored)
{
    const ControlCase controls[] = {
        {"TreeView1", "TTreeView", {3, 3, 167, 255}},
        {"DBEdit1", "TDBEdit", {237, 20, 60, 24}},
        {"DBEdit2", "TDBEdit", {237, 42, 173, 24}},
        {"DBNavigator1", "TDBNavigator", {237, 130, 130, 20}},
        {"DBEdit3", "TDBEdit", {237, 65, 108, 24}},
        {"DBEdit4", "TDBEdit", {237, 88, 108, 24}},
        {"Label1", "TLabel", {185, 23, 35, 13}},
        {"Label2", "TLabel", {185, 46, 44, 13}},
        {"Label3", "TLabel", {185, 68, 17, 13}},
        {"Label4", "TLabel", {185, 91, 36, 13}},
    };
    for (const ControlCase& c : controls) {
        auto* widget = form->findChild<QWidget*>(c.name);
        ASSERT_NE(widget, nullptr) << c.name;
        EXPECT_STREQ(widget->metaObject()->className(), c.className) << c.name;
        EXPECT_EQ(widget->parentWidget(), form.get()) << c.name << " sits directly on the window";
        if (QString(c.className) == "TLabel") {
            // Labels size themselves to their text: same place, nothing cut.
            auto* label = static_cast<TLabel*>(widget);
            EXPECT_EQ(label->pos(), c.geometry.topLeft()) << c.name;
            EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->Caption())) << c.name;
        } else {
            EXPECT_EQ(widget->geometry(), c.geometry) << c.name;
        }
    }
    EXPECT_EQ(form->Caption(), "Form1");
    EXPECT_EQ(form->Bounds(), QRect(231, 135, 528, 355));
    EXPECT_EQ(form->font().family(), "MS Sans Serif");
    EXPECT_EQ(form->font().pixelSize(), 10);
    EXPECT_EQ(form->ActiveControl(), form->TreeView1);
    EXPECT_EQ(QApplication::focusWidget(), form->TreeView1);
}

TEST_P(Unit1WindowTest, shouldTabThroughControlsInStoredOrder)
{
    const QList<QWidget*> expected{form->TreeView1, form->DBEdit1, form->DBEdit2,
                                   form->DBNavigator1, form->DBEdit3, form->DBEdit4};
    QList<QWidget*> order;
    for (QWidget* w = form->TreeView1; order.size() < expected.size(); w = w->nextInFocusChain()) {
        for (QWidget* candidate : expected) {
            if ((w == candidate || candidate->isAncestorOf(w)) && !order.contains(candidate))
                order << candidate;
        }
    }
    EXPECT_EQ(order, expected);
}

// From the keyboard the navigator is one stop between Company and City; the
// arrow keys walk its enabled buttons and Space presses one.
TEST_P(Unit1WindowTest, shouldReachTheNavigatorAsOneTabStopAndWorkItWithArrowsAndSpace)
{
    auto focusAfter = [](QWidget* from, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        from->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(from, Qt::Key_Tab, modifiers);
        return QApplication::focusWidget();
    };
    EXPECT_EQ(focusAfter(form->DBEdit2), Button(nbInsert));
    EXPECT_EQ(focusAfter(Button(nbInsert)), form->DBEdit3);
    EXPECT_EQ(focusAfter(form->DBEdit3, Qt::ShiftModifier), Button(nbInsert));

    // Right walks Insert, Delete, Edit and stops at the last enabled button.
    for (TNavigateBtn expected : {nbDelete, nbEdit, nbEdit}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
        EXPECT_EQ(QApplication::focusWidget(), Button(expected));
    }
    // The button last chosen is the one Tab comes back to.
    EXPECT_EQ(focusAfter(form->DBEdit2), Button(nbEdit));

    QTest::keyClick(Button(nbEdit), Qt::Key_Space);
    EXPECT_EQ(form->Table1->State(), TDataSetState::dsEdit);
    // Edit is off now: Tab reaches the first button still on.
    EXPECT_EQ(focusAfter(form->DBEdit2), Button(nbInsert));
    QTest::keyClick(Button(nbInsert), Qt::Key_Right);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    EXPECT_EQ(QApplication::focusWidget(), Button(nbPost)) << "Edit, disabled, is passed over";
    QTest::keyClick(Button(nbPost), Qt::Key_Right);
    QTest::keyClick(Button(nbCancel), Qt::Key_Return);
    EXPECT_EQ(form->Table1->State(), TDataSetState::dsBrowse);
}

// Each edit shows its own field, takes no more than the field holds, and is
// named by the label beside it (what a screen reader says).
TEST_P(Unit1WindowTest, shouldShowEachFieldInTheEditItsLabelNames)
{
    form->TreeView1->expandAll();
    ClickNode({"Spain", "Madrid", "Gamma"});
    struct EditCase {
        TDBEdit* edit;
        const char* text;
        int maxLength;  // 0: not a text field
        const char* label;
    };
    const EditCase edits[] = {
        {form->DBEdit1, "3", 0, "CustNo"},
        {form->DBEdit2, "Gamma", 30, "Company"},
        {form->DBEdit3, "Madrid", 20, "City"},
        {form->DBEdit4, "Spain", 20, "Country"},
    };
    for (const EditCase& c : edits) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.edit->text(), c.text);
        if (c.maxLength > 0) {
            EXPECT_EQ(c.edit->maxLength(), c.maxLength);
        }
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(c.edit);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Name), c.label);
    }
}

// The tree as the window shows it: a state image before each caption,
// children 19 pixels in from their parent, and no caption edited in place.
TEST_P(Unit1WindowTest, shouldShowTheTreeWithStateImagesAndIndentAndReadOnlyCaptions)
{
    TTreeView* tree = form->TreeView1;
    tree->expandAll();
    QApplication::processEvents();
    TTreeNode* spain = tree->Items()->FindRoot("Spain");
    TTreeNode* madrid = spain->GetFirstChild();
    TTreeNode* gamma = madrid->GetFirstChild();

    EXPECT_EQ(tree->visualRect(tree->Items()->IndexOf(madrid)).left()
                  - tree->visualRect(tree->Items()->IndexOf(spain)).left(), 19);
    EXPECT_EQ(tree->visualRect(tree->Items()->IndexOf(gamma)).left()
                  - tree->visualRect(tree->Items()->IndexOf(madrid)).left(), 19);

    // The rows are not selected and captions are drawn in grey: colour at
    // the start of a row is its state image.
    const QImage image = tree->viewport()->grab().toImage();
    for (TTreeNode* node : {spain, madrid, gamma}) {
        const QRect row = tree->visualRect(tree->Items()->IndexOf(node));
        int coloured = 0;
        for (int y = row.top(); y <= row.bottom(); ++y)
            for (int x = row.left(); x < row.left() + 20; ++x)
                coloured += image.pixelColor(x, y).hsvSaturation() > 80 ? 1 : 0;
        EXPECT_GE(coloured, 10) << node->Text().toStdString();
    }

    const QPoint centre = tree->visualRect(tree->Items()->IndexOf(tree->Selected())).center();
    tree->setFocus();
    QTest::keyClick(tree, Qt::Key_F2);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, centre);
    QTest::keyClicks(QApplication::focusWidget(), "Zed");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(tree->findChildren<QLineEdit*>().isEmpty());
    EXPECT_EQ(Tree(), "France{Lyon{Beta},Paris{Alpha}},Spain{Madrid{Gamma}}");
}

TEST_P(Unit1WindowTest, shouldOpenOnFirstCompanyReadyToBrowse)
{
    EXPECT_EQ(SelectedCaption(), "Beta");  // France, Lyon, Beta
    EXPECT_TRUE(form->TreeView1->isExpanded(form->TreeView1->Items()->IndexOf(form->TreeView1->Selected()->Parent())));
    EXPECT_EQ(form->DBEdit1->text(), "2");
    EXPECT_EQ(form->DBEdit2->text(), "Beta");
    EXPECT_EQ(form->DBEdit3->text(), "Lyon");
    EXPECT_EQ(form->DBEdit4->text(), "France");
    EXPECT_TRUE(Button(nbInsert)->isEnabled());
    EXPECT_TRUE(Button(nbDelete)->isEnabled());
    EXPECT_TRUE(Button(nbEdit)->isEnabled());
    EXPECT_FALSE(Button(nbPost)->isEnabled());
    EXPECT_FALSE(Button(nbCancel)->isEnabled());
}

TEST_P(Unit1WindowTest, shouldIgnoreTypingBeforeEdit)
{
    form->DBEdit3->setFocus();
    QTest::keyClicks(form->DBEdit3, "Nice");
    EXPECT_EQ(form->DBEdit3->text(), "Lyon");
    EXPECT_EQ(form->Table1->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(Tree(), "France{Lyon{Beta},Paris{Alpha}},Spain{Madrid{Gamma}}");
}

TEST_P(Unit1WindowTest, shouldMoveCompanyEditedThroughNavigatorAndEdits)
{
    Click(nbEdit);
    form->DBEdit3->setFocus();
    form->DBEdit3->selectAll();
    QTest::keyClicks(form->DBEdit3, "Paris");
    Click(nbPost);

    EXPECT_EQ(Tree(), "France{Paris{Alpha,Beta}}," "Spain{Madrid{Gamma}}");
    EXPECT_EQ(SelectedCaption(), "Beta");
    EXPECT_EQ(db->Scalar("SELECT City FROM CUSTOMER WHERE CustNo = 2").toString(), "Paris");
    EXPECT_FALSE(Button(nbPost)->isEnabled());
}

TEST_P(Unit1WindowTest, shouldKeepTypingThroughALookAtACountryAndPostItOnTheNextClick)
{
    form->TreeView1->expandAll();
    Click(nbEdit);  // Beta, France/Lyon
    form->DBEdit3->setFocus();
    form->DBEdit3->selectAll();
    QTest::keyClicks(form->DBEdit3, "Paris");

    ClickNode({"Spain"});
    EXPECT_EQ(form->DBEdit3->text(), "") << "the editor is off";
    ClickNode({"France", "Paris", "Alpha"});

    EXPECT_EQ(db->Scalar("SELECT City FROM CUSTOMER WHERE CustNo = 2").toString(), "Paris");
    EXPECT_EQ(Tree(), "France{Paris{Alpha,Beta}},Spain{Madrid{Gamma}}");
    // The clicked company is selected, highlighted and shown.
    EXPECT_EQ(SelectedCaption(), "Alpha");
    const QModelIndexList highlighted = form->TreeView1->selectionModel()->selectedRows();
    ASSERT_EQ(highlighted.size(), 1);
    EXPECT_EQ(form->TreeView1->Items()->NodeAt(highlighted.first()), form->TreeView1->Selected());
    EXPECT_EQ(form->DBEdit2->text(), "Alpha");
}

// Text the field refuses cannot be handed to the record when a look at a
// city would switch the editor off: the error is shown, and tree, editor and
// navigator stay on the record being edited, so a Delete cannot hit it unseen.
TEST_P(Unit1WindowTest, shouldKeepEditorOnRecordWhenTypedTextIsRefusedOnALookAtACity)
{
    form->TreeView1->expandAll();
    Click(nbEdit);  // Beta, France/Lyon
    form->DBEdit1->setFocus();
    form->DBEdit1->selectAll();
    QTest::keyClicks(form->DBEdit1, "-");
    ASSERT_EQ(form->DBEdit1->text(), "-");

    MessageDialog::QueueAnswer(QMessageBox::Ok);
    ClickNode({"Spain", "Madrid"});

    ASSERT_EQ(MessageDialog::Shown().size(), 1);
    // No full stop: the message ends in a quote, which comes before it in character order.
    EXPECT_EQ(MessageDialog::Shown().first().text,
              FoldedFor(GetParam(), "Table1: '-' is not a valid integer value for field 'CustNo'"));
    EXPECT_EQ(SelectedCaption(), "Beta");
    EXPECT_TRUE(form->DataSource1->Enabled());
    EXPECT_EQ(form->DBEdit1->text(), "-");
    EXPECT_EQ(form->Table1->State(), TDataSetState::dsEdit);
    EXPECT_TRUE(Button(nbCancel)->isEnabled());

    // Corrected, the look at the city switches the editor off as usual.
    form->DBEdit1->setFocus();
    QTest::keyClick(form->DBEdit1, Qt::Key_Escape);
    ClickNode({"Spain", "Madrid"});
    EXPECT_EQ(SelectedCaption(), "Madrid");
    EXPECT_FALSE(form->DataSource1->Enabled());
    EXPECT_FALSE(Button(nbDelete)->isEnabled());
    EXPECT_EQ(db->Rows()[1].custNo, 2);
}

TEST_P(Unit1WindowTest, shouldDeleteOnlyWhenConfirmed)
{
    int deletes = 0;
    auto afterDelete = form->Table1->AfterDelete;
    form->Table1->AfterDelete = [&](TDataSet* ds) { ++deletes; afterDelete(ds); };

    MessageDialog::QueueAnswer(QMessageBox::Cancel);
    Click(nbDelete);
    ASSERT_EQ(MessageDialog::Shown().size(), 1);
    const MessageBoxRecord box = MessageDialog::Shown().first();
    EXPECT_EQ(box.title, "Confirm");
    EXPECT_EQ(box.text, "Delete record?");
    EXPECT_EQ(box.icon, QMessageBox::Question);
    EXPECT_EQ(box.defaultButton, QMessageBox::Ok);
    EXPECT_EQ(box.escapeButton, QMessageBox::Cancel);
    EXPECT_EQ(deletes, 0);
    EXPECT_EQ(Tree(), "France{Lyon{Beta},Paris{Alpha}},Spain{Madrid{Gamma}}");

    MessageDialog::QueueAnswer(QMessageBox::Ok);
    Click(nbDelete);
    EXPECT_EQ(deletes, 1);
    EXPECT_EQ(Tree(), "France{Paris{Alpha}},Spain{Madrid{Gamma}}");
    EXPECT_EQ(db->Rows().size(), 2);
}

TEST_P(Unit1WindowTest, shouldReportRefusedPostInErrorBoxAndKeepEditing)
{
    Click(nbEdit);
    form->DBEdit2->setFocus();
    form->DBEdit2->selectAll();
    QTest::keyClick(form->DBEdit2, Qt::Key_Delete);
    MessageDialog::QueueAnswer(QMessageBox::Ok);
    Click(nbPost);

    ASSERT_EQ(MessageDialog::Shown().size(), 1);
    EXPECT_EQ(MessageDialog::Shown().first().text, FoldedFor(GetParam(), "Table1: Field 'Company' must have a value."));
    EXPECT_EQ(MessageDialog::Shown().first().icon, QMessageBox::Critical);
    EXPECT_EQ(form->Table1->State(), TDataSetState::dsEdit);
    EXPECT_EQ(form->FieldList, (TStringList{"France", "Lyon", "Beta"}));
    EXPECT_TRUE(Button(nbPost)->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Backends, Unit1WindowTest, AllBackendsAndModes(), BackendAndModeName);

} // namespace
