#include "app/Unit1.h"
#include "platform/gui/TApplication.h"
#include "platform/tree/CaptionOrder.h"
#include "support/DatabaseFixture.h"
#include "support/FormTestBase.h"
#include "support/TreeString.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Records 2 and 6 have the same path, the city of 3 differs from that of 1 and 2 only in case, and
// 4 has an empty city.
const QList<CustomerRow> kCustomers = {
    {1, "Zeta", "Paris", "France"},  {2, "Alpha", "Paris", "France"}, {3, "Beta", "PARIS", "France"},
    {4, "Gamma", "", "France"},      {5, "Delta", "Paris", "USA"},    {6, "Alpha", "Paris", "France"},
    {7, "apple", "Lyon", "France"},  {8, "Omega", "Oslo", "Norway"},
};
// Eight records give seven leaves, since 2 and 6 share one. The empty city stays a group without a
// caption, hence {Gamma} right after France's opening brace.
const char* const kTree = "France{{Gamma},Lyon{apple},Paris{Alpha,Zeta},PARIS{Beta}},Norway{Oslo{Omega}},USA{Paris{Delta}}";

// A table larger than the threshold is read while the window is up: shown
// at once with progress in the tree's place, the editor off, and the same
// tree and first selection as a table read before the window opens.
class Unit1BackgroundBuildTest : public ::testing::Test, protected FormTestBase {
protected:
    void SetUp() override
    {
        previousThreshold = TForm1::BackgroundBuildThreshold();
        TForm1::SetBackgroundBuildThreshold(0);
        CollectErrors();
        DatabaseFixtureOptions options;
        // Two records share a path: no unique constraint on it.
        options.ddl = "CREATE TABLE CUSTOMER(CustNo INTEGER PRIMARY KEY, Company VARCHAR(30) NOT NULL, "
                      "City VARCHAR(20), Country VARCHAR(20))";
        db = std::make_unique<DatabaseFixture>(kCustomers, options);
    }
    void TearDown() override { TForm1::SetBackgroundBuildThreshold(previousThreshold); }

    // Runs the event loop until the build ends, within a bound.
    void WaitForTree()
    {
        // A fatal assertion leaves just this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
        // to stop the test too.
        ASSERT_TRUE(QTest::qWaitFor([this] { return !form->IsBuilding(); }, 10'000)) << "the build never ended";
    }

    QVariant FindLeafData(const QString& company) const
    {
        // Stops at the first exact, case-sensitive match in tree order; with no match the result
        // is an invalid QVariant.
        for (TTreeNode* node = form->TreeView1->Items()->GetFirstNode(); node; node = node->GetNext()) {
            if (node->HasData() && node->Text() == company)
                return node->Data();
        }
        return {};
    }

    qint64 previousThreshold = 0;
};

TEST_F(Unit1BackgroundBuildTest, shouldShowProgressThenTheSameTreeAndSelection)
{
    form = std::make_unique<TForm1>();
    bool ready = false;
    QObject::connect(form.get(), &TForm1::TreeReady, [&] { ready = true; });
    form->show();

    ASSERT_TRUE(form->IsBuilding());
    EXPECT_FALSE(form->DataSource1->Enabled()) << "no editing before the tree is there";
    EXPECT_FALSE(form->TreeView1->isVisible());
    auto* progress = form->findChild<QLabel*>("BuildProgress");
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(progress->geometry(), form->TreeView1->geometry());

    ASSERT_NO_FATAL_FAILURE(WaitForTree());

    ASSERT_FALSE(form->IsBuilding());
    EXPECT_TRUE(ready);
    EXPECT_FALSE(progress->isVisible());
    EXPECT_TRUE(form->TreeView1->isVisible());
    EXPECT_EQ(TreeString(*form->TreeView1->Items()), kTree);
    ASSERT_NE(form->TreeView1->Selected(), nullptr);
    // The first leaf from the top: France, then the empty city, then record 4.
    EXPECT_EQ(form->TreeView1->Selected()->Text(), "Gamma");
    EXPECT_TRUE(form->DataSource1->Enabled());
    EXPECT_EQ(form->Table1->FieldByName("CustNo")->AsString(), "4");
    EXPECT_EQ(FindLeafData("Alpha"), QVariant(qlonglong(2))) << "a shared leaf keeps the first record by key";
    EXPECT_EQ(form->Table1->IndexFieldNames(), "Company");
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(Unit1BackgroundBuildTest, shouldStopReadingWhenTheWindowIsClosed)
{
    form = std::make_unique<TForm1>();
    form->show();
    ASSERT_TRUE(form->IsBuilding());

    form->close();
    // One pass over the pending events must be enough; unlike the other tests, nothing waits here.
    QApplication::processEvents();

    EXPECT_FALSE(form->IsBuilding());
    EXPECT_EQ(form->TreeView1->Items()->Count(), 0);
    EXPECT_EQ(form->Table1->IndexFieldNames(), "Company");
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(Unit1BackgroundBuildTest, shouldReportAFailedReadAndShowNoTreeAndNoEditor)
{
    // A page the build reaches only after its first records is damaged.
    QList<CustomerRow> rows;
    // Padding to three digits (7 becomes Co007) makes order by name equal to order by number.
    for (int i = 1; i <= 200; ++i)
        rows << CustomerRow{i, QStringLiteral("Co%1").arg(i, 3, 10, QLatin1Char('0')), "City", "Land"};
    CloseForm();
    db = std::make_unique<DatabaseFixture>(rows);
    // Each street becomes 171 characters long, an 11-character marker plus 80 zero bytes as 160
    // hex digits, so the records spread over several pages. Fixed width and the closing dash keep
    // "street-150-" unique to one record.
    db->Execute("UPDATE CUSTOMER SET Street = printf('street-%03d-', CustNo) || hex(zeroblob(80))");
    db->DamagePageHolding("street-150-");
    form = std::make_unique<TForm1>();
    form->show();
    ASSERT_TRUE(form->IsBuilding());

    ASSERT_NO_FATAL_FAILURE(WaitForTree());

    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Table1: The database file '%1' is damaged: ").arg(db->DatabasePath())))
        << errors[0].toStdString();
    EXPECT_EQ(form->TreeView1->Items()->Count(), 0);
    EXPECT_TRUE(form->TreeView1->isVisible());
    EXPECT_FALSE(form->findChild<QLabel*>("BuildProgress")->isVisible());
    EXPECT_FALSE(form->DataSource1->Enabled()) << "no editing of a record the tree does not show";
}

} // namespace
