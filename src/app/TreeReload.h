#pragma once

#include "app/CustomerPath.h"
#include "app/SlicedTreeRead.h"
#include "platform/data/TTableChanges.h"

#include <QHash>
#include <QMetaObject>
#include <memory>
#include <optional>
#include <vector>

class TTable;
class TTreeNode;
class TTreeNodes;

// Reads every record's path again, on a read-only table of its own on the
// same database, so that the window's table stays on its record (and its
// edit) meanwhile; in turns of the event loop.
//
// Where the table's keys are whole numbers, each record read is compared at
// once with its leaf in the shown tree, and only the records that differ
// are kept: the reload ends with a list of differences to apply as other
// users' changes are applied, and at no time are there two trees. When more
// records differ than applying them one by one is worth
// (kMostDifferences), or the keys are not whole numbers, the records are
// read (again) for a whole new tree, which the loader makes beside the shown
// one: memory for both for a moment.
class TreeReload {
public:
    // Beyond this many differing records a new tree is read instead: each
    // difference costs a walk down its path and a place among its siblings
    // on the window's thread.
    static constexpr qsizetype kMostDifferences = 20000;

    // Raises EDatabaseError when the table cannot be opened. shown: the
    // window's tree, read (never changed) during the reload's turns.
    TreeReload(const TTable& like, const TTreeNodes& shown, SlicedTreeRead::Steps steps, QObject* context);
    ~TreeReload();
    TreeReload(const TreeReload&) = delete;
    TreeReload& operator=(const TreeReload&) = delete;

    // The first turn now, the others from the event loop.
    void Run();
    // Once finished: whether the reload ends with differences (else with a
    // loader that makes the new tree).
    bool Compared() const { return m_comparing; }
    // The differences, leaves to go first, then the records to place, by key.
    QList<TRecordChange> TakeDifferences() { return std::move(m_differences); }
    TreeLoader& Loader() { return m_read->Loader(); }

private:
    void StartWholeRead();
    void Turn();
    void Later(int ms = 0);
    // How often a reload waiting for the shown tree's idle work looks in.
    static constexpr int kIdleLookMs = 10;
    // Compares records until the table ends (true) or the budget is spent.
    bool CompareSome(int budgetMs);
    void Compare(qint64 key);
    void FindRemoved();

    std::unique_ptr<TTable> m_table;
    const TTreeNodes& m_shown;
    SlicedTreeRead::Steps m_steps;
    QObject* m_context;
    std::unique_ptr<SlicedTreeRead> m_read;
    bool m_comparing = false;
    bool m_compared = false;  // the differences are known
    // The keys read: a leaf whose key is not among them is gone. A table's
    // keys are mostly small whole numbers, one bit each; the others are
    // kept apart.
    void Seen(qint64 key);
    bool WasSeen(qint64 key) const;
    std::vector<quint64> m_seenBits;
    qint64 m_bitsUpTo = 0;
    std::vector<qint64> m_seenOther;
    std::optional<CustomerPath> m_path;
    // How many leaves the reading met (as they are or not): when that is every leaf of
    // the shown tree, and it did not change meanwhile, none is gone.
    qsizetype m_matched = 0;
    // The leaves met under each node that holds leaves, by their parent: a
    // node with as many leaves as were met under it lost none.
    QHash<const TTreeNode*, qsizetype> m_metUnder;
    bool m_shownChanged = false;
    QMetaObject::Connection m_watchInserted;
    QMetaObject::Connection m_watchRemoved;
    QList<TRecordChange> m_differences;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
