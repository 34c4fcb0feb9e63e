/*
 * Checks which of the navigator's five buttons are enabled in each situation, how they are laid
 * out, and how deletions and refused posts are confirmed and reported. The enabled states come
 * from a table of cases run by one parameterised test, which opens the editor, lets the case bring
 * it into its state and compares five flags. The other tests click buttons on an open editor;
 * where a message box is due, its answer is queued before the click, because the box comes up
 * during it.
 */
#include "RecordEditorFixture.h"

#include <array>
#include <functional>

namespace {

// Declared ahead because a case's reach function takes the fixture, while the fixture is itself
// parameterised by the case.
class ButtonStates;

struct ButtonStateCase {
    const char* name;
    int rows;                 // the first this many of the three customers
    bool readOnlyAlias;
    // Runs once the editor is open; does nothing where opening alone gives the state.
    std::function<void(ButtonStates&)> reach;
    std::array<bool, 5> enabled;  // Insert, Delete, Edit, Post, Cancel
};

// GoogleTest finds this by the argument's type and prints the name of a failing case instead of
// the bytes of the struct.
void PrintTo(const ButtonStateCase& c, std::ostream* os)
{
    *os << c.name;
}

// The members of the base fixture are protected, so these public methods open them to the lambdas
// in the case table, which lie outside the class.
class ButtonStates : public RecordEditorFixture, public ::testing::WithParamInterface<ButtonStateCase> {
public:
    void Reach() { GetParam().reach(*this); }
    void ClickButton(TNavigateBtn button) { Click(button); }
    // A number and a company are enough for a record that can be posted; City and Country stay
    // empty.
    void TypeNewRecord()
    {
        QTest::keyClicks(custNo, "5");
        QTest::keyClicks(company, "Epsilon");
    }
    TDataSource* Source() { return source.get(); }
    TTable* Table() { return table.get(); }
    TDBNavigator* Navigator() { return navigator; }
};

// The rules behind the flags: Post and Cancel need a pending edit or insert, and Edit needs there
// to be none. Delete needs a record, so it is off in an empty table and comes on once the first
// record is posted. Insert stays on in every state of an open, writable table. A read-only alias,
// a closed table, or a data source that is off or absent turns all five off, even in the middle of
// an edit.
const ButtonStateCase buttonStateCases[] = {
    { "Browse", 3, false, [](ButtonStates&) {}, { true, true, true, false, false } },
    { "Edit", 3, false, [](ButtonStates& t) { t.ClickButton(nbEdit); },
        { true, true, false, true, true } },
    { "Insert", 3, false, [](ButtonStates& t) { t.ClickButton(nbInsert); },
        { true, true, false, true, true } },
    { "EditPosted", 3, false,
        [](ButtonStates& t) {
            t.ClickButton(nbEdit);
            t.ClickButton(nbPost);
        },
        { true, true, true, false, false } },
    { "InsertCancelled", 3, false,
        [](ButtonStates& t) {
            t.ClickButton(nbInsert);
            t.ClickButton(nbCancel);
        },
        { true, true, true, false, false } },
    { "EmptyTable", 0, false, [](ButtonStates&) {}, { true, false, true, false, false } },
    { "EmptyTableInserting", 0, false, [](ButtonStates& t) { t.ClickButton(nbInsert); },
        { true, false, false, true, true } },
    { "EmptyTableFirstRecordPosted", 0, false,
        [](ButtonStates& t) {
            t.ClickButton(nbInsert);
            t.TypeNewRecord();
            t.ClickButton(nbPost);
        },
        { true, true, true, false, false } },
    { "LastRecordDeleted", 1, false,
        [](ButtonStates& t) {
            // Answers the confirmation that the Delete click brings up.
            MessageDialog::QueueAnswer(QMessageBox::Ok);
            t.ClickButton(nbDelete);
        },
        { true, false, true, false, false } },
    { "ReadOnlyTable", 3, true, [](ButtonStates&) {}, { false, false, false, false, false } },
    { "DataSourceOff", 3, false, [](ButtonStates& t) { t.Source()->SetEnabled(false); },
        { false, false, false, false, false } },
    { "DataSourceOffWhileEditing", 3, false,
        [](ButtonStates& t) {
            t.ClickButton(nbEdit);
            t.Source()->SetEnabled(false);
        },
        { false, false, false, false, false } },
    { "TableClosed", 3, false, [](ButtonStates& t) { t.Table()->Close(); },
        { false, false, false, false, false } },
    { "NoDataSource", 3, false,
        [](ButtonStates& t) { t.Navigator()->SetDataSource(nullptr); },
        { false, false, false, false, false } },
};

} // namespace

TEST_P(ButtonStates, EachButtonIsEnabledExactlyWhenItsActionApplies)
{
    const ButtonStateCase& c = GetParam();
    DatabaseFixtureOptions options;
    options.readOnlyAlias = c.readOnlyAlias;
    // The first c.rows customers; 0 gives an empty table.
    Open(ThreeCustomers().mid(0, c.rows), options);
    Reach();

    // Indexed by the button's enum value, as the expected flags are, so the order of the enum and
    // of the flags in the cases must agree.
    std::array<bool, 5> enabled {};
    for (TNavigateBtn button : { nbInsert, nbDelete, nbEdit, nbPost, nbCancel })
        enabled[button] = navigator->Button(button)->isEnabled();
    EXPECT_EQ(enabled, c.enabled);
}

