#include "app/CustomerFind.h"

#include "platform/tree/TTreeView.h"
#include "platform/tree/TextFolding.h"

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <atomic>

namespace {

// The last number a count took, for every find in the program.
std::atomic<quint32> g_lastPass{0};

} // namespace

CustomerFind::CustomerFind(TTreeView& tree, QObject* parent)
    : QObject(parent)
    , m_tree(tree)
    , m_turn(new QTimer(this))
{
    m_turn->setSingleShot(true);
    m_turn->setInterval(0);
    connect(m_turn, &QTimer::timeout, this, [this] { Turn(kTurnMs); });
    // Nodes about to go must not be visited again: the count is dropped at
    // once and made again when the change is done. A sort moves nothing the
    // count keeps.
    TTreeNodes* items = m_tree.Items();
    connect(items, &QAbstractItemModel::rowsAboutToBeRemoved, this, &CustomerFind::TreeChanged);
    connect(items, &QAbstractItemModel::rowsInserted, this, &CustomerFind::TreeChanged);
    connect(items, &QAbstractItemModel::dataChanged, this, &CustomerFind::TreeChanged);
    connect(items, &QAbstractItemModel::modelAboutToBeReset, this, &CustomerFind::TreeChanged);
}

CustomerFind::~CustomerFind() = default;

void CustomerFind::SetText(const QString& text)
{
    m_text = text;
    m_folded = TextFolding::Fold(text);
    m_number.reset();
    const QString digits = text.trimmed();
    bool whole = !digits.isEmpty()
                 && std::all_of(digits.begin(), digits.end(), [](QChar character) { return character.isDigit(); });
    if (whole) {
        const qint64 number = digits.toLongLong(&whole);
        if (whole)
            m_number = number;
    }
    m_turn->stop();
    m_stale = true;
    Turn(kTurnMs);
}

// A turn's worth of counting at a time.
void CustomerFind::Turn(int budgetMs)
{
    if (m_stale || m_text.isEmpty())
        Restart();
    if (!m_text.isEmpty())
        CountSome(budgetMs);
}

void CustomerFind::TreeChanged()
{
    m_pendingGroups.clear();
    m_stale = true;
    // What was found may have moved or gone.
    m_narrowed = {};
    if (!m_text.isEmpty())
        m_turn->start();
}

void CustomerFind::FinishCount()
{
    if (IsCounted())
        return;
    m_turn->stop();
    Turn(-1);
}

void CustomerFind::Restart()
{
    m_stale = false;
    // A text holding the last counted one finds only what that count found,
    // as long as no other count marked the nodes since (a whole number also
    // finds a record by its key, which the text before need not have found).
    const bool narrowing = m_narrowed.IsKept() && !m_text.isEmpty() && !m_number && g_lastPass.load() == m_pass
                           && m_folded.contains(m_narrowed.folded);
    if (!narrowing)
        m_narrowed = {};
    m_groupMatches.clear();
    m_matchesBelow.clear();
    m_pendingGroups.clear();
    m_count = 0;
    if (m_text.isEmpty())
        return;
    m_pass = ++g_lastPass;
    if (m_pass == 0)  // round the numbers: no node carries 0 as found
        m_pass = ++g_lastPass;
    // The groups are few: all of them now, their companies in turns.
    for (TTreeNode* root : m_tree.Items()->RootsAsTheyLie()) {
        if (root->HasChildren())
            Visit(root, false);
        else if (IsMatch(root))
            AddMatches(nullptr, 1);
    }
}

void CustomerFind::Visit(TTreeNode* group, bool ancestorMatched)
{
    const bool matched = ancestorMatched || CaptionMatches(group);
    m_groupMatches.insert(group, matched);
    if (group->HasData() && (matched || KeyMatches(group)))
        AddMatches(group->Parent(), 1);
    bool leaves = false;
    int matchedLeaves = 0;
    for (TTreeNode* child : group->ChildrenAsTheyLie()) {
        if (child->HasChildren())
            Visit(child, matched);
        else if (!matched)
            leaves = true;
        else if (child->HasData())
            ++matchedLeaves;
    }
    if (matchedLeaves)
        AddMatches(group, matchedLeaves);
    if (leaves)
        m_pendingGroups.push_back(group);
}

void CustomerFind::AddMatches(const TTreeNode* group, int n)
{
    for (const TTreeNode* up = group; up; up = up->Parent())
        m_matchesBelow[up] += n;
    m_count += n;
}

void CustomerFind::CountSome(int budgetMs)
{
    if (m_stale)
        return;
    QElapsedTimer clock;
    clock.start();
    while (!m_pendingGroups.empty()) {
        // A whole group a step: a group left half counted could be sorted
        // before the next turn.
        const TTreeNode* group = m_pendingGroups.back();
        m_pendingGroups.pop_back();
        if (const int matches = Scan(group))
            AddMatches(group, matches);
        if (budgetMs >= 0 && clock.elapsed() >= budgetMs && !m_pendingGroups.empty()) {
            m_turn->start();
            return;
        }
    }
    m_narrowed = {m_folded, m_pass, m_groupMatches, m_matchesBelow};
    emit Counted();
}

