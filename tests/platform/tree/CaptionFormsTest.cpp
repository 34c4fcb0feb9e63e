#include "platform/tree/CaptionOrder.h"
#include "platform/tree/TTreeNodes.h"
#include "platform/tree/TreeLoader.h"

#include <QLocale>
#include <gtest/gtest.h>
#include <algorithm>
#include <limits>

namespace {

// A node keeps its caption in one byte a character when every character
// fits, else in UTF-16, and its size in the node unless it is long; its data
// in place when a whole number of 32 bits, else apart. Each such case, and
// each crossing from one to another, must read back as given.
struct Item {
    QString caption;
    QVariant data;
};

QList<Item> Items()
{
    return {
        {QStringLiteral("Alpha"), QVariant(7)},
        {QString::fromUtf8("Zürich Größe"), QVariant(qlonglong(5))},
        {QString::fromUtf8("Αθήνα"), QVariant(qlonglong(1) << 40)},
        {QString::fromUtf8("東京 \U0001F600"), QVariant(qlonglong(std::numeric_limits<qint32>::min()) - 1)},
        {QString(), QVariant(qlonglong(std::numeric_limits<qint32>::max()))},
        {QString(8190, QChar(u'a')), QVariant(std::numeric_limits<int>::min())},
        {QString(8191, QChar(u'b')), QVariant(QStringLiteral("a text key"))},
        {QString(9000, QChar(u'\u00e9')), QVariant(QVariantList{1, QStringLiteral("two")})},
        {QString(9000, QChar(u'\u03a9')), QVariant(qlonglong(-3))},
        {QString(70000, QChar(u'c')) + QChar(u'\u0100'), QVariant()},
    };
}

void ExpectHolds(const TTreeNodes& tree, const TTreeNode* parent, const TTreeNode* node, const Item& item)
{
    const QString shown = item.caption.left(40);
    EXPECT_EQ(node->Text(), item.caption) << shown.toStdString();
    EXPECT_TRUE(node->TextView() == item.caption) << shown.toStdString();
    EXPECT_EQ(node->Data(), item.data) << shown.toStdString();
    EXPECT_EQ(node->Data().typeId(), item.data.typeId()) << shown.toStdString();
    EXPECT_EQ(node->HasData(), item.data.isValid());
    qint64 whole = 0;
    const bool isWhole = item.data.typeId() == QMetaType::Int || item.data.typeId() == QMetaType::LongLong;
    EXPECT_EQ(node->DataAsWhole(whole), isWhole) << shown.toStdString();
    if (isWhole) {
        EXPECT_EQ(whole, item.data.toLongLong());
        EXPECT_TRUE(node->DataIs(item.data.toLongLong()));
    }
    EXPECT_EQ(parent->FindChild(item.caption), node) << shown.toStdString();
    if (item.data.isValid()) {
        EXPECT_EQ(tree.FindData(item.data), node) << shown.toStdString();
    }
}

} // namespace

TEST(CaptionFormsTest, shouldGiveBackEveryCaptionAndDataAsGivenAddedLoadedAndRenamed)
{
    const QList<Item> items = Items();
    // Many siblings, so that FindChild goes through the level's index.
    for (bool loaded : {false, true}) {
        TTreeNodes tree;
        if (loaded) {
            TreeLoader loader(2);
            for (const Item& item : items)
                loader.Add({QStringLiteral("Land"), item.caption}, item.data);
            loader.Build(tree);
        } else {
            TTreeNode* land = tree.AddChild(nullptr, QStringLiteral("Land"));
            for (const Item& item : items)
                tree.AddChildObject(land, item.caption, item.data);
        }
        TTreeNode* land = tree.FindRoot(QStringLiteral("Land"));
        ASSERT_TRUE(land);
        ASSERT_EQ(land->Count(), items.size());
        for (const Item& item : items) {
            SCOPED_TRACE(loaded ? "loaded" : "added");
            TTreeNode* node = land->FindChild(item.caption);
            ASSERT_TRUE(node) << item.caption.left(40).toStdString();
            ExpectHolds(tree, land, node, item);
        }

        // Each caption takes the next one's form and each node the next one's data.
        std::vector<TTreeNode*> nodes;
        for (const Item& item : items)
            nodes.push_back(land->FindChild(item.caption));
        for (qsizetype i = 0; i < items.size(); ++i) {
            nodes[size_t(i)]->SetText(items[i].caption + QStringLiteral("~"));
            nodes[size_t(i)]->SetData(QVariant());
        }
        for (qsizetype i = 0; i < items.size(); ++i) {
            const Item& next = items[(i + 1) % items.size()];
            nodes[size_t(i)]->SetText(next.caption);
            nodes[size_t(i)]->SetData(next.data);
        }
        for (qsizetype i = 0; i < items.size(); ++i) {
            SCOPED_TRACE(loaded ? "loaded, renamed" : "added, renamed");
            ExpectHolds(tree, land, nodes[size_t(i)], items[(i + 1) % items.size()]);
            EXPECT_FALSE(land->FindChild(items[i].caption + QStringLiteral("~")));
        }
    }
}

// Captions of both forms side by side sort as their texts do: by the
// caption order, equal ones by code units.
TEST(CaptionFormsTest, shouldSortCaptionsOfBothFormsAsTheirTexts)
{
    CaptionOrder::SetLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    QStringList captions;
    for (const char* text : {"Éclair", "eclair", "Eclair", "Ωmega", "omega", "Zeta", "Ärger", "arger", "Ärger\u0301",
                             "\u00c4rger", "Straße", "Strasse", "Δέλτα", "delta", "Delta"})
        captions << QString::fromUtf8(text);
    for (int i = 0; i < 5000; ++i)  // a level large enough to be sorted by its collation keys
        captions << (i % 2 ? QStringLiteral("name %1").arg(i) : QString::fromUtf8("nάme %1").arg(i));
    const CaptionOrder& order = CaptionOrder::Current();
    for (int size : {15, int(captions.size())}) {
        TTreeNodes tree;
        TTreeNode* city = tree.AddChild(nullptr, QStringLiteral("City"));
        for (int i = size - 1; i >= 0; --i)
            tree.AddChild(city, captions[i]);
        city->AlphaSort();
        QStringList sorted;
        for (int i = 0; i < city->Count(); ++i)
            sorted << city->Item(i)->Text();
        QStringList wanted = captions.mid(0, size);
        std::stable_sort(wanted.begin(), wanted.end(), [&order](const QString& a, const QString& b) {
            const int byOrder = order.Compare(a, b);
            return byOrder != 0 ? byOrder < 0 : QString::compare(a, b, Qt::CaseSensitive) < 0;
        });
        EXPECT_EQ(sorted, wanted) << size;
    }
}
