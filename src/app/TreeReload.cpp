#include "app/TreeReload.h"

#include "app/CustomerPath.h"
#include "app/TreeFromTable.h"
#include "platform/data/TField.h"
#include "platform/data/TTable.h"
#include "platform/tree/TTreeNodes.h"
#include "platform/tree/TreeLoader.h"

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>

namespace {

// Whether leaf's captions, from the leaf up, are path's.
bool LeafHasPath(const TTreeNode* leaf, const std::array<QStringView, CustomerPath::kDepth>& path)
{
    const TTreeNode* node = leaf;
    for (size_t level = path.size(); level-- > 0;) {
        if (!node || node->TextView() != path[level])
            return false;
        node = node->Parent();
    }
    return node == nullptr;
}

qsizetype LeavesOf(const TTreeNodes& tree)
{
    qsizetype leaves = 0;
    for (const TTreeNode* root : tree.RootsAsTheyLie())
        leaves += root->DataCount() + (root->HasData() ? 1 : 0);
    return leaves;
}

} // namespace

TreeReload::TreeReload(const TTable& like, const TTreeNodes& shown, SlicedTreeRead::Steps steps, QObject* context)
    : m_table(std::make_unique<TTable>())
    , m_shown(shown)
    , m_steps(std::move(steps))
    , m_context(context)
{
    m_table->setObjectName(like.objectName());
    m_table->SetDatabaseName(like.DatabaseName());
    m_table->SetTableName(like.TableName());
    m_table->SetReadOnly(true);
    m_table->SetIndexFieldNames(QString());
    m_table->Open();
    m_comparing = m_table->BookmarksAreWholeNumbers();
    if (!m_comparing) {
        StartWholeRead();
        return;
    }
    StartTreeRead(*m_table);
    m_path.emplace(*m_table);
    // Keys up to 64 a record cost no more than a key kept whole.
    m_bitsUpTo = 64 * std::max<qint64>(m_table->EstimatedRecordCount(), 0) + (qint64(1) << 20);
    // The user's own posts reshape the shown tree meanwhile.
    m_watchInserted = QObject::connect(&shown, &QAbstractItemModel::rowsInserted, [this] { m_shownChanged = true; });
    m_watchRemoved = QObject::connect(&shown, &QAbstractItemModel::rowsRemoved, [this] { m_shownChanged = true; });
}

TreeReload::~TreeReload()
{
    QObject::disconnect(m_watchInserted);
    QObject::disconnect(m_watchRemoved);
}

void TreeReload::StartWholeRead()
{
    m_comparing = false;
    m_seenBits = {};
    m_seenOther = {};
    m_metUnder = {};
    m_matched = 0;
    m_differences.clear();
    StartTreeRead(*m_table);
    auto readSome = [this, path = CustomerPath(*m_table)](TreeLoader& loader, int budgetMs) {
        return AddRecords(loader, *m_table, path, budgetMs);
    };
    m_read = std::make_unique<SlicedTreeRead>(int(CustomerPath::FieldNames().size()), std::move(readSome), m_steps,
                                              m_context);
    // The window looks its records up in the new tree at once.
    m_read->Loader().SetMakeDataIndex(true);
}

void TreeReload::Run()
{
    if (m_read)
        m_read->Run();
    else
        Turn();
}

void TreeReload::Later(int ms)
{
    QTimer::singleShot(ms, m_context, [this, alive = std::weak_ptr<int>(m_alive)] {
        if (!alive.expired())
            Turn();
    });
}

void TreeReload::Turn()
{
    if (m_compared) {
        // The step may destroy this, and with it m_steps: it runs from a copy.
        const std::function<void()> finished = m_steps.finished;
        finished();
        return;
    }
    if (m_shown.IdleWorkLeft()) {
        // The shown tree's key index is still being made while idle: a
        // look-up now would make the rest of it in one go.
        if (m_steps.turned)
            m_steps.turned();
        Later(kIdleLookMs);
        return;
    }
    try {
        if (!CompareSome(SlicedTreeRead::kSliceMs)) {
            if (m_comparing) {
                if (m_steps.turned)
                    m_steps.turned();
                Later();
            } else {
                // Too much differs: a whole new tree is read.
                m_read->RunLater();
            }
            return;
        }
        FindRemoved();
    } catch (...) {
        // The step may destroy this, and with it m_steps: it runs from a copy.
        const std::function<void()> failed = m_steps.failed;
        failed();
        return;
    }
    // The differences are applied in a turn of their own: the window has
    // answered its events in between, as while a tree is read.
    m_compared = true;
    Later();
}

