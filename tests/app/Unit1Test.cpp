#include "app/TreeFunc.h"
#include "app/Unit1.h"
#include "platform/data/ChangeLog.h"
#include "platform/data/EDatabaseError.h"
#include "platform/gui/TApplication.h"
#include "platform/tree/CaptionOrder.h"
#include "support/Backends.h"
#include "support/DatabaseFixture.h"
#include "support/FormTestBase.h"
#include "support/ScopedEnvironment.h"
#include "support/TreeString.h"

#include <QToolButton>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

// The rows mix the cases that sorting and grouping must get right: Gamma has no city, Paris and
// PARIS differ in case alone, Paris lies in two countries, and apple starts with a small letter.
const QList<CustomerRow> kCustomers = {
    {1, "Zeta", "Paris", "France"},
    {2, "Alpha", "Paris", "France"},
    {3, "Beta", "PARIS", "France"},
    {4, "Gamma", "", "France"},
    {5, "Delta", "Paris", "USA"},
    {6, "Epsilon", "Lyon", "France"},
    {7, "apple", "Lyon", "France"},
    {8, "Omega", "Oslo", "Norway"},
};
// Braces hold a node's children. France's first child has an empty caption, the city of Gamma;
// apple comes before Epsilon whatever its case, while Paris and PARIS stay two cities.
const char* const kTree =
    "France{{Gamma},Lyon{apple,Epsilon},Paris{Alpha,Zeta},PARIS{Beta}},Norway{Oslo{Omega}},USA{Paris{Delta}}";

// The main form on a fixture database, with every error report recorded
// instead of shown.
class Unit1Test : public ::testing::TestWithParam<DatabaseBackend>, protected FormTestBase {
protected:
    void SetUp() override
    {
        // A skip here keeps the test body from running. Errors are collected before a test opens
        // its form, so those raised while the form is made are caught too.
        SKIP_WITHOUT_SERVER(GetParam());
        CollectErrors();
    }

    void Open(const QList<CustomerRow>& rows = kCustomers, DatabaseFixtureOptions options = {})
    {
        // The test's parameter overrides any backend set in the options. Tests that make a
        // DatabaseFixture themselves go without this step.
        options.backend = GetParam();
        OpenForm(rows, options);
    }

    qint64 CurrentCustNo() const { return form->Table1->FieldByName("CustNo")->AsString().toLongLong(); }
    void Set(const char* field, const QString& value) { form->Table1->FieldByName(field)->SetAsString(value); }
};

TEST_P(Unit1Test, shouldBuildSortedTreeAndSelectFirstCompany)
{
    Open();

    EXPECT_EQ(Tree(), kTree);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_TRUE(form->FieldList.isEmpty());
    // The empty city stands between the two slashes. Gamma is the first company in tree order,
    // though its record is the fourth.
    EXPECT_EQ(Selected(), "France//Gamma");
    EXPECT_EQ(CurrentCustNo(), 4);
    EXPECT_TRUE(form->DataSource1->Enabled());
    EXPECT_FALSE(form->TreeView1->Items()->IsUpdating());
    EXPECT_TRUE(form->TreeView1->viewport()->updatesEnabled());

    for (int i = 0; i < form->TreeView1->Items()->Count(); ++i) {
        TTreeNode* node = form->TreeView1->Items()->Item(i);
        // State images run by level: country 1, city 2, company 3. Companies alone stand for a
        // record and carry its bookmark.
        EXPECT_EQ(node->StateIndex(), node->Level() + 1) << node->Text().toStdString();
        EXPECT_EQ(node->HasData(), node->Level() == 2) << node->Text().toStdString();
    }
    EXPECT_EQ(Node({"USA", "Paris", "Delta"})->Data().toLongLong(), 5);
    EXPECT_EQ(Node({"France", "PARIS", "Beta"})->Data().toLongLong(), 3);
}

TEST_P(Unit1Test, shouldGiveSharedLeafTheFirstRecordInCompanyOrder)
{
    DatabaseFixtureOptions options;
    // This table has no rule against two customers with the same path, which the test needs:
    // records 12 and 10 both read Norway/Oslo/Acme, and their one leaf must carry 10 although 12
    // comes first in the list.
    options.ddl = "CREATE TABLE CUSTOMER(CustNo INTEGER PRIMARY KEY, Company VARCHAR(30) NOT NULL, "
                  "City VARCHAR(20), Country VARCHAR(20))";
    Open({{12, "Acme", "Oslo", "Norway"}, {10, "Acme", "Oslo", "Norway"}, {11, "Zeta", "Oslo", "Norway"}}, options);

    EXPECT_EQ(Tree(), "Norway{Oslo{Acme,Zeta}}");
    EXPECT_EQ(Node({"Norway", "Oslo", "Acme"})->Data().toLongLong(), 10);
}

