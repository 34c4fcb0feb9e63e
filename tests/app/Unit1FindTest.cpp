#include "app/CustomerFind.h"
#include "app/FindBar.h"
#include "app/TreeFunc.h"
#include "app/Unit1.h"
#include "platform/data/ChangeLog.h"
#include "platform/data/FindIndexQuery.h"
#include "support/Backends.h"
#include "support/DatabaseFixture.h"
#include "support/FormTestBase.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Countries, cities and companies that differ in case and accents, and a
// CustNo that is also part of a company's name.
const QList<CustomerRow> kCustomers = {
    {1, "Lambda Oy", "Zürich", "Switzerland"}, {2, "Alpha AG", "Zurich", "Switzerland"},
    {3, "Beta", "Bern", "Switzerland"},        {4, "ZURICH TOOLS", "Oslo", "Norway"},
    {5, "Gamma", "Oslo", "Norway"},            {6, "Delta 42", "Lyon", "France"},
    {42, "Epsilon", "Paris", "France"},
};

// The window with its find field, on each backend; other users' changes
// come from the fixture's own connection through the change log.
class Unit1FindTest : public ::testing::TestWithParam<BackendAndMode>, protected FormTestBase {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_SERVER(GetParam());
        CollectErrors();
        DatabaseFixtureOptions options;
        options.backend = GetParam();
        options.tree = GetParam().TreeSetting();
        db = std::make_unique<DatabaseFixture>(kCustomers, options);
        ChangeLog::Install(db->Alias(), QStringLiteral("CUSTOMER.DB"));
        // Read on demand, the find runs in the database, through its find index.
        if (GetParam().OnDemand()) {
            if (GetParam() == DatabaseBackend::Postgres)
                db->Execute("DO $$ BEGIN PERFORM pg_advisory_xact_lock(7081); CREATE SCHEMA IF NOT EXISTS trigrams; "
                            "CREATE EXTENSION IF NOT EXISTS pg_trgm SCHEMA trigrams; END $$");
            FindIndexQuery::Install(db->Alias(), QStringLiteral("CUSTOMER.DB"),
                                    {QStringLiteral("Country"), QStringLiteral("City"), QStringLiteral("Company")});
        }
        if (GetParam() == DatabaseBackend::Postgres)
            db->Execute("SELECT pg_stat_force_next_flush()");
        form = std::make_unique<TForm1>();
        form->Table1->SetFollowIntervals({.pollMs = 20, .wholeTableMs = 200});
        ShowForm();
    }
    void TearDown() override
    {
        form.reset();
        EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    }

    FindBar& Bar() const { return *form->Find(); }
    QString CountShown() const { return Bar().CountLabel()->text(); }

    // Ctrl+F, then the text typed into the field (what it held is replaced:
    // Ctrl+F selects it).
    void Find(const QString& text)
    {
        QTest::keyClick(form.get(), Qt::Key_F, Qt::ControlModifier);
        ASSERT_TRUE(Bar().isVisible());
        ASSERT_TRUE(Bar().Field()->hasFocus());
        if (text.isEmpty())
            QTest::keyClick(Bar().Field(), Qt::Key_Delete);
        else
            QTest::keyClicks(Bar().Field(), text);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Bar().IsCounted(); }));
    }
    void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::keyClick(Bar().Field(), key, modifiers);
    }
    bool CountBecomes(const QString& text) const
    {
        return QTest::qWaitFor([&] { return CountShown() == text; }, 10000);
    }
    QString EditorCompany() const { return form->DBEdit2->text(); }
};

struct FindCase {
    const char* typed;
    const char* count;
    QStringList matches;  // in the tree's order
};

