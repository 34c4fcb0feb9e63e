#include "platform/tree/TTreeNodes.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <map>

namespace {

// Keys as tables have them and as a hash meets them badly: runs, multiples
// of a large power of two, negatives, the extremes.
qint64 KeyOf(int i)
{
    switch (i % 4) {
    case 0:
        return i;
    case 1:
        return qint64(i) << 20;
    case 2:
        return -qint64(i);
    default:
        return i % 8 == 3 ? std::numeric_limits<qint64>::max() - i : std::numeric_limits<qint64>::min() + i;
    }
}

// A tree of cities whose companies carry record keys, and what it should
// find for each key ever used.
class DataIndexTest : public ::testing::Test {
protected:
    void Build(int cities, int companies, bool load)
    {
        if (load)
            tree.BeginLoad();
        TTreeNode* country = tree.AddChild(nullptr, "Country");
        for (int city = 0; city < cities; ++city) {
            TTreeNode* parent = tree.AddChild(country, QString("City %1").arg(city));
            for (int company = 0; company < companies; ++company)
                Add(parent, city * companies + company);
            if (load)
                tree.LeaveUnsorted(parent);
        }
        if (load)
            tree.EndLoad();
    }
    void Add(TTreeNode* city, int i)
    {
        const qint64 key = KeyOf(i);
        expected[key] = tree.AddChildObject(city, QString("Company %1").arg(i), key);
    }
    void Delete(TTreeNode* node)
    {
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            if (it->second == node || (it->second && it->second->Parent() == node))
                it->second = nullptr;
        }
        tree.Delete(node);
    }
    void Rekey(TTreeNode* node, qint64 key)
    {
        expected[node->Data().toLongLong()] = nullptr;
        node->SetData(key);
        expected[key] = node;
    }
    // Every key ever used finds its node, or nothing once it is gone.
    void ExpectAllFound()
    {
        int wrong = 0;
        for (const auto& [key, node] : expected)
            wrong += tree.FindData(key) != node;
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(tree.FindData(QString("Company 1")), nullptr);  // not a key
    }
    TTreeNode* City(int i) const { return tree.GetFirstNode()->Item(i); }

    TTreeNodes tree;
    std::map<qint64, TTreeNode*> expected;
};

// Removals move the entries probed after them back: every other key must
// still be found, with removals, re-keyed records and new ones mixed.
TEST_F(DataIndexTest, shouldFindEveryRecordByItsKeyThroughRemovalsAndChanges)
{
    Build(50, 100, false);
    ExpectAllFound();
    for (int city = 0; city < 50; ++city) {
        for (int row = City(city)->Count() - 1; row >= 0; row -= 3)
            Delete(City(city)->Item(row));
    }
    for (int city = 0; city < 50; city += 7)
        Rekey(City(city)->Item(1), 9000000 + city);
    for (int i = 5000; i < 7000; ++i)  // grows the index past its first size
        Add(City(i % 50), i);
    Delete(City(3));
    ExpectAllFound();
    tree.Clear();
    for (auto& entry : expected)
        entry.second = nullptr;
    ExpectAllFound();
}

// The index made a few levels a turn while idle: what changes before it is
// done, in levels read and not yet read, is found as it is now, and a
// look-up before it is done finds everything too.
TEST_F(DataIndexTest, shouldFindWhatChangedWhileTheIndexWasMadeWhileIdle)
{
    for (const bool lookUpEarly : {false, true}) {
        SCOPED_TRACE(lookUpEarly);
        tree.Clear();
        expected.clear();
        Build(6, 20000, true);  // levels read over several turns
        TTreeNodes::SetIdleSliceMs(1);  // a few levels a turn
        tree.SetPrepareWhenIdle(true);
        for (int turn = 0; turn < 100000 && tree.UnseenLevels() > 0; ++turn)
            QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        ASSERT_TRUE(tree.IdleWorkLeft()) << "the index is under way";
        // In every city, whether read, being read or not read yet.
        for (int city = 0; city < 6; ++city) {
            Add(City(city), 200000 + city);
            Rekey(City(city)->Item(5), 300000 + city);
            Delete(City(city)->Item(7));
            Delete(City(city)->Item(City(city)->Count() - 9));
        }
        Delete(City(0));
        Delete(City(4));
        if (lookUpEarly) {
            EXPECT_EQ(tree.FindData(KeyOf(200001)), expected[KeyOf(200001)]);
        }
        for (int turn = 0; turn < 100000 && tree.IdleWorkLeft(); ++turn)
            QCoreApplication::processEvents();
        EXPECT_FALSE(tree.IdleWorkLeft());
        ExpectAllFound();
        tree.SetPrepareWhenIdle(false);
    }
    TTreeNodes::SetIdleSliceMs(8);
}

} // namespace
