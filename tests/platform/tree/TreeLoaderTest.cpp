#include "platform/application/Utf8.h"
#include "platform/tree/TreeLoader.h"
#include "platform/tree/CaptionOrder.h"
#include "support/TreeString.h"

#include <QLocale>
#include <gtest/gtest.h>
#include <algorithm>
#include <random>
#include <thread>

namespace {

struct Record {
    qint64 key;
    QString country;
    QString city;
    QString company;
};

// The tree as adding one record's path at a time makes it: every record in
// Company order (ties by key), each missing node appended (the leaf with the
// record's key, every node with state image level + 1), then one recursive
// sort.
void BuildRecordByRecord(TTreeNodes& tree, QList<Record> records)
{
    std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
        const int byCompany = QString::compare(a.company, b.company, Qt::CaseSensitive);
        return byCompany != 0 ? byCompany < 0 : a.key < b.key;
    });
    for (const Record& r : records) {
        const QStringList path{r.country, r.city, r.company};
        TTreeNode* parent = nullptr;
        for (qsizetype level = 0; level < path.size(); ++level) {
            TTreeNode* node = parent ? parent->FindChild(path[level]) : tree.FindRoot(path[level]);
            if (!node) {
                const bool leaf = level == path.size() - 1;
                node = tree.AddChildObject(parent, path[level], leaf ? QVariant(r.key) : QVariant());
                node->SetStateIndex(int(level) + 1);
            }
            parent = node;
        }
    }
    tree.AlphaSort(true);
}

// The same records read into the loader, in key order or as given.
void BuildAtOnce(TTreeNodes& tree, QList<Record> records, bool keyOrder = true)
{
    if (keyOrder)
        std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.key < b.key; });
    TreeLoader loader(3);
    for (const Record& r : records)
        loader.Add({r.country, r.city, r.company}, r.key);
    loader.Build(tree);
}

// Every node of both trees: caption, level, state image and data.
void ExpectSameTrees(const TTreeNodes& expected, const TTreeNodes& actual)
{
    ASSERT_EQ(TreeString(actual), TreeString(expected));
    ASSERT_EQ(actual.Count(), expected.Count());
    const TTreeNode* a = actual.GetFirstNode();
    for (const TTreeNode* e = expected.GetFirstNode(); e; e = e->GetNext(), a = a->GetNext()) {
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->Text(), e->Text());
        EXPECT_EQ(a->Level(), e->Level()) << e->Text().toStdString();
        EXPECT_EQ(a->StateIndex(), e->Level() + 1) << e->Text().toStdString();
        EXPECT_EQ(a->Data(), e->Data()) << "leaf " << e->Text().toStdString();
    }
}

struct BuildCase {
    const char* name;
    QList<Record> records;
};

class TreeLoaderTest : public ::testing::TestWithParam<BuildCase> {
protected:
    void SetUp() override { CaptionOrder::SetLocale(QLocale::c()); }
};

TEST_P(TreeLoaderTest, shouldBuildTheTreeThatAddingRecordByRecordBuilds)
{
    TTreeNodes expected;
    BuildRecordByRecord(expected, GetParam().records);
    TTreeNodes actual;
    BuildAtOnce(actual, GetParam().records);
    ExpectSameTrees(expected, actual);
}

// Whole-number keys may come in any order (a server reads its rows as
// stored): a shared leaf still carries the smallest key.
TEST_P(TreeLoaderTest, shouldBuildTheSameTreeFromRecordsInAnyOrder)
{
    TTreeNodes expected;
    BuildRecordByRecord(expected, GetParam().records);
    QList<Record> descending = GetParam().records;
    std::sort(descending.begin(), descending.end(), [](const Record& a, const Record& b) { return a.key > b.key; });
    QList<Record> shuffled = GetParam().records;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    for (const QList<Record>& records : {descending, shuffled}) {
        TTreeNodes actual;
        BuildAtOnce(actual, records, false);
        ExpectSameTrees(expected, actual);
    }
}

