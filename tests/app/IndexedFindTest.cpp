#include "app/CustomerFind.h"
#include "app/IndexedFind.h"
#include "app/TreeFunc.h"
#include "platform/data/FindIndexQuery.h"
#include "platform/tree/CaptionOrder.h"
#include "platform/treeview/TTreeView.h"
#include "platform/tree/TreeLoader.h"
#include "support/Backends.h"
#include "support/DatabaseFixture.h"

#include <QCoreApplication>
#include <QLocale>
#include <QSet>
#include <gtest/gtest.h>

// The find in the database against the find of the whole-table tree on the
// same customers: the same count, the same matches in the same order
// forwards and backwards, the same positions; on the whole tree, and on a
// tree that holds only the levels read so far.

namespace {

const QList<CustomerRow> kRows = [] {
    QList<CustomerRow> rows{
        {1, "Rosebud Trading", "Paris", "France"},     {2, "Ambrose Optics", "Lyon", "France"},
        {3, "Limmat Uhren", "Zürich", "Switzerland"},  {4, "Zu\u0308richsee Tauchschule", "Zürich", "Switzerland"},
        {5, "Rosé Vins", "Zürich", "Switzerland"},     {6, "rose Garden", "Bern", "Switzerland"},
        {7, "ROSA Werke", "Rosenheim", "Germany"},    {8, "Alpha", "Rosenheim", "Germany"},
        {9, "Nordlys", QString(), "Norway"},           {10, "Beta", "Oslo", "Norway"},
        {11, "Ærøskøbing Bådværft", "Ærø", "Danmark"}, {1001, "Plain 7", "Oslo", "Norway"},
        {12, "Gamma 1001", "Rosario", "Argentina"},    {13, "Delta", "Rosario", "Argentina"},
        {14, "Epsilon", "Bergen", "Norway"},
    };
    for (int i = 0; i < 40; ++i)
        rows.append({100 + i, QStringLiteral("%1 Firm %2").arg(i % 3 ? "Rosso" : "Verde").arg(i),
                     QStringLiteral("Town %1").arg(i % 4), QStringLiteral("Land %1").arg(i % 3)});
    return rows;
}();

const QStringList kPath{QStringLiteral("Country"), QStringLiteral("City"), QStringLiteral("Company")};

class IndexedFindTest : public ::testing::TestWithParam<DatabaseBackend> {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_SERVER(GetParam());
        CaptionOrder::SetLocale(QLocale::c());
        DatabaseFixtureOptions options;
        options.backend = GetParam();
        m_db = std::make_unique<DatabaseFixture>(kRows, options);
        if (GetParam() == DatabaseBackend::Postgres)
            m_db->Execute("DO $$ BEGIN PERFORM pg_advisory_xact_lock(7081); CREATE SCHEMA IF NOT EXISTS trigrams; "
                          "CREATE EXTENSION IF NOT EXISTS pg_trgm SCHEMA trigrams; END $$");
        FindIndexQuery::Install(m_db->Alias(), "CUSTOMER.DB", kPath);
        TreeLoader loader(3);
        for (const CustomerRow& row : kRows)
            loader.Add(TStringList{row.country, row.city, row.company}, qlonglong(row.custNo));
        loader.Build(*m_whole.Items());
    }

    // The order the matches are selected in, one jump at a time from
    // nothing selected, round past the end back to the first; and the
    // position each says it has.
    template <typename Find>
    QStringList Jumps(Find& find, TTreeView& view, bool forward)
    {
        view.SetSelected(nullptr);
        QStringList order;
        for (int jump = 0; jump <= find.Count(); ++jump) {
            if (!find.GoTo(view.Selected(), forward, false))
                break;
            order << PathOf(view.Selected()).join("/") + " #" + QString::number(find.PositionOf(view.Selected()));
        }
        return order;
    }

    static void WaitForCount(IndexedFind& find)
    {
        while (!find.IsCounted())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }

    IndexedFind::Hooks HooksOf(TTreeView& view, std::function<void(TTreeNode*)> readChildren = [](TTreeNode*) {})
    {
        return {[&view](TTreeNode* node) { view.SetSelected(node); },
                std::move(readChildren)};
    }

    std::unique_ptr<DatabaseFixture> m_db;
    TTreeView m_whole;
};

// Texts on every level, accents both ways, a key, short texts, none.
const char* const kTexts[] = {"ros", "ROSE", "zurich", "ø", "ro", "1001", "13", "land 2", "qz", "rosso firm 1"};