// Each text: the count while typing, then Enter round all matches and once
// more to the first, Shift+Enter back round to the last; the editor follows.
TEST_P(Unit1FindTest, shouldFindCompaniesByTheirOwnCityOrCountryCaptionOrCustNo)
{
    const FindCase cases[] = {
        {"zurich", "3 matches", {"Norway/Oslo/ZURICH TOOLS", "Switzerland/Zurich/Alpha AG", "Switzerland/Zürich/Lambda Oy"}},
        {"ZÜRICH", "3 matches", {"Norway/Oslo/ZURICH TOOLS", "Switzerland/Zurich/Alpha AG", "Switzerland/Zürich/Lambda Oy"}},
        {"oy", "1 match", {"Switzerland/Zürich/Lambda Oy"}},
        {"42", "2 matches", {"France/Lyon/Delta 42", "France/Paris/Epsilon"}},
        {"NORW", "2 matches", {"Norway/Oslo/Gamma", "Norway/Oslo/ZURICH TOOLS"}},
        {"Kappa", "No matches", {}},
    };
    for (const FindCase& c : cases) {
        SCOPED_TRACE(c.typed);
        Select({"France", "Lyon"});
        Find(QString::fromUtf8(c.typed));
        EXPECT_EQ(CountShown(), c.count);
        const int n = int(c.matches.size());
        for (int i = 0; i <= n; ++i) {
            Press(Qt::Key_Return);
            if (n == 0)
                break;
            EXPECT_EQ(Selected(), c.matches[i % n]);
            EXPECT_EQ(CountShown(), QStringLiteral("%1 of %2").arg(i % n + 1).arg(n));
            EXPECT_EQ(EditorCompany(), c.matches[i % n].section(u'/', 2));
        }
        if (n == 0) {
            EXPECT_EQ(Selected(), "France/Lyon");
            continue;
        }
        Press(Qt::Key_Return, Qt::ShiftModifier);  // from the first: round to the last
        EXPECT_EQ(Selected(), c.matches[n - 1]);
        Press(Qt::Key_F3);
        EXPECT_EQ(Selected(), c.matches[0]);
        Press(Qt::Key_F3, Qt::ShiftModifier);
        EXPECT_EQ(Selected(), c.matches[n - 1]);
        EXPECT_TRUE(form->TreeView1->isExpanded(form->TreeView1->Items()->IndexOf(form->TreeView1->Selected()->Parent())));
    }
}