QList<Record> RandomRecords(int count, unsigned seed)
{
    // Small alphabets, so that paths are shared often and captions differ
    // only in case, accents, blanks and punctuation.
    const QStringList countries{"France", "france", "Peru", "", "Åland", "USA", "U.S.A."};
    const QStringList cities{"Paris", "PARIS", "Lyon", "", " Lyon", "Lima", "Łódź", "lima"};
    const QStringList companies{"Alpha", "alpha", "Beta", "", "Beta ", "Émile", "emile", "Zeta", "O'Neil", "ONeil", "10", "9"};
    std::mt19937 rng(seed);
    auto pick = [&rng](const QStringList& list) { return list[int(rng() % list.size())]; };
    QList<Record> records;
    for (int i = 0; i < count; ++i)
        records.append({qint64(rng() % 100000), pick(countries), pick(cities), pick(companies) + QString::number(rng() % 3)});
    // Keys are unique.
    std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.key < b.key; });
    records.erase(std::unique(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.key == b.key; }),
                  records.end());
    return records;
}

QList<Record> LargeLevels()
{
    // Levels above the size from which sorting uses collation keys.
    QList<Record> records;
    for (int i = 0; i < 500; ++i)
        records.append({i, "Country", i % 2 ? "Big" : "Bigger", QStringLiteral("Company %1").arg((i * 7919) % 300)});
    return records;
}

QList<Record> CaptionsTheOrderHoldsEqual()
{
    // Precomposed and decomposed accents: different code units, one caption
    // to the collation. Below and above the size from which sorting uses
    // collation keys.
    QList<Record> records;
    for (int i = 0; i < 140; ++i) {
        const QString city = i < 20 ? QStringLiteral("Small") : QStringLiteral("Large");
        const QString accent = i % 2 ? QStringLiteral("\u00e9") : QStringLiteral("e\u0301");
        records.append({i, "Country", city, QStringLiteral("%1cole %2").arg(accent).arg(i % 7)});
    }
    return records;
}

QList<Record> ManyInnerNodesInNoOrder()
{
    // Hundreds of countries and cities, each met again and again in no
    // particular order: their index grows many times while it is used. More
    // paths than a few of the batches a large load hands to its placing
    // thread, and leaves shared across batches.
    QList<Record> records;
    for (int i = 0; i < 14000; ++i) {
        const int place = (i * 7919) % 1200;
        records.append({i, QStringLiteral("Country %1").arg(place % 300), QStringLiteral("City %1").arg(place),
                        QStringLiteral("Company %1").arg((i * 104729) % 9)});
    }
    return records;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, TreeLoaderTest,
    ::testing::Values(
        BuildCase{"Empty", {}},
        BuildCase{"SharedPathsKeepTheFirstRecordInCompanyOrder",
                  {{5, "France", "Paris", "Alpha"}, {2, "France", "Paris", "Alpha"}, {9, "France", "Paris", "Alpha"},
                   {3, "France", "Lyon", "Alpha"}, {1, "Spain", "Paris", "Alpha"}}},
        BuildCase{"EmptyAndNullCaptions",
                  {{1, "", "", ""}, {2, "France", "", "Beta"}, {3, "France", "Paris", ""}, {4, "", "Lima", "Gamma"}}},
        BuildCase{"MixedCaseAndBlanks",
                  {{1, "France", "Paris", "Alpha"}, {2, "France", "PARIS", "alpha"}, {3, "france", "Paris", "ALPHA"},
                   {4, "France", "Paris ", "Alpha "}, {5, "France", "Paris", "alpha"}}},
        BuildCase{"LargeLevels", LargeLevels()},
        BuildCase{"RandomSmallAlphabets", RandomRecords(3000, 11)},
        BuildCase{"ManyInnerNodesInNoOrder", ManyInnerNodesInNoOrder()},
        BuildCase{"CaptionsTheOrderHoldsEqual", CaptionsTheOrderHoldsEqual()}),
    [](const ::testing::TestParamInfo<BuildCase>& info) { return std::string(info.param.name); });