TEST_P(IndexedFindTest, shouldFindWhatTheWholeTableFindFindsInTheSameOrder)
{
    CustomerFind whole(*m_whole.Items(), [&](TTreeNode* node) { m_whole.SetSelected(node); });
    IndexedFind indexed(*m_whole.Items(), HooksOf(m_whole), m_db->Alias(), "CUSTOMER.DB");
    ASSERT_EQ(indexed.UnavailableReason(), QString());
    for (const char* text : kTexts) {
        SCOPED_TRACE(text);
        whole.SetText(text);
        whole.FinishCount();
        indexed.SetText(text);
        WaitForCount(indexed);
        EXPECT_EQ(indexed.Count(), whole.Count());
        for (bool forward : {true, false})
            EXPECT_EQ(Jumps(indexed, m_whole, forward), Jumps(whole, m_whole, forward)) << (forward ? "forward" : "back");
    }
}

// The tree holds its countries only; a country's cities and a city's
// companies are read when the find walks into them, and only those.
TEST_P(IndexedFindTest, shouldReadOnlyTheLevelsItWalksInto)
{
    TTreeView partial;
    QSet<QString> countries;
    for (const CustomerRow& row : kRows)
        countries.insert(row.country);
    for (const QString& country : countries)
        AddTreePath(*partial.Items(), TStringList{country}, QVariant(), true);
    QSet<QString> read;
    auto readChildren = [&](TTreeNode* node) {
        const QStringList path = PathOf(node);
        if (read.contains(path.join("/")))
            return;
        read.insert(path.join("/"));
        for (const CustomerRow& row : kRows) {
            const QStringList captions{row.country, row.city, row.company};
            if (captions.mid(0, path.size()) != path)
                continue;
            if (path.size() == 1)
                AddTreePath(*partial.Items(), TStringList{row.country, row.city}, QVariant(), true);
            else
                AddTreePath(*partial.Items(), TStringList{row.country, row.city, row.company}, qlonglong(row.custNo), true);
        }
    };
    CustomerFind whole(*m_whole.Items(), [&](TTreeNode* node) { m_whole.SetSelected(node); });
    IndexedFind indexed(*partial.Items(), HooksOf(partial, readChildren), m_db->Alias(), "CUSTOMER.DB");
    for (const char* text : {"ros", "zurich", "1001"}) {
        SCOPED_TRACE(text);
        whole.SetText(text);
        whole.FinishCount();
        indexed.SetText(text);
        WaitForCount(indexed);
        for (bool forward : {true, false})
            EXPECT_EQ(Jumps(indexed, partial, forward), Jumps(whole, m_whole, forward));
    }
    // Countries and cities without a match were never read.
    EXPECT_FALSE(read.contains("Danmark"));
    EXPECT_FALSE(read.contains("Norway/Bergen"));
}

// Letters typed one after the other without waiting: each count stops the
// one before, and the last text's count is the one shown.
TEST_P(IndexedFindTest, shouldCountTheLastTextTypedWhileCountsRun)
{
    CustomerFind whole(*m_whole.Items(), [&](TTreeNode* node) { m_whole.SetSelected(node); });
    IndexedFind indexed(*m_whole.Items(), HooksOf(m_whole), m_db->Alias(), "CUSTOMER.DB");
    int counted = 0;
    QObject::connect(&indexed, &IndexedFind::Counted, [&] { ++counted; });
    for (const char* text : {"r", "ro", "ros", "rosso"})
        indexed.SetText(text);
    WaitForCount(indexed);
    whole.SetText("rosso");
    whole.FinishCount();
    EXPECT_EQ(indexed.Count(), whole.Count());
    QCoreApplication::processEvents();
    EXPECT_EQ(indexed.Count(), whole.Count()) << "an older count came later and took its place";
    EXPECT_GE(counted, 1);
}

// Without the index the find says why, and finds nothing.
TEST_P(IndexedFindTest, shouldSayWhyItIsUnavailable)
{
    m_db->Execute(GetParam() == DatabaseBackend::Postgres ? "DROP INDEX customer_find" : "DROP TABLE CUSTOMER_FIND");
    IndexedFind indexed(*m_whole.Items(), HooksOf(m_whole), m_db->Alias(), "CUSTOMER.DB");
    EXPECT_TRUE(indexed.UnavailableReason().contains("missing")) << indexed.UnavailableReason().toStdString();
    indexed.SetText("ros");
    WaitForCount(indexed);
    EXPECT_EQ(indexed.Count(), 0);
    EXPECT_FALSE(indexed.GoTo(m_whole.Selected(), true, false));
}

INSTANTIATE_TEST_SUITE_P(Backends, IndexedFindTest, ::testing::Values(DatabaseBackend::Sqlite, DatabaseBackend::Postgres),
                         [](const auto& info) { return std::string(info.param == DatabaseBackend::Sqlite ? "Sqlite" : "Postgres"); });

} // namespace