TEST_P(Unit1FindTest, shouldCloseOnEscapeAndSelectTheTextOnCtrlFAgain)
{
    EXPECT_FALSE(Bar().isVisible());  // until asked for
    Find("oy");
    EXPECT_EQ(Bar().Field()->accessibleName(), "Find");
    Press(Qt::Key_Escape);
    EXPECT_FALSE(Bar().isVisible());
    EXPECT_TRUE(form->TreeView1->hasFocus());
    QTest::keyClick(form.get(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(Bar().Field()->selectedText(), "oy");
    EXPECT_TRUE(CountBecomes("1 match"));
}

// A jump while a changed record is being edited goes through the selection
// handler: the record is posted (and is found under its new name), then the
// match is shown.
TEST_P(Unit1FindTest, shouldPostTheRecordBeingEditedWhenJumping)
{
    Select({"Switzerland", "Bern", "Beta"});
    form->Table1->Edit();
    form->Table1->FieldByName("Company")->SetAsString("Beta Zurich");
    Find("zurich");
    EXPECT_EQ(CountShown(), "3 matches");
    Press(Qt::Key_Return);
    EXPECT_EQ(Selected(), "Switzerland/Zurich/Alpha AG");
    EXPECT_EQ(EditorCompany(), "Alpha AG");
    EXPECT_NE(Node({"Switzerland", "Bern", "Beta Zurich"}), nullptr);
    EXPECT_TRUE(db->Rows().contains(CustomerRow{3, "Beta Zurich", "Bern", "Switzerland"}));
    EXPECT_TRUE(CountBecomes("3 of 4"));
}

// Other users' inserts, renames and deletes change the count; a match
// another user deleted is never gone to; the user's own post and delete
// count too.
TEST_P(Unit1FindTest, shouldFollowTheTableInTheCount)
{
    Find("zurich");
    EXPECT_EQ(CountShown(), "3 matches");
    db->Insert({8, "Kappa", "Zurich", "Switzerland"});
    EXPECT_TRUE(CountBecomes("4 matches"));
    Press(Qt::Key_Return);
    EXPECT_EQ(Selected(), "Norway/Oslo/ZURICH TOOLS");

    db->Execute("DELETE FROM CUSTOMER WHERE CustNo IN (2, 8)");
    EXPECT_TRUE(CountBecomes("1 of 2"));
    db->Execute("UPDATE CUSTOMER SET Company = 'Gamma Zurich' WHERE CustNo = 5");
    EXPECT_TRUE(CountBecomes("2 of 3"));
    Press(Qt::Key_Return);
    EXPECT_EQ(Selected(), "Switzerland/Zürich/Lambda Oy");
    EXPECT_EQ(CountShown(), "3 of 3");

    form->Table1->Delete();
    EXPECT_TRUE(CountBecomes("2 matches"));
    Press(Qt::Key_Return);
    EXPECT_EQ(Selected(), "Norway/Oslo/Gamma Zurich");

    form->Table1->Insert();
    form->Table1->FieldByName("CustNo")->SetAsString("9");
    form->Table1->FieldByName("Company")->SetAsString("Omega");
    form->Table1->FieldByName("City")->SetAsString("ZÜRICH");
    form->Table1->FieldByName("Country")->SetAsString("Switzerland");
    form->Table1->Post();
    EXPECT_TRUE(CountBecomes("3 of 3"));  // the post selects its new leaf, a match
    EXPECT_EQ(Selected(), "Switzerland/ZÜRICH/Omega");
}

// A letter typed on is counted among what the text before found; that must
// never lose what the longer text finds as a text of its own: a company the
// text before found through its country, a CustNo the text before did not
// hold, a company another user added in between.
TEST_P(Unit1FindTest, shouldCountEachLetterTypedOnAsTheWholeTextWould)
{
    auto typeOn = [&](const QString& keys) {
        QTest::keyClicks(Bar().Field(), keys);
        return QTest::qWaitFor([&] { return Bar().IsCounted(); });
    };
    Find("a");
    EXPECT_EQ(CountShown(), "7 matches");  // every country holds an "a"
    ASSERT_TRUE(typeOn("l"));
    EXPECT_EQ(CountShown(), "1 match");  // Alpha AG, by its own caption

    Find("4");
    EXPECT_EQ(CountShown(), "2 matches");  // CustNo 4 and Delta 42
    ASSERT_TRUE(typeOn("2"));
    EXPECT_EQ(CountShown(), "2 matches");  // Delta 42 and CustNo 42
    Press(Qt::Key_Return);
    Press(Qt::Key_Return);
    EXPECT_EQ(Selected(), "France/Paris/Epsilon");

    Find("e");
    EXPECT_EQ(CountShown(), "5 matches");
    db->Insert({8, "Xenon", "Oslo", "Norway"});
    EXPECT_TRUE(CountBecomes("6 matches"));
    ASSERT_TRUE(typeOn("n"));
    EXPECT_EQ(CountShown(), "1 match");
    Press(Qt::Key_Return);
    EXPECT_EQ(Selected(), "Norway/Oslo/Xenon");
    QTest::keyClick(Bar().Field(), Qt::Key_Backspace);  // "e" again: not a narrowing
    ASSERT_TRUE(QTest::qWaitFor([&] { return Bar().IsCounted(); }));
    EXPECT_EQ(CountShown(), "6 matches");
}

// A country's and a city's tooltip and accessible description say how many
// companies they hold, after posts and deletes too.
TEST_P(Unit1FindTest, shouldTellHowManyCompaniesEachGroupHolds)
{
    auto said = [&](const QStringList& path) {
        const QModelIndex index = form->TreeView1->Items()->IndexOf(Node(path));
        EXPECT_EQ(index.data(Qt::ToolTipRole), index.data(Qt::AccessibleDescriptionRole));
        return index.data(Qt::ToolTipRole).toString();
    };
    EXPECT_EQ(said({"Switzerland"}), "3 companies");
    EXPECT_EQ(said({"Switzerland", "Bern"}), "1 company");
    EXPECT_EQ(said({"Switzerland", "Bern", "Beta"}), "");

    Select({"Norway", "Oslo", "Gamma"});
    form->Table1->Edit();
    form->Table1->FieldByName("City")->SetAsString("Bern");
    form->Table1->FieldByName("Country")->SetAsString("Switzerland");
    form->Table1->Post();
    EXPECT_EQ(said({"Switzerland"}), "4 companies");
    EXPECT_EQ(said({"Switzerland", "Bern"}), "2 companies");
    EXPECT_EQ(said({"Norway"}), "1 company");

    Select({"Switzerland", "Bern", "Beta"});
    form->Table1->Delete();
    EXPECT_EQ(said({"Switzerland"}), "3 companies");
    EXPECT_EQ(said({"Switzerland", "Bern"}), "1 company");
}

INSTANTIATE_TEST_SUITE_P(Backends, Unit1FindTest, AllBackendsAndModes(), BackendAndModeName);

} // namespace
