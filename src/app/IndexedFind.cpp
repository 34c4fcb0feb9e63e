#include "app/IndexedFind.h"

#include "app/FindWorker.h"
#include "platform/tree/TTreeNode.h"
#include "platform/tree/TTreeNodes.h"

#include <QAbstractItemModel>
#include <QMetaObject>
#include <QPointer>

namespace {

constexpr int kCompanyLevel = 2;

QString PathKey(const QStringList& path)
{
    return path.join(QChar(0));
}

} // namespace

IndexedFind::IndexedFind(TTreeNodes& nodes, Hooks hooks, const QString& alias, const QString& table, QObject* parent)
    : TreeFind(parent)
    , m_nodes(nodes)
    , m_hooks(std::move(hooks))
{
    // The answer comes on the worker's thread; it is taken on the window's.
    m_worker = std::make_unique<FindWorker>(alias, table, [this](quint64 generation, qint64 count) {
        QMetaObject::invokeMethod(this, [this, generation, count] { TakeCount(generation, count); }, Qt::QueuedConnection);
    });
    // Nodes about to go may be among the matches known: those are asked
    // again. Rows added need not be: reading a level adds them.
    connect(&m_nodes, &QAbstractItemModel::rowsAboutToBeRemoved, this, &IndexedFind::TableChanged);
    connect(&m_nodes, &QAbstractItemModel::modelAboutToBeReset, this, &IndexedFind::TableChanged);
}

IndexedFind::~IndexedFind() = default;

QString IndexedFind::UnavailableReason()
{
    return m_worker->UnavailableReason();
}

void IndexedFind::TableChanged()
{
    m_levels.clear();
    if (!m_text.isEmpty())
        SetText(m_text);
}

void IndexedFind::SetText(const QString& text)
{
    m_text = text;
    m_count = -1;
    m_levels.clear();
    ++m_generation;
    if (text.isEmpty()) {
        emit Counted();
        return;
    }
    m_worker->Count(m_generation, text);
}

void IndexedFind::TakeCount(quint64 generation, qint64 count)
{
    if (generation != m_generation || m_count >= 0)
        return;
    m_count = std::max<qint64>(count, 0);
    emit Counted();
}

void IndexedFind::FinishCount()
{
    if (IsCounted())
        return;
    TakeCount(m_generation, m_worker->WaitForCount(m_generation));
}

QStringList IndexedFind::PathOf(const TTreeNode* node) const
{
    QStringList path;
    for (const TTreeNode* up = node; up; up = up->Parent())
        path.prepend(up->Text());
    return path;
}

const IndexedFind::Level& IndexedFind::LevelBelow(const QStringList& path)
{
    const QString key = PathKey(path);
    if (const auto found = m_levels.constFind(key); found != m_levels.cend())
        return *found;
    Level level;
    for (const FindIndexQuery::Group& group : m_worker->Groups(m_text, path)) {
        if (path.size() == kCompanyLevel)
            level.keys.insert(group.caption, group.key.toString());
        else
            level.counts.insert(group.caption, group.count);
    }
    return *m_levels.insert(key, std::move(level));
}

qint64 IndexedFind::MatchesBelow(const TTreeNode* node)
{
    if (node->Level() >= kCompanyLevel)
        return 0;
    QStringList path = PathOf(node);
    const QString caption = path.takeLast();
    return LevelBelow(path).counts.value(caption);
}

bool IndexedFind::IsMatch(const TTreeNode* node)
{
    if (m_text.isEmpty() || node->Level() != kCompanyLevel || !node->HasData())
        return false;
    QStringList path = PathOf(node);
    const QString caption = path.takeLast();
    const auto found = LevelBelow(path).keys.constFind(caption);
    return found != LevelBelow(path).keys.cend() && *found == node->Data().toString();
}

qint64 IndexedFind::MatchesIn(const TTreeNode* node)
{
    return node->Level() >= kCompanyLevel ? (IsMatch(node) ? 1 : 0) : MatchesBelow(node);
}

// The last node of node's subtree that the walk backwards enters first.
TTreeNode* IndexedFind::Last(TTreeNode* node)
{
    while (node->Level() < kCompanyLevel && MatchesBelow(node) > 0) {
        m_hooks.readChildren(node);
        TTreeNode* last = node->GetLastChild();
        if (!last)
            break;
        node = last;
    }
    return node;
}

TTreeNode* IndexedFind::First(bool forward)
{
    TTreeNode* node = m_nodes.GetFirstNode();
    if (forward || !node)
        return node;
    while (TTreeNode* next = node->GetNextSibling())
        node = next;
    return Last(node);
}

// As CustomerFind's walk: the groups without matches are passed over
// without reading them.
TTreeNode* IndexedFind::Step(TTreeNode* node, bool forward)
{
    if (forward) {
        if (node->Level() < kCompanyLevel && MatchesBelow(node) > 0) {
            m_hooks.readChildren(node);
            if (TTreeNode* child = node->GetFirstChild())
                return child;
        }
        for (; node; node = node->Parent()) {
            if (TTreeNode* next = node->GetNextSibling())
                return next;
        }
        return nullptr;
    }
    TTreeNode* previous = node->GetPrevSibling();
    if (!previous)
        return node->Parent();
    return Last(previous);
}

bool IndexedFind::GoTo(TTreeNode* from, bool forward, bool inclusive)
{
    FinishCount();
    if (m_count <= 0)
        return false;
    TTreeNode* found = NextMatch(*this, from, forward, inclusive);
    if (!found)
        return false;
    m_hooks.select(found);
    return true;
}

int IndexedFind::PositionOf(const TTreeNode* node)
{
    FinishCount();
    if (!node || !IsMatch(node))
        return 0;
    qint64 before = 0;
    for (const TTreeNode* up = node; up; up = up->Parent()) {
        for (const TTreeNode* sibling = up->GetPrevSibling(); sibling; sibling = sibling->GetPrevSibling())
            before += MatchesIn(sibling);
    }
    return int(before + 1);
}
