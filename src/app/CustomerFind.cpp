#include "app/CustomerFind.h"

#include "platform/tree/TTreeView.h"
#include "platform/tree/TextFolding.h"

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <string_view>

CustomerFind::CustomerFind(TTreeView& tree, QObject* parent)
    : QObject(parent)
    , m_tree(tree)
    , m_index(*tree.Items())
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
    m_needle.clear();
    TextFolding::AppendFoldedUtf8(text, m_needle);
    m_turn->stop();
    if (!text.isEmpty())
        m_index.Start();
    m_stale = true;
    Turn(kTurnMs);
}

void CustomerFind::Prepare()
{
    m_index.Start();
    if (!m_index.IsBuilt())
        m_turn->start();
}

// The index first, then the count; each a turn's worth at a time.
void CustomerFind::Turn(int budgetMs)
{
    if (!m_index.IsBuilt()) {
        m_index.BuildSome(budgetMs);
        if (budgetMs >= 0 && !m_index.IsBuilt()) {
            m_turn->start();
            return;
        }
    }
    if (m_text.isEmpty()) {
        Restart();
        return;
    }
    if (m_stale)
        Restart();
    CountSome(budgetMs);
}

void CustomerFind::TreeChanged()
{
    m_pendingGroups.clear();
    m_stale = true;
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
    m_groupMatches.clear();
    m_matchesBelow.clear();
    m_matchedCompanies.clear();
    m_pendingGroups.clear();
    m_count = 0;
    if (m_text.isEmpty())
        return;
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
        std::vector<const TTreeNode*> matches = Scan(m_index.GroupOf(group));
        if (!matches.empty()) {
            AddMatches(group, int(matches.size()));
            std::sort(matches.begin(), matches.end());
            m_matchedCompanies[group] = std::move(matches);
        }
        if (budgetMs >= 0 && clock.elapsed() >= budgetMs && !m_pendingGroups.empty()) {
            m_turn->start();
            return;
        }
    }
    emit Counted();
}

std::vector<const TTreeNode*> CustomerFind::Scan(const FindIndex::Group* group) const
{
    std::vector<const TTreeNode*> matches;
    if (!group)
        return matches;
    const char* p = group->text.data();
    const char* const end = p + group->text.size();
    if (m_number) {
        for (const TTreeNode* node : group->nodes) {
            const char* stop = static_cast<const char*>(std::memchr(p, 0, size_t(end - p)));
            if (node && (node->DataIs(*m_number) || std::string_view(p, size_t(stop - p)).find(m_needle) != std::string_view::npos))
                matches.push_back(node);
            p = stop + 1;
        }
        return matches;
    }
    // From one occurrence to the next, counting the captions passed.
    size_t entry = 0;
    while (p < end) {
        const char* hit = static_cast<const char*>(memmem(p, size_t(end - p), m_needle.data(), m_needle.size()));
        if (!hit)
            break;
        entry += size_t(std::count(p, hit, '\0'));
        if (const TTreeNode* node = group->nodes[entry])
            matches.push_back(node);
        p = static_cast<const char*>(std::memchr(hit, 0, size_t(end - hit))) + 1;
        ++entry;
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
    if (parent && !node->HasChildren()) {
        const auto found = m_matchedCompanies.find(parent);
        return found != m_matchedCompanies.end()
               && std::binary_search(found->second.begin(), found->second.end(), node);
    }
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
