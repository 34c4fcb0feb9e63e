#include "platform/tree/TTreeNodes.h"

#include "platform/tree/CaptionOrder.h"
#include "platform/tree/CaptionStore.h"
#include "platform/tree/DataIndex.h"
#include "platform/tree/ETreeViewError.h"

#include <QElapsedTimer>
#include <QTimer>
#include <limits>
#include <malloc.h>
#include <utility>

// A load's hand-over of its nodes to the tree, and the work done while the
// window is idle afterwards: sorting the levels nobody has seen yet, then
// making the data index.

namespace {
// How long one turn of work while idle may take (see SetIdleSliceMs).
int g_idleSliceMs = 8;
} // namespace

void TTreeNodes::BeginLoad(std::unique_ptr<CaptionStore> captions)
{
    if (!m_loading) {
        beginResetModel();
        m_loading = true;
        DropAllNodes();
    }
    if (captions)
        m_captions->Adopt(std::move(*captions));
}

TTreeNode* TTreeNodes::AddLoadedChild(TTreeNode* parent, QAnyStringView text, const QVariant& data)
{
    return AddLoadedChildInSlot(parent, text, data, nullptr);
}

TTreeNode* TTreeNodes::AddLoadedChildInSlot(TTreeNode* parent, QAnyStringView text, const QVariant& data,
                                            NodePool::Slot* slot)
{
    Q_ASSERT(m_loading);
    return AddNode(parent, text, true, data, slot);
}

std::unique_ptr<TTreeNode> TTreeNodes::NewLoadRoot()
{
    return std::unique_ptr<TTreeNode>(new TTreeNode(nullptr, nullptr, QStringView(), QVariant()));
}

// What AddNode does to a level during a load, for a level of no tree yet:
// nothing here reaches the tree, so it may run on any thread.
TTreeNode* TTreeNodes::AddToLoadRoot(TTreeNode* container, QAnyStringView keptText, const QVariant& data,
                                     NodePool::Slot* slot, int generation, int stateIndex)
{
    TTreeNode::ChildLevel& level = container->EnsureChildLevel();
    if (level.children.size() >= size_t(std::numeric_limits<int>::max()))
        throw ETreeViewError(QStringLiteral("Unable to insert an item"));
    const int row = int(level.children.size());
    auto node = std::unique_ptr<TTreeNode>(slot ? new (slot) TTreeNode(nullptr, container, keptText, data)
                                                : new TTreeNode(nullptr, container, keptText, data));
    node->m_row = row;
    node->m_stateIndex = qint16(stateIndex);
    level.sortedCount = row + 1;
    level.sortedGeneration = generation;
    level.children.push_back(node.get());
    TTreeNode* added = node.release();
    if (added->HasData())
        added->AddToAncestorDataCounts(1);
    return added;
}

void TTreeNodes::ReserveLoaded(TTreeNode* container, size_t count)
{
    if (count > 0)
        container->EnsureChildLevel().children.reserve(count);
}

bool TTreeNodes::MarkLoadedUnseen(TTreeNode* container)
{
    if (container->Count() < 2)
        return false;
    container->EnsureChildLevel().orderUnseen = true;
    container->EnsureChildLevel().sortedCount = 0;
    return true;
}

void TTreeNodes::TakeLoad(std::unique_ptr<TTreeNode> root, int count, const std::vector<TTreeNode*>& unseen,
                          std::unique_ptr<DataIndex> index)
{
    Q_ASSERT(m_loading && m_count == 0);
    TTreeNode::ChildLevel& from = root->EnsureChildLevel();
    TTreeNode::ChildLevel& to = m_root->EnsureChildLevel();
    to.children = std::move(from.children);
    for (TTreeNode* child : to.children)
        child->m_parent = m_root.get();
    to.sortedCount = from.sortedCount;
    to.sortedGeneration = from.sortedGeneration;
    to.dataCount = from.dataCount;
    to.orderUnseen = from.orderUnseen;
    for (TTreeNode* level : unseen)
        m_unseen.insert(level == root.get() ? m_root.get() : level);
    m_count = count;
    if (index) {
        index->SetRoot(m_root.get());
        m_dataIndex = std::move(index);
    }
}