bool TreeReload::CompareSome(int budgetMs)
{
    QElapsedTimer clock;
    clock.start();
    int sinceCheck = 0;
    while (!m_table->Eof()) {
        Compare(m_table->GetBookmark().toLongLong());
        if (!m_comparing) {
            StartWholeRead();
            return false;
        }
        m_table->Next();
        if (++sinceCheck == 512) {
            sinceCheck = 0;
            if (clock.elapsed() >= budgetMs)
                return false;
        }
    }
    return true;
}

void TreeReload::Compare(qint64 key)
{
    const auto& fields = m_path->Fields();
    std::array<QString, CustomerPath::kDepth> scratch;
    std::array<QStringView, CustomerPath::kDepth> path;
    for (size_t level = 0; level < path.size(); ++level)
        path[level] = m_table->FieldTextView(fields[level]->Index(), scratch[level]);
    Seen(key);
    const TTreeNode* leaf = m_shown.FindData(key);
    if (leaf) {
        ++m_matched;
        ++m_metUnder[leaf->Parent()];
        if (LeafHasPath(leaf, path))
            return;
    }
    // A record with the path of another one of a smaller key has no leaf of
    // its own, and comes here on every reload: as a difference it finds its
    // path there and changes nothing.
    if (m_differences.size() >= kMostDifferences) {
        m_comparing = false;
        return;
    }
    TRecordChange change;
    change.key = key;
    change.kind = leaf ? TRecordChangeKind::Changed : TRecordChangeKind::Inserted;
    change.values.resize(m_table->Fields().size());
    for (size_t level = 0; level < path.size(); ++level)
        change.values[fields[level]->Index()] = path[level].toString();
    m_differences << std::move(change);
}

void TreeReload::Seen(qint64 key)
{
    if (key < 0 || key >= m_bitsUpTo) {
        m_seenOther.push_back(key);
        return;
    }
    const size_t word = size_t(key >> 6);
    if (word >= m_seenBits.size())
        m_seenBits.resize(std::max(word + 1, m_seenBits.size() * 2));
    m_seenBits[word] |= quint64(1) << (key & 63);
}

// After the reading, m_seenOther sorted.
bool TreeReload::WasSeen(qint64 key) const
{
    if (key < 0 || key >= m_bitsUpTo)
        return std::binary_search(m_seenOther.cbegin(), m_seenOther.cend(), key);
    const size_t word = size_t(key >> 6);
    return word < m_seenBits.size() && (m_seenBits[word] >> (key & 63)) & 1;
}

// The leaves whose records the reading did not meet: looked for only under
// the nodes that hold fewer leaves than it met there.
void TreeReload::FindRemoved()
{
    QObject::disconnect(m_watchInserted);
    QObject::disconnect(m_watchRemoved);
    QList<TRecordChange> removed;
    if (m_shownChanged || m_matched != LeavesOf(m_shown)) {
        std::sort(m_seenOther.begin(), m_seenOther.end());
        // The counts say nothing once the user's own posts reshaped the tree.
        const bool everywhere = m_shownChanged;
        const auto visit = [&](const auto& self, const ChildList<TTreeNode*>& children) -> void {
            for (const TTreeNode* node : children) {
                qint64 key = 0;
                if (node->HasData()
                    && (!node->DataAsWhole(key) || !WasSeen(key))) {
                    TRecordChange gone;
                    gone.key = node->Data();
                    gone.kind = TRecordChangeKind::Deleted;
                    removed << std::move(gone);
                }
                if (node->HasChildren() && (everywhere || m_metUnder.value(node, -1) != node->DataCount()))
                    self(self, node->ChildrenAsTheyLie());
            }
        };
        visit(visit, m_shown.RootsAsTheyLie());
    }
    m_seenBits = {};
    m_seenOther = {};
    m_metUnder = {};
    // Leaves go first, so that a record taking a path another one left
    // finds it free; the smallest key of equal paths is placed first, and
    // keeps the leaf, as in a tree read whole.
    std::sort(m_differences.begin(), m_differences.end(),
              [](const TRecordChange& a, const TRecordChange& b) { return a.key.toLongLong() < b.key.toLongLong(); });
    removed << std::move(m_differences);
    m_differences = std::move(removed);
}