// The name becomes part of the test's name, so each case needs a unique one made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Navigator, ButtonStates, ::testing::ValuesIn(buttonStateCases),
    [](const ::testing::TestParamInfo<ButtonStateCase>& info) { return std::string(info.param.name); });

using Navigator = RecordEditorFixture;

TEST_F(Navigator, ShowsFiveLabelledButtonsInOrderWithinItsBar)
{
    Open();
    const QStringList hints { "Insert record", "Delete record", "Edit record", "Post edit", "Cancel edit" };
    int right = 0;
    for (TNavigateBtn button : { nbInsert, nbDelete, nbEdit, nbPost, nbCancel }) {
        const QToolButton* widget = navigator->Button(button);
        EXPECT_EQ(widget->toolTip(), hints[button]);
        EXPECT_EQ(widget->accessibleName(), hints[button]);
        EXPECT_FALSE(widget->icon().isNull());
        EXPECT_TRUE(widget->isVisible());
        // QRect::right() is the last pixel inside the rectangle. A button 26 pixels wide at 0 ends
        // at 25, and the next one may start at 26.
        EXPECT_GE(widget->x(), right) << "buttons out of order";
        EXPECT_GE(widget->width(), 20);
        EXPECT_EQ(widget->height(), 20);
        right = widget->geometry().right();
    }
    EXPECT_EQ(navigator->size(), QSize(130, 20));
    // Pixel 129 is the last one in a bar 130 wide.
    EXPECT_LE(right, 129);
}

TEST_F(Navigator, ShowsOnlyTheVisibleButtons)
{
    Open();
    navigator->SetVisibleButtons({ nbPost, nbCancel });
    EXPECT_FALSE(navigator->Button(nbInsert)->isVisible());
    EXPECT_TRUE(navigator->Button(nbPost)->isVisible());
    EXPECT_TRUE(navigator->Button(nbCancel)->isVisible());
}

TEST_F(Navigator, DeleteAsksAndDeletesOnOk)
{
    Open();
    MessageDialog::QueueAnswer(QMessageBox::Ok);
    Click(nbDelete);

    ASSERT_EQ(MessageDialog::Shown().size(), 1);
    const MessageBoxRecord& box = MessageDialog::Shown().front();
    EXPECT_EQ(box.title, "Confirm");
    EXPECT_EQ(box.text, "Delete record?");
    EXPECT_EQ(box.icon, QMessageBox::Question);
    EXPECT_EQ(box.buttons, QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(box.defaultButton, QMessageBox::Ok);
    EXPECT_EQ(box.escapeButton, QMessageBox::Cancel);

    EXPECT_EQ(events, (QStringList { "BeforeDelete", "AfterDelete" }));
    EXPECT_EQ(db->Rows(), ThreeCustomers().mid(1));
    EXPECT_EQ(company->text(), "Beta") << "the next record in Company order is current";
}

TEST_F(Navigator, DeleteAnsweredCancelLeavesTheRecord)
{
    Open();
    MessageDialog::QueueAnswer(QMessageBox::Cancel);
    Click(nbDelete);

    EXPECT_EQ(MessageDialog::Shown().size(), 1);
    // The question comes before BeforeDelete, so a refusal leaves no event at all.
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(db->Rows(), ThreeCustomers());
    EXPECT_EQ(company->text(), "Alpha");
}

TEST_F(Navigator, AnActionTheTableRefusesIsReportedAndTheEditStays)
{
    Open();
    Click(nbInsert);
    QTest::keyClicks(custNo, "2");  // Beta's key
    QTest::keyClicks(company, "Duplicate");
    MessageDialog::QueueAnswer(QMessageBox::Ok);
    Click(nbPost);

    ASSERT_EQ(MessageDialog::Shown().size(), 1);
    const MessageBoxRecord& box = MessageDialog::Shown().front();
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    // Messages begin with the object name that the fixture gives the table.
    EXPECT_TRUE(box.text.startsWith("Table1: ")) << box.text.toStdString();
    EXPECT_EQ(table->State(), TDataSetState::dsInsert);
    EXPECT_EQ(company->text(), "Duplicate");
    // The insert had begun, but AfterPost does not follow a post that failed.
    EXPECT_EQ(events, QStringList { "AfterInsert" });
    EXPECT_EQ(db->Rows(), ThreeCustomers());
}

TEST_F(Navigator, DeletingARecordAnotherUserDeletedIsReported)
{
    Open();
    // Plain SQL on the database goes round the table, which still has Alpha as its current record.
    db->Execute("DELETE FROM CUSTOMER WHERE CustNo = 1");
    MessageDialog::QueueAnswer(QMessageBox::Ok);
    // Two boxes are due: the first answer confirms the deletion, the second closes the error
    // report.
    MessageDialog::QueueAnswer(QMessageBox::Ok);
    Click(nbDelete);

    ASSERT_EQ(MessageDialog::Shown().size(), 2);
    EXPECT_EQ(MessageDialog::Shown()[1].icon, QMessageBox::Critical);
    // BeforeDelete runs before the deletion is attempted, and AfterDelete only after one that
    // worked.
    EXPECT_EQ(events, QStringList { "BeforeDelete" });
    EXPECT_EQ(db->Rows(), ThreeCustomers().mid(1));
}