void TTreeNodes::ReserveChildren(TTreeNode* parent, int count)
{
    if (m_loading && count > 0)
        Container(parent)->EnsureChildLevel().children.reserve(size_t(count));
}

void TTreeNodes::LeaveUnsorted(TTreeNode* parent)
{
    TTreeNode* container = Container(parent);
    if (!m_loading || container->Count() < 2)
        return;
    container->EnsureChildLevel().orderUnseen = true;
    m_unseen.insert(container);
    container->EnsureChildLevel().sortedCount = 0;
}

// Nothing outside knows where these children stand: sorting them moves no
// row that a view or an index knows of, so nobody is told.
void TTreeNodes::SortUnseen(TTreeNode* container)
{
    container->EnsureChildLevel().orderUnseen = false;
    m_unseen.remove(container);
    // A load hands its children over in no meaningful order: captions the
    // caption order holds equal stand in code-unit order among themselves.
    FullSort(container, true);
}

void TTreeNodes::EndLoad()
{
    if (!m_loading)
        return;
    m_loading = false;
    endResetModel();
    if (m_idleWork)
        m_idleWork->start();
}

void TTreeNodes::SetPrepareWhenIdle(bool prepare)
{
    if (!prepare) {
        delete m_idleWork;
        m_idleWork = nullptr;
        return;
    }
    if (m_idleWork)
        return;
    m_idleWork = new QTimer(this);
    m_idleWork->setInterval(0);  // between events: the window keeps answering
    connect(m_idleWork, &QTimer::timeout, this, &TTreeNodes::PrepareWhileIdle);
    if (!m_loading)
        m_idleWork->start();
}

void TTreeNodes::SetIdleSliceMs(int ms)
{
    g_idleSliceMs = ms;
}

bool TTreeNodes::IdleWorkLeft() const
{
    return m_idleWork && m_idleWork->isActive();
}

// Sorting a level nobody has seen moves no row anyone knows of: it needs no
// notification, and the user can't tell it happened. Once every level is
// sorted, the data index is made, so that the first change another user
// makes finds it ready.
void TTreeNodes::PrepareWhileIdle()
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < g_idleSliceMs) {
        if (m_idleSortJob) {
            IdleSortJob& job = *m_idleSortJob;
            // Any change to a level sorts it first, and so takes it out of
            // m_unseen: while it is there, its children are the ones copied.
            if (!m_unseen.contains(job.level) || job.generation != CaptionOrder::Generation()) {
                m_idleSortJob.reset();
                continue;
            }
            if (!SortInSlices(job, clock, g_idleSliceMs))
                break;
            job.level->EnsureChildLevel().orderUnseen = false;
            m_unseen.remove(job.level);
            TakeOrder(job.level, job.nodes);
            m_idleSortJob.reset();
            continue;
        }
        if (m_unseen.isEmpty())
            break;
        TTreeNode* level = *m_unseen.cbegin();
        if (level->Count() < kIdleSortInOneGo) {
            SortUnseen(level);
            continue;
        }
        m_idleSortJob = std::make_unique<IdleSortJob>();
        m_idleSortJob->level = level;
        m_idleSortJob->generation = CaptionOrder::Generation();
        m_idleSortJob->nodes.assign(level->Children().begin(), level->Children().end());
    }
    if (!m_unseen.isEmpty() || m_idleSortJob)
        return;
    const qint64 left = g_idleSliceMs - clock.elapsed();
    if (m_count > 0 && left > 0) {
        if (!m_dataIndex)
            m_dataIndex = std::make_unique<DataIndex>(m_root.get(), m_count);
        m_dataIndex->Fill(int(left));
    }
    if (m_count == 0 || (m_dataIndex && m_dataIndex->IsFilled())) {
        m_idleWork->stop();
        // Sorting and the load left free memory all over the heap: it goes
        // back to the system instead of waiting for a next load.
        malloc_trim(0);
    }
}