int CustomerFind::Scan(const TTreeNode* group) const
{
    // Narrowing: a group where the count before found nothing holds
    // nothing now; in one whose caption (or an ancestor's) held the text
    // before, every company is to be read again; elsewhere only the ones
    // that count marked, or a count that narrowed it since.
    bool onlyMarked = false;
    if (m_narrowed.IsKept() && !m_narrowed.groupMatches.value(group)) {
        if (m_narrowed.matchesBelow.value(group) == 0)
            return 0;
        onlyMarked = true;
    }
    const quint32 markedSince = m_narrowed.pass;
    const auto& children = group->ChildrenAsTheyLie();
    const size_t size = children.size();
    // The nodes of a city lie together, but their captions lie in the order
    // the table was read: both are asked for well ahead, so that the reads
    // from memory overlap instead of waiting one after the other.
    constexpr size_t kNodesAhead = 48;
    constexpr size_t kCaptionsAhead = 24;
    int matches = 0;
    for (size_t i = 0; i < size; ++i) {
        if (i + kNodesAhead < size)
            __builtin_prefetch(children[i + kNodesAhead]);
        if (i + kCaptionsAhead < size) {
            const TTreeNode* ahead = children[i + kCaptionsAhead];
            if (!onlyMarked || ahead->Mark() >= markedSince)
                __builtin_prefetch(ahead->TextView().data());
        }
        const TTreeNode* node = children[i];
        if (node->HasChildren() || !node->HasData() || (onlyMarked && node->Mark() < markedSince))
            continue;
        if ((m_number && node->DataIs(*m_number)) || CaptionMatches(node)) {
            node->SetMark(m_pass);
            ++matches;
        }
    }
    return matches;
}

bool CustomerFind::CaptionMatches(const TTreeNode* node) const
{
    return TextFolding::Contains(node->TextView(), m_folded);
}

bool CustomerFind::KeyMatches(const TTreeNode* node) const
{
    if (!m_number)
        return false;
    bool whole = false;
    const qint64 key = node->Data().toLongLong(&whole);
    return whole && key == *m_number;
}

bool CustomerFind::IsMatch(const TTreeNode* node) const
{
    if (m_text.isEmpty() || !node->HasData())
        return false;
    const TTreeNode* parent = node->Parent();
    if (parent && m_groupMatches.value(parent))
        return true;
    if (parent && !node->HasChildren())
        return node->Mark() == m_pass;  // read by Scan
    return CaptionMatches(node) || KeyMatches(node);
}

int CustomerFind::MatchesIn(const TTreeNode* node) const
{
    return (node->HasChildren() ? m_matchesBelow.value(node) : 0) + (IsMatch(node) ? 1 : 0);
}

TTreeNode* CustomerFind::First(bool forward) const
{
    TTreeNode* node = m_tree.Items()->GetFirstNode();
    if (forward || !node)
        return node;
    while (TTreeNode* next = node->GetNextSibling())
        node = next;
    while (node->HasChildren() && m_matchesBelow.value(node) > 0)
        node = node->GetLastChild();
    return node;
}

TTreeNode* CustomerFind::Step(TTreeNode* node, bool forward) const
{
    if (forward) {
        if (node->HasChildren() && m_matchesBelow.value(node) > 0)
            return node->GetFirstChild();
        for (; node; node = node->Parent()) {
            if (TTreeNode* next = node->GetNextSibling())
                return next;
        }
        return nullptr;
    }
    TTreeNode* previous = node->GetPrevSibling();
    if (!previous)
        return node->Parent();
    while (previous->HasChildren() && m_matchesBelow.value(previous) > 0)
        previous = previous->GetLastChild();
    return previous;
}

bool CustomerFind::GoTo(bool forward, bool inclusive)
{
    FinishCount();
    if (m_count == 0)
        return false;
    TTreeNode* start = m_tree.Selected();
    TTreeNode* found = nullptr;
    if (start) {
        for (TTreeNode* node = inclusive ? start : Step(start, forward); node && !found; node = Step(node, forward)) {
            if (IsMatch(node))
                found = node;
        }
    }
    // Round from the other end.
    for (TTreeNode* node = First(forward); node && !found; node = Step(node, forward)) {
        if (IsMatch(node))
            found = node;
    }
    if (!found)
        return false;
    m_tree.SetSelected(found);
    return true;
}

int CustomerFind::PositionOfSelected()
{
    FinishCount();
    const TTreeNode* node = m_tree.Selected();
    if (!node || !IsMatch(node))
        return 0;
    // The matches before it: in the subtrees of the siblings before it and
    // of its ancestors' siblings before them, and the ancestors themselves.
    int before = 0;
    for (const TTreeNode* up = node; up; up = up->Parent()) {
        for (const TTreeNode* sibling = up->GetPrevSibling(); sibling; sibling = sibling->GetPrevSibling())
            before += MatchesIn(sibling);
        if (up != node && IsMatch(up))
            ++before;
    }
    return before + 1;
}