// A caption handed over as the bytes the database stores (UTF-8, decoded by
// the loader) or as text is the same caption: the tree is the one the texts
// make, whichever form each caption of each record came in. Bytes that are
// not UTF-8 read as QString::fromUtf8 reads them, so two different such byte
// strings can be one caption; a leading byte order mark is a character of
// the caption.
TEST(TreeLoaderStoredCaptions, shouldPlaceEachCaptionByItsTextWhateverFormItCameIn)
{
    CaptionOrder::SetLocale(QLocale::c());
    const QList<QByteArray> countries{"France", "Åland", "Ελλάς", "Caf\xe9", "Caf\xe8", "\xef\xbb\xbf" "Bom", "", "Peru"};
    const QList<QByteArray> cities{"Paris", "Łódź", "Ζάκυνθος", "Lima", "Lim\xc3", "", "\xf0\x9f\x8c\x8a Coast"};
    std::mt19937 rng(3);
    struct Stored {
        qint64 key;
        QByteArray country, city, company;
    };
    QList<Stored> rows;
    for (int i = 0; i < 20000; ++i) {  // more than a few batches
        const QByteArray country = countries[int(rng() % countries.size())];
        const QByteArray city = cities[int(rng() % cities.size())] + QByteArray::number(int(rng() % 40));
        rows.append({i, country, city, "Société " + QByteArray::number(int(rng() % 7))});
    }
    QList<Record> texts;
    for (const Stored& row : rows)
        texts.append({row.key, Utf8ToString(row.country), Utf8ToString(row.city), Utf8ToString(row.company)});
    TTreeNodes expected;
    BuildAtOnce(expected, texts);

    enum class Form { Stored, Text, Mixed };
    for (const Form form : {Form::Stored, Form::Text, Form::Mixed}) {
        TreeLoader loader(3);
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const QByteArray* bytes[] = {&rows[i].country, &rows[i].city, &rows[i].company};
            const QString text[] = {texts[i].country, texts[i].city, texts[i].company};
            TreeLoader::Caption path[3];
            for (int level = 0; level < 3; ++level) {
                path[level].isStored = form == Form::Stored || (form == Form::Mixed && rng() % 2);
                if (path[level].isStored)
                    path[level].stored = *bytes[level];
                else
                    path[level].text = text[level];
            }
            loader.Add(path, rows[i].key);
        }
        TTreeNodes actual;
        loader.Build(actual);
        ExpectSameTrees(expected, actual);
    }
}

// A leaf carries its record's key as it was given, whatever its type: a
// whole number kept in place or anything else kept aside.
TEST(TreeLoaderData, shouldGiveEachLeafItsDataWithItsType)
{
    CaptionOrder::SetLocale(QLocale::c());
    const QList<QVariant> data{QVariant(7), QVariant(qlonglong(1) << 40), QVariant(QStringLiteral("K-17")),
                               QVariant(QVariantList{1, QStringLiteral("b")}), QVariant(2.5), QVariant()};
    TreeLoader loader(3);
    for (qsizetype i = 0; i < data.size(); ++i)
        loader.Add({"Country", "City", QStringLiteral("Company %1").arg(i)}, data[i]);
    TTreeNodes tree;
    loader.Build(tree);
    TTreeNode* city = tree.GetFirstNode()->GetFirstChild();
    ASSERT_EQ(city->Count(), data.size());
    for (qsizetype i = 0; i < data.size(); ++i) {
        const TTreeNode* leaf = city->FindChild(QStringLiteral("Company %1").arg(i));
        ASSERT_NE(leaf, nullptr);
        EXPECT_EQ(leaf->Data().typeId(), data[i].typeId()) << i;
        EXPECT_EQ(leaf->Data(), data[i]) << i;
        EXPECT_EQ(leaf->HasData(), data[i].isValid()) << i;
        if (data[i].isValid()) {
            EXPECT_EQ(tree.FindData(data[i]), leaf) << i;
        }
    }
}