// The tree's read hands the stored bytes of each caption to the loader's
// thread: every caption must still read as the record's field reads it,
// whatever is stored (accents, characters beyond the first plane, a byte
// order mark, a number in a text column, bytes that are not UTF-8).
TEST_P(Unit1Test, shouldShowEachCaptionAsItsFieldReadsIt)
{
    Open({{1, "A", "x", "x"}, {2, "B", "x", "x"}, {3, "C", "x", "x"}, {4, "D", "x", "x"}, {5, "E", "x", "x"}});
    struct Stored {
        qint64 custNo;
        QByteArray company;
        QByteArray city;
        QByteArray country;
    };
    QList<Stored> stored{
        {1, "\xC3\x89lan", "\xC3\xA9lan", "\xC3\x85land"},
        {2, "Smile \xF0\x9F\x98\x80", "\xE6\x9D\xB1\xE4\xBA\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},
        {3, "\xEF\xBB\xBFMarked", "\xC3\xA9lan", "\xC3\x85land"},
    };
    // SQLite takes any bytes, and numbers, in a text column; elsewhere rows 4 and 5 keep their
    // plain captions.
    if (GetParam() == DatabaseBackend::Sqlite) {
        stored.append({4, "B\xE9ta", "Be\xC0\x80ta", "Cut\xE2\x82"});
        // A number stored in a text column reads as the field reads it.
        db->Execute(QStringLiteral("UPDATE CUSTOMER SET Company = 12.5, City = 7 WHERE CustNo = 5"));
    }
    for (const Stored& s : stored) {
        // SQLite stores the very bytes; the server takes text.
        auto value = [this](const QByteArray& bytes) {
            return GetParam() == DatabaseBackend::Sqlite ? QVariant(bytes) : QVariant(QString::fromUtf8(bytes));
        };
        // For SQLite the bytes are bound as a blob, and the cast makes them text without changing
        // them.
        db->Execute(QStringLiteral("UPDATE CUSTOMER SET Company = CAST(? AS TEXT), City = CAST(? AS TEXT), "
                                   "Country = CAST(? AS TEXT) WHERE CustNo = ?"),
                    {value(s.company), value(s.city), value(s.country), s.custNo});
    }
    // The old form goes before the new one is made, so that the two do not live side by side, and
    // the new one reads the changed rows.
    form.reset();
    form = std::make_unique<TForm1>();

    for (qint64 custNo = 1; custNo <= 5; ++custNo) {
        SCOPED_TRACE(custNo);
        form->Table1->GotoBookmark(TBookmark(custNo));
        // The expected path comes from the fields themselves, so the test asks that tree and field
        // agree, whatever text the bytes give.
        const QStringList path{form->Table1->FieldByName("Country")->AsString(),
                               form->Table1->FieldByName("City")->AsString(),
                               form->Table1->FieldByName("Company")->AsString()};
        const TTreeNode* leaf = Node(path);
        ASSERT_NE(leaf, nullptr) << path.join('/').toStdString();
        EXPECT_EQ(leaf->Data().toLongLong(), custNo);
    }
    // Rows 1 and 3 share country and city, which makes 2 nodes and 2 leaves. Row 2 adds 3. On
    // SQLite rows 4 and 5 add 3 each, 13 in all; on the server they share x/x and add 4, 11 in
    // all.
    EXPECT_EQ(form->TreeView1->Items()->Count(), GetParam() == DatabaseBackend::Sqlite ? 13 : 11);
}

TEST_P(Unit1Test, shouldSwitchEditorWithTheKindOfNodeSelected)
{
    Open();
    Select({"Norway", "Oslo", "Omega"});
    EXPECT_TRUE(form->DataSource1->Enabled());
    EXPECT_EQ(CurrentCustNo(), 8);

    for (const TStringList& path : {TStringList{"USA", "Paris"}, TStringList{"France"}}) {
        Select(path);
        EXPECT_FALSE(form->DataSource1->Enabled());
        EXPECT_EQ(CurrentCustNo(), 8) << "the table stays on its record";
    }
    Select({"USA", "Paris", "Delta"});
    EXPECT_TRUE(form->DataSource1->Enabled());
    EXPECT_EQ(CurrentCustNo(), 5);
}

TEST_P(Unit1Test, shouldMoveLeafToAnotherCityAndDropEmptiedCity)
{
    Open();
    Select({"France", "PARIS", "Beta"});

    form->Table1->Edit();
    // Edit() stores the path as it was before any change; the post needs it to find the leaf under
    // PARIS once the field says Lyon.
    EXPECT_EQ(form->FieldList, (TStringList{"France", "PARIS", "Beta"}));
    Set("City", "Lyon");
    form->Table1->Post();

    EXPECT_EQ(Tree(),
        "France{{Gamma},Lyon{apple,Beta,Epsilon},Paris{Alpha,Zeta}},Norway{Oslo{Omega}},USA{Paris{Delta}}");
    EXPECT_EQ(Selected(), "France/Lyon/Beta");
    EXPECT_EQ(CurrentCustNo(), 3);
    EXPECT_EQ(form->FieldList, (TStringList{"France", "Lyon", "Beta"}));
    EXPECT_TRUE(form->DataSource1->Enabled());
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

// A country a post creates goes to its place in caption order, as cities and
// companies do: whether the post is an edit, an insert or a re-post of the
// only company of a country, which deletes the country and makes it anew.
TEST_P(Unit1Test, shouldPutNewCountryInItsSortedPlace)
{
    struct Case {
        const char* name;
        TStringList select;  // empty: insert a record
        const char* field;
        const char* value;
        const char* tree;
        const char* selected;
    };
    const Case cases[] = {
        {"edit to a new first country", {"France", "Lyon", "apple"}, "Country", "Austria",
         "Austria{Lyon{apple}},France{{Gamma},Lyon{Epsilon},Paris{Alpha,Zeta},PARIS{Beta}},Norway{Oslo{Omega}},"
         "USA{Paris{Delta}}",
         "Austria/Lyon/apple"},
        {"edit to a country between two", {"France", "Lyon", "apple"}, "Country", "Italy",
         "France{{Gamma},Lyon{Epsilon},Paris{Alpha,Zeta},PARIS{Beta}},Italy{Lyon{apple}},Norway{Oslo{Omega}},"
         "USA{Paris{Delta}}",
         "Italy/Lyon/apple"},
        {"insert into a new country", {}, "Country", "Spain",
         "France{{Gamma},Lyon{apple,Epsilon},Paris{Alpha,Zeta},PARIS{Beta}},Norway{Oslo{Omega}},Spain{Bern{Kappa}},"
         "USA{Paris{Delta}}",
         "Spain/Bern/Kappa"},
        {"only company of a country re-posted", {"Norway", "Oslo", "Omega"}, "CustNo", "80", kTree,
         "Norway/Oslo/Omega"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open();
        if (c.select.isEmpty()) {
            form->Table1->Insert();
            Set("CustNo", "20");
            Set("Company", "Kappa");
            Set("City", "Bern");
        } else {
            Select(c.select);
            form->Table1->Edit();
        }
        Set(c.field, c.value);
        form->Table1->Post();

        EXPECT_EQ(Tree(), QString(c.tree));
        EXPECT_EQ(Selected(), QString(c.selected));
        EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    }
    // This is still the form of the last case, which changed key 8 to 80, so that case has to stay
    // last in the list.
    EXPECT_EQ(Node({"Norway", "Oslo", "Omega"})->Data().toLongLong(), 80) << "the leaf carries the new bookmark";
    EXPECT_EQ(CurrentCustNo(), 80);
}

TEST_P(Unit1Test, shouldAddInsertedRecordAndSelectIt)
{
    Open();
    form->Table1->Insert();
    // A new record has no old leaf, so there must be no path left for the post to take out.
    EXPECT_TRUE(form->FieldList.isEmpty());
    Set("CustNo", "20");
    Set("Company", "Kappa");
    Set("City", "Paris");
    Set("Country", "France");
    form->Table1->Post();

    EXPECT_EQ(Tree(), "France{{Gamma},Lyon{apple,Epsilon},Paris{Alpha,Kappa,Zeta},PARIS{Beta}},"
                      "Norway{Oslo{Omega}},USA{Paris{Delta}}");
    EXPECT_EQ(Selected(), "France/Paris/Kappa");
    EXPECT_EQ(Node({"France", "Paris", "Kappa"})->Data().toLongLong(), 20);
    EXPECT_EQ(CurrentCustNo(), 20);
}

TEST_P(Unit1Test, shouldChangeNothingWhenEditOrInsertIsCancelled)
{
    Open();
    Select({"USA", "Paris", "Delta"});
    form->Table1->Edit();
    Set("City", "Boston");
    form->Table1->Cancel();
    // The order matters for the last check: the edit fills FieldList with USA/Paris/Delta, and the
    // insert after it empties the list.
    form->Table1->Insert();
    Set("Company", "Nobody");
    form->Table1->Cancel();

    EXPECT_EQ(Tree(), kTree);
    EXPECT_EQ(Selected(), "USA/Paris/Delta");
    EXPECT_TRUE(form->FieldList.isEmpty()) << "the insert cleared the path the edit remembered";
}

TEST_P(Unit1Test, shouldRemoveDeletedLeafAndEmptiedAncestors)
{
    Open();
    Select({"USA", "Paris", "Delta"});
    form->Table1->Delete();

    // Delta was the one company in USA/Paris, so city and country go too; the Paris of France is
    // another node and stays.
    EXPECT_EQ(Tree(), "France{{Gamma},Lyon{apple,Epsilon},Paris{Alpha,Zeta},PARIS{Beta}},Norway{Oslo{Omega}}");
    EXPECT_EQ(form->FieldList, (TStringList{"USA", "Paris", "Delta"}));
    // No neighbour is selected in its place, so the editor goes off although seven records remain.
    EXPECT_EQ(form->TreeView1->Selected(), nullptr);
    EXPECT_FALSE(form->DataSource1->Enabled());
    EXPECT_EQ(db->Rows().size(), kCustomers.size() - 1);
}

TEST_P(Unit1Test, shouldKeepOldPathAfterRefusedPostAndUseItOnRetry)
{
    Open();
    Select({"France", "Paris", "Alpha"});
    form->Table1->Edit();
    Set("City", "Lyon");
    // The empty Company makes the post fail, with City already changed to Lyon. The remembered
    // path must outlast the failure, or the retry would look for the old leaf in the wrong city.
    Set("Company", "");
    EXPECT_THROW(form->Table1->Post(), Exception);
    EXPECT_EQ(form->FieldList, (TStringList{"France", "Paris", "Alpha"}));
    EXPECT_EQ(Tree(), kTree);

    Set("Company", "Alpha");
    form->Table1->Post();
    EXPECT_EQ(Tree(),
        "France{{Gamma},Lyon{Alpha,apple,Epsilon},Paris{Zeta},PARIS{Beta}},Norway{Oslo{Omega}},USA{Paris{Delta}}");
}

// A post takes its record's old leaf away and selects the new one: the
// editor stays on throughout, its fields never blank in between.
TEST_P(Unit1Test, shouldKeepTheEditorOnThroughAPost)
{
    Open();
    ShowForm();
    Select({"France", "Paris", "Alpha"});
    form->Table1->Edit();
    Set("City", "Lyon");
    QStringList shown;
    // Records each text the City field passes through; a blank one would mean that the editor was
    // off or on no record for a moment.
    QObject::connect(form->DBEdit3, &QLineEdit::textChanged, [&shown](const QString& text) { shown << text; });
    form->Table1->Post();

    EXPECT_EQ(Selected(), "France/Lyon/Alpha");
    EXPECT_TRUE(form->DataSource1->Enabled());
    EXPECT_EQ(form->DBEdit3->text(), "Lyon");
    EXPECT_FALSE(shown.contains(QString())) << shown.join(u'|').toStdString();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_P(Unit1Test, shouldPostEditedRecordThenShowAndSelectTheChosenCompany)
{
    Open();
    Select({"France", "PARIS", "Beta"});
    form->Table1->Edit();
    Set("City", "Lyon");

    // Selecting another company posts the open edit first. Beta's move to Lyon must be done before
    // the table goes to record 5.
    Select({"USA", "Paris", "Delta"});  // the user clicks another company

    EXPECT_EQ(Tree(),
        "France{{Gamma},Lyon{apple,Beta,Epsilon},Paris{Alpha,Zeta}},Norway{Oslo{Omega}},USA{Paris{Delta}}");
    EXPECT_EQ(Selected(), "USA/Paris/Delta");
    EXPECT_EQ(CurrentCustNo(), 5);
    EXPECT_EQ(form->Table1->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(db->Scalar("SELECT City FROM CUSTOMER WHERE CustNo = 3").toString(), "Lyon");
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_P(Unit1Test, shouldReturnSelectionToEditedRecordWhenItsPostIsRefused)
{
    Open();
    Select({"France", "PARIS", "Beta"});
    form->Table1->Edit();
    Set("Company", "");

    Select({"USA", "Paris", "Delta"});  // the post this click makes is refused

    EXPECT_EQ(errors, QStringList{FoldedFor(GetParam(), "Table1: Field 'Company' must have a value")});
    // Table1 is still editing record 3, so the highlight has to go back to Beta and not stay on
    // Delta.
    EXPECT_EQ(Selected(), "France/PARIS/Beta");
    EXPECT_EQ(form->Table1->State(), TDataSetState::dsEdit);
    EXPECT_EQ(CurrentCustNo(), 3);
    EXPECT_TRUE(form->DataSource1->Enabled());
    EXPECT_EQ(Tree(), kTree);

    // Cancelling leaves tree and table agreeing on that record.
    form->Table1->Cancel();
    EXPECT_EQ(form->Table1->FieldByName("Company")->AsString(), "Beta");
    EXPECT_EQ(Selected(), "France/PARIS/Beta");
}

TEST_P(Unit1Test, shouldPostWhenEditedRecordsOwnOldLeafIsChosenAgain)
{
    struct Case {
        const char* field;
        const char* value;
        const char* tree;
        const char* selected;
        qint64 custNo;
    };
    const Case cases[] = {
        {"City", "Lyon", "France{{Gamma},Lyon{Alpha,apple,Epsilon},Paris{Zeta},PARIS{Beta}},Norway{Oslo{Omega}},"
                         "USA{Paris{Delta}}", "France/Lyon/Alpha", 2},
        // A new key: the old leaf's bookmark finds nothing once posted.
        {"CustNo", "22", kTree, "France/Paris/Alpha", 22},
    };
    for (const Case& c : cases) {
        Open();
        Select({"France", "Paris", "Alpha"});
        form->Table1->Edit();
        Set(c.field, c.value);
        // Choosing a country posts nothing, so the edit is still open when the old leaf is chosen
        // next.
        Select({"France"});  // a look at the country: the editor goes off
        // This choice makes the post, and the node chosen goes away with it. The selection has to
        // end on the leaf made in its place: for the key changed from 2 to 22, the one that
        // carries 22.
        Select({"France", "Paris", "Alpha"});  // the old leaf, which the post deletes

        EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
        EXPECT_EQ(Tree(), c.tree) << c.field;
        EXPECT_EQ(Selected(), c.selected) << c.field;
        EXPECT_EQ(CurrentCustNo(), c.custNo) << c.field;
        EXPECT_EQ(form->Table1->State(), TDataSetState::dsBrowse);
        EXPECT_TRUE(form->DataSource1->Enabled());
    }
}

TEST_P(Unit1Test, shouldRemoveStoredPathWhenDeletingAfterRefusedPost)
{
    Open({{1, "Alpha", "Paris", "France"}, {2, "Alpha", "Lyon", "France"}, {3, "Beta", "Lyon", "France"}});
    Select({"France", "Lyon", "Alpha"});
    form->Table1->Edit();
    Set("City", "Paris");  // France/Paris/Alpha exists: the post is refused
    EXPECT_THROW(form->Table1->Post(), Exception);

    // The delete comes while the edit still holds the typed Paris. It has to take out
    // France/Lyon/Alpha, where record 2 is stored; going by the fields would remove the leaf of
    // record 1.
    form->Table1->Delete();

    EXPECT_EQ(Tree(), "France{Lyon{Beta},Paris{Alpha}}");
    EXPECT_EQ(form->FieldList, (TStringList{"France", "Lyon", "Alpha"}));
    EXPECT_EQ(db->Rows(), (QList<CustomerRow>{{1, "Alpha", "Paris", "France"}, {3, "Beta", "Lyon", "France"}}));
}

// Another user moves Beta from Lyon to Nice while the tree still shows it
// under Lyon. Whatever this window then posts or deletes, the leaf it takes
// out is the one on show: one leaf per record, and none left behind.
TEST_P(Unit1Test, shouldTakeOutTheLeafOnShowWhenAnotherUserMovedTheRecord)
{
    struct Case {
        const char* name;
        std::function<void()> act;
        const char* tree;
    };
    const QList<CustomerRow> rows = {
        {1, "Alpha", "Paris", "France"}, {2, "Beta", "Lyon", "France"}, {3, "Gamma", "Lyon", "France"}};
    // Goes straight to the database, so the tree keeps Beta under Lyon.
    auto moveBeta = [this] { db->Execute("UPDATE CUSTOMER SET City = 'Nice' WHERE CustNo = 2"); };
    auto renameBeta = [this] {
        form->Table1->Edit();
        Set("Company", "Beta2");
    };
    const Case cases[] = {
        {"read after the move, then edited",
         [&] {
             moveBeta();
             // Going to Alpha and back makes the table read Beta again: the record now says Nice
             // while its leaf is still under Lyon.
             Select({"France", "Paris", "Alpha"});
             Select({"France", "Lyon", "Beta"});
             renameBeta();
             form->Table1->Post();
         },
         "France{Lyon{Gamma},Nice{Beta2},Paris{Alpha}}"},
        {"read before the move, refused, cancelled and edited again",
         [&] {
             // Here the table still holds Beta as read before the move, so the first post is
             // refused. The second edit starts from the stored row, which is why Beta2 ends up in
             // Nice.
             moveBeta();
             renameBeta();
             EXPECT_THROW(form->Table1->Post(), Exception) << "changed by another user";
             form->Table1->Cancel();
             renameBeta();
             form->Table1->Post();
         },
         "France{Lyon{Gamma},Nice{Beta2},Paris{Alpha}}"},
        {"read after the move, then deleted",
         [&] {
             moveBeta();
             Select({"France", "Paris", "Alpha"});
             Select({"France", "Lyon", "Beta"});
             form->Table1->Delete();
         },
         "France{Lyon{Gamma},Paris{Alpha}}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(rows);
        // Beta is the first company in the tree, so opening the form selects it and reads its
        // record before any case acts.
        ASSERT_EQ(Selected(), "France/Lyon/Beta");
        c.act();
        EXPECT_EQ(Tree(), QString(c.tree));
        EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();

        // Deleting the record takes its only leaf out.
        if (form->TreeView1->Selected()) {
            // The first two cases get here with Beta2 selected; the third has deleted its record
            // already and has no selection.
            form->Table1->Delete();
            EXPECT_EQ(Tree(), "France{Lyon{Gamma},Paris{Alpha}}");
        }
        EXPECT_EQ(db->Rows(), (QList<CustomerRow>{rows[0], rows[2]}));
    }
}

// After a delete nothing is selected and the editor is off. A company whose
// record cannot be read then leaves it so: the editor never shows a record
// no highlighted leaf stands for.
TEST_P(Unit1Test, shouldKeepEditorOffWhenCompanyChosenAfterADeleteCannotBeRead)
{
    struct Case {
        const char* name;
        const char* before;  // another user's statement before the choice
        // Undoes the statement before, or is null when there is nothing to undo.
        const char* after;
    };
    const Case cases[] = {
        {"deleted by another user", "DELETE FROM CUSTOMER WHERE CustNo = 8", nullptr},
        {"locked by another user", "BEGIN EXCLUSIVE", "ROLLBACK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (GetParam() == DatabaseBackend::Postgres && QByteArray(c.before).startsWith("BEGIN"))
            continue;  // locks of a server are checked by the table's own tests
        DatabaseFixtureOptions options;
        // With no waiting time, a read of the locked file fails at once.
        options.busyTimeoutMs = 0;
        Open(kCustomers, options);
        Select({"USA", "Paris", "Delta"});
        form->Table1->Delete();
        ASSERT_FALSE(form->DataSource1->Enabled());
        db->Execute(c.before);

        Select({"Norway", "Oslo", "Omega"});
        // The lock is let go here, after the choice has failed, so that it does not outlast its
        // case.
        if (c.after)
            db->Execute(c.after);

        EXPECT_EQ(errors.size(), 1);
        // There is no earlier leaf to go back to, unlike after a refused post, so the selection is
        // emptied rather than left on Omega.
        EXPECT_EQ(form->TreeView1->Selected(), nullptr);
        EXPECT_FALSE(form->DataSource1->Enabled());
        EXPECT_FALSE(form->DBNavigator1->Button(nbDelete)->isEnabled());
        errors.clear();
    }
}

TEST_P(Unit1Test, shouldOpenEmptyTableWithoutErrorAndTakeAFirstRecord)
{
    // The empty list has to be given, since leaving it out would mean kCustomers.
    Open({});
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_EQ(Tree(), "");
    EXPECT_EQ(form->TreeView1->Selected(), nullptr);
    // An empty table keeps the editor on, unlike the loss of a selection while records remain:
    // there must be a way to insert the first one.
    EXPECT_TRUE(form->DataSource1->Enabled());

    form->Table1->Insert();
    Set("CustNo", "1");
    Set("Company", "First");
    Set("City", "Bern");
    Set("Country", "Switzerland");
    form->Table1->Post();
    EXPECT_EQ(Tree(), "Switzerland{Bern{First}}");
    EXPECT_EQ(Selected(), "Switzerland/Bern/First");

    // Deleting the last record again leaves the editor on for the next one.
    form->Table1->Delete();
    EXPECT_EQ(Tree(), "");
    EXPECT_TRUE(form->DataSource1->Enabled());
}

// A table without one of the path's fields cannot be shown as a tree: the
// form is not made (a start-up error), rather than a window that can do nothing.
TEST_P(Unit1Test, shouldNotCreateFormWhenAPathFieldIsMissing)
{
    for (const char* missing : {"City", "Country"}) {
        SCOPED_TRACE(missing);
        DatabaseFixtureOptions options;
        options.backend = GetParam();
        // The table has Town in place of the field under test, and %1 is filled with the other
        // one. When City is missing, that gives Town and Country.
        options.ddl = QStringLiteral("CREATE TABLE CUSTOMER(CustNo INTEGER PRIMARY KEY, Company VARCHAR(30) NOT NULL, "
                                     "Town VARCHAR(20), %1 VARCHAR(20))")
                          .arg(missing == QStringLiteral("City") ? "Country" : "City");
        CloseForm();
        db = std::make_unique<DatabaseFixture>(QList<CustomerRow>{{1, "Alpha", "Paris", "France"}}, options);
        try {
            TForm1 broken;
            ADD_FAILURE() << "the form was made";
        } catch (const EDatabaseError& error) {
            // Asked for as the form asks: "city" in lower case.
            EXPECT_EQ(error.Message(), QStringLiteral("Table1: Field '%1' not found")
                                           .arg(missing == QStringLiteral("City") ? "city" : missing));
        }
    }
    EXPECT_TRUE(errors.isEmpty()) << "no box of its own: the start-up error says it";
}

TEST_P(Unit1Test, shouldNotCreateFormWhenTableCannotBeOpened)
{
    DatabaseFixtureOptions options;
    // The fixture offers its database under another alias, so the one the form asks for is not
    // found.
    options.alias = "ELSEWHERE";
    options.backend = GetParam();
    db = std::make_unique<DatabaseFixture>(kCustomers, options);
    EXPECT_THROW(TForm1 broken, Exception);
}

TEST_P(Unit1Test, shouldSayInTheTitleWhyTheTableTakesNoChanges)
{
    if (GetParam() == DatabaseBackend::Postgres)
        GTEST_SKIP() << "the server's reasons are checked by the table's own tests";
    Open();
    EXPECT_EQ(form->Caption(), "Form1");

    DatabaseFixtureOptions options;
    options.readOnlyAlias = true;
    Open(kCustomers, options);
    EXPECT_EQ(form->Caption(), "Form1 (read-only: readonly=true in the alias file)");
    EXPECT_FALSE(form->Table1->CanModify());
}

// A role given the table but not its change log: the window works and
// follows other users, slowly, and its title says so and why.
TEST_P(Unit1Test, shouldSayInTheTitleWhyItFollowsSlowlyWithoutTheRightToReadTheChangeLog)
{
    if (GetParam() != DatabaseBackend::Postgres)
        GTEST_SKIP() << "SQLite has no users: whoever may read the file reads its log";
    DatabaseFixtureOptions options;
    options.backend = GetParam();
    db = std::make_unique<DatabaseFixture>(kCustomers, options);
    ChangeLog::Install(db->Alias(), "CUSTOMER.DB");
    // Given the table after the log was added, as the README's grants once read.
    const QString clerk = db->MakeRole("clerk");
    db->Execute(QStringLiteral("GRANT USAGE ON SCHEMA %2 TO %1; GRANT SELECT, INSERT, UPDATE, DELETE ON customer TO %1")
                    .arg(clerk, db->Schema()));
    db->WriteAliasesAs(clerk);

    form = std::make_unique<TForm1>();
    EXPECT_EQ(form->Caption(), "Form1 (following slowly: no right to read customer_changes)");
    EXPECT_FALSE(form->Table1->HasChangeLog());
    EXPECT_TRUE(form->Table1->CanModify());

    db->Execute(QStringLiteral("GRANT SELECT ON customer_changes TO %1").arg(clerk));
    form.reset();
    form = std::make_unique<TForm1>();
    EXPECT_EQ(form->Caption(), "Form1");
    EXPECT_TRUE(form->Table1->HasChangeLog());
    form.reset();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

// A server reached over TCP without TLS can be read and changed on the way:
// the title says so, as it says why a table is read-only. A Unix socket
// never leaves the machine; TLS, however it was asked for, says nothing.
TEST_P(Unit1Test, shouldSayInTheTitleThatAConnectionOverTcpIsNotEncrypted)
{
    if (GetParam() != DatabaseBackend::Postgres)
        GTEST_SKIP() << "a file is not reached over a network";
    if (DatabaseFixture::TcpHost().isEmpty())
        GTEST_SKIP() << "the test server listens on no TCP port (scripts/pg-sandbox run --tcp)";
    const QString plain = QStringLiteral("Form1 (not encrypted: the connection to server %1 port %2 is plain TCP; "
                                         "sslmode=verify-full in the alias makes it encrypted to the server it names)")
                              .arg(DatabaseFixture::TcpHost(), qEnvironmentVariable("CUSTOMER_TREE_TEST_PGPORT"));
    const QString certificate = qEnvironmentVariable("CUSTOMER_TREE_TEST_TCP_ROOTCERT");
    const struct {
        const char* name;
        QStringList lines;  // besides host, port, user, dbname and schema
        bool tlsRefused;    // the server takes the role over plain TCP only
        QString title;
    } cases[] = {
        {"sslmode=disable", {QStringLiteral("sslmode=disable")}, false, plain},
        {"libpq's default, TLS refused", {}, true, plain},
        {"libpq's default, TLS offered", {}, false, QStringLiteral("Form1")},
        {"sslmode=verify-full with the server's certificate",
         {QStringLiteral("sslmode=verify-full"), QStringLiteral("sslrootcert=") + certificate}, false, QStringLiteral("Form1")},
    };
    Open();
    EXPECT_EQ(form->Caption(), "Form1") << "through the socket";
    const ScopedEnvironment password("PGPASSWORD", QByteArray(DatabaseFixture::kTcpPassword));
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList lines = db->TcpAliasLines(QStringLiteral("%1_tcp%2").arg(db->Schema()).arg(++number), c.tlsRefused);
        db->WriteAliasesText((QStringList{QStringLiteral("[DBDEMOS]")} + lines + c.lines).join(u'\n').toUtf8() + '\n');
        form.reset();

        form = std::make_unique<TForm1>();

        EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
        EXPECT_EQ(form->Caption(), c.title);
        EXPECT_EQ(Tree(), kTree);
    }
}

// The table opens (its first records read well) but a page further on is
// damaged: no tree of only the customers before it, and no editing.
TEST_P(Unit1Test, shouldShowNoTreeAndNoEditorWhenTheTableCannotBeReadToTheEnd)
{
    if (GetParam() == DatabaseBackend::Postgres)
        GTEST_SKIP() << "damages a page of an SQLite file";
    QList<CustomerRow> rows;
    // Numbers padded to three digits, Co001 to Co200, make the order by name the same as the order
    // by number.
    for (int i = 1; i <= 200; ++i)
        rows << CustomerRow{i, QStringLiteral("Co%1").arg(i, 3, 10, QLatin1Char('0')), "City", "Land"};
    db = std::make_unique<DatabaseFixture>(rows);
    // Each Street gets a mark of 11 characters and 160 zeros, 171 in all. That spreads 200 rows
    // over more than 34,000 bytes, so the row marked 150 lies well behind the first ones.
    db->Execute("UPDATE CUSTOMER SET Street = printf('street-%03d-', CustNo) || hex(zeroblob(80))");
    db->DamagePageHolding("street-150-");

    // Made directly and not by Open(), because the damage has to be in the file before the form
    // reads it.
    form = std::make_unique<TForm1>();

    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Table1: The database file '%1' is damaged: ").arg(db->DatabasePath())))
        << errors[0].toStdString();
    EXPECT_EQ(form->TreeView1->Items()->Count(), 0);
    EXPECT_FALSE(form->DataSource1->Enabled());
    EXPECT_FALSE(form->Table1->CanModify());
    EXPECT_TRUE(form->Caption().startsWith("Form1 (read-only: The database file")) << form->Caption().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Backends, Unit1Test, AllBackends(), BackendName);

} // namespace