// A large tree built again (as when another user's change is read from the
// whole table): the old nodes go on a thread of their own while the new
// ones are shown, and the model reports one reset each time.
TEST(TreeLoaderReload, shouldReplaceALargeTreeByEachNewLoad)
{
    CaptionOrder::SetLocale(QLocale::c());
    TTreeNodes tree;
    int resets = 0;
    QObject::connect(&tree, &QAbstractItemModel::modelReset, [&resets] { ++resets; });
    for (int load = 0; load < 3; ++load) {
        TreeLoader loader(3);
        for (int i = 0; i < 120000; ++i)
            loader.Add({QStringLiteral("Country %1").arg(i % 501 % 7), QStringLiteral("City %1").arg(i % 501),
                        QStringLiteral("Company %1-%2").arg(load).arg(i)},
                       qlonglong(i));
        loader.Build(tree);
        ASSERT_EQ(tree.Count(), 120000 + 7 + 501);
        EXPECT_EQ(resets, load + 1);
        const TTreeNode* leaf = tree.FindData(qlonglong(1234));
        ASSERT_NE(leaf, nullptr);
        EXPECT_EQ(leaf->Text(), QStringLiteral("Company %1-1234").arg(load));
        EXPECT_EQ(leaf->Parent()->Text(), QStringLiteral("City %1").arg(1234 % 501));
        EXPECT_EQ(leaf->Parent()->Parent()->Text(), QStringLiteral("Country %1").arg(1234 % 501 % 7));
        EXPECT_EQ(tree.GetFirstNode()->Parent(), nullptr);
        EXPECT_EQ(tree.GetFirstNode()->Owner(), &tree);
    }
    tree.Clear();
    EXPECT_EQ(tree.Count(), 0);
}

// A load that makes the key index beside its nodes hands it to the tree,
// which keeps it up to date from then on as if it had made it itself.
TEST(TreeLoaderReload, shouldHandTheTreeAKeyIndexThatFollowsItsChanges)
{
    CaptionOrder::SetLocale(QLocale::c());
    TTreeNodes tree;
    tree.AddChildObject(nullptr, "Old", qlonglong(7));
    TreeLoader loader(3);
    loader.SetMakeDataIndex(true);
    for (int i = 0; i < 5000; ++i)
        loader.Add({QStringLiteral("Country %1").arg(i / 2 % 3), QStringLiteral("City %1").arg(i / 2 % 3),
                    QStringLiteral("Company %1").arg(i / 2)},
                   qlonglong(i));
    loader.Build(tree);
    for (int i = 0; i < 5000; ++i) {
        const TTreeNode* leaf = tree.FindData(qlonglong(i));
        // Records 2k and 2k+1 share a path: the smaller key is the leaf's.
        if (i % 2 == 1) {
            EXPECT_EQ(leaf, nullptr) << i;
            continue;
        }
        ASSERT_NE(leaf, nullptr) << i;
        EXPECT_EQ(leaf->Text(), QStringLiteral("Company %1").arg(i / 2));
        EXPECT_EQ(leaf->Parent()->Text(), QStringLiteral("City %1").arg(i / 2 % 3));
    }
    EXPECT_EQ(tree.FindData(qlonglong(7)), nullptr);
    TTreeNode* leaf = tree.FindData(qlonglong(4));
    tree.Delete(leaf);
    EXPECT_EQ(tree.FindData(qlonglong(4)), nullptr);
    TTreeNode* added = tree.AddChildObject(tree.GetFirstNode()->GetFirstChild(), "New", qlonglong(9000));
    EXPECT_EQ(tree.FindData(qlonglong(9000)), added);
}

// A load whose nodes were made but never taken by a tree (the window closed
// meanwhile) gives them back: the sanitizers' leak check sees it.
TEST(TreeLoaderReload, shouldGiveBackNodesNoTreeTook)
{
    TreeLoader loader(3);
    for (int i = 0; i < 20000; ++i)
        loader.Add({QStringLiteral("Country %1").arg(i % 3), QStringLiteral("City"), QStringLiteral("Company %1").arg(i)},
                   QVariant(QStringLiteral("key %1").arg(i)));
    loader.StartSort();
    while (!loader.SortDone())
        std::this_thread::yield();
}

} // namespace
