#include "app/CustomerFind.h"

#include "platform/application/TextFolding.h"
#include "platform/tree/TTreeNodes.h"
#include "app/ParallelFor.h"

#include <QElapsedTimer>
#include <QSet>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>

namespace {

// The last number a count took, for every find in the program.
std::atomic<quint32> g_lastPass{0};
int g_turnMs = 12;

} // namespace

CustomerFind::CustomerFind(TTreeNodes& nodes, std::function<void(TTreeNode*)> select, QObject* parent)
    : TreeFind(parent)
    , m_nodes(nodes)
    , m_select(std::move(select))
    , m_turn(new QTimer(this))
{
    m_turn->setSingleShot(true);
    m_turn->setInterval(0);
    connect(m_turn, &QTimer::timeout, this, [this] { Turn(g_turnMs); });
    // Nodes about to go must not be visited again: the count is dropped at
    // once and made again when the change is done. A sort moves nothing the
    // count keeps.
    TTreeNodes* items = &m_nodes;
    connect(items, &QAbstractItemModel::rowsAboutToBeRemoved, this, &CustomerFind::TreeChanged);
    connect(items, &QAbstractItemModel::rowsInserted, this, &CustomerFind::TreeChanged);
    connect(items, &QAbstractItemModel::dataChanged, this, &CustomerFind::TreeChanged);
    connect(items, &QAbstractItemModel::modelAboutToBeReset, this, &CustomerFind::TreeChanged);
}

CustomerFind::~CustomerFind() = default;

void CustomerFind::SetTurnMs(int ms)
{
    g_turnMs = ms;
}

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
    Turn(g_turnMs);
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
    m_narrowable = false;
    m_rules.clear();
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
    // finds a record by its key, which the text before need not have found);
    // the last count need not have finished: what it read says what its
    // text holds there, and where it had not read yet, its own rules say.
    const bool narrowing = m_narrowable && !m_text.isEmpty() && !m_number && g_lastPass.load() == m_pass
                           && m_folded.contains(m_countedFolded);
    QHash<const TTreeNode*, quint32> rules;
    if (narrowing) {
        const QSet<const TTreeNode*> unread(m_pendingGroups.begin(), m_pendingGroups.end());
        for (auto group = m_groupMatches.cbegin(); group != m_groupMatches.cend(); ++group) {
            if (group.value())
                continue;  // its companies all held the text before: each is read again
            if (unread.contains(group.key())) {
                if (const auto rule = m_rules.constFind(group.key()); rule != m_rules.cend())
                    rules.insert(group.key(), rule.value());
            } else {
                rules.insert(group.key(), m_matchesBelow.value(group.key()) == 0 ? kNoneFound : m_pass);
            }
        }
    }
    m_rules = std::move(rules);
    m_narrowable = false;
    m_countedFolded = m_folded;
    m_groupMatches.clear();
    m_matchesBelow.clear();
    m_pendingGroups.clear();
    m_stepChildren = kFirstStepChildren;
    m_count = 0;
    if (m_text.isEmpty())
        return;
    m_pass = ++g_lastPass;
    if (m_pass == 0)  // round the numbers: no node carries 0 as found
        m_pass = ++g_lastPass;
    // The groups are few: all of them now, their companies in turns.
    std::vector<std::pair<TTreeNode*, bool>> level;  // a group, and whether an ancestor matched
    for (TTreeNode* root : m_nodes.RootsAsTheyLie()) {
        if (root->HasChildren())
            level.emplace_back(root, false);
        else if (IsMatch(root))
            AddMatches(nullptr, 1);
    }
    while (!level.empty())
        level = VisitLevel(level);
    m_narrowable = !m_number;
}

// A level of groups at a time: their children are looked through on several
// threads (ten million companies take a while only to pass over), then what
// that found is added up here. Returns the groups of the next level.
std::vector<std::pair<TTreeNode*, bool>> CustomerFind::VisitLevel(const std::vector<std::pair<TTreeNode*, bool>>& level)
{
    struct Children {
        bool matched = false;
        bool unmatchedLeaves = false;
        int matchedLeaves = 0;
        std::vector<TTreeNode*> groups;
    };
    std::vector<Children> found(level.size());
    for (size_t i = 0; i < level.size(); ++i)
        found[i].matched = level[i].second || CaptionMatches(level[i].first);
    size_t children = 0;
    for (const auto& [group, matched] : level)
        children += group->ChildrenAsTheyLie().size();
    const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kScanThreads);
    ParallelFor(level.size(), std::min(threads, 1 + children / kScanPiece), [&](size_t i) {
        Children& children = found[i];
        for (TTreeNode* child : level[i].first->ChildrenAsTheyLie()) {
            if (child->HasChildren())
                children.groups.push_back(child);
            else if (!children.matched)
                children.unmatchedLeaves = true;
            else if (child->HasData())
                ++children.matchedLeaves;
        }
    });
    std::vector<std::pair<TTreeNode*, bool>> next;
    for (size_t i = 0; i < level.size(); ++i) {
        TTreeNode* group = level[i].first;
        const Children& children = found[i];
        m_groupMatches.insert(group, children.matched);
        if (group->HasData() && (children.matched || KeyMatches(group)))
            AddMatches(group->Parent(), 1);
        if (children.matchedLeaves)
            AddMatches(group, children.matchedLeaves);
        if (children.unmatchedLeaves)
            m_pendingGroups.push_back(group);
        for (TTreeNode* child : children.groups)
            next.emplace_back(child, children.matched);
    }
    return next;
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
    const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kScanThreads);
    while (!m_pendingGroups.empty()) {
        // Whole groups a step, as many as the time left allows by the pace
        // of the steps before (a group left half counted could be sorted
        // before the next turn), in pieces read side by side on several
        // threads.
        const qint64 leftNs = budgetMs < 0 ? std::numeric_limits<qint64>::max()
                                           : qint64(budgetMs) * 1000000 - clock.nsecsElapsed();
        // A step reads at most twice as many as the one before: the pace
        // of a narrowing count, which passes most children over, says
        // little of a full one.
        const double allowed = std::min(double(leftNs) * double(threads) / m_nsPerChild, 2.0 * double(m_stepChildren));
        size_t taken = 0;
        size_t children = 0;
        std::vector<ScanPiece> pieces;
        while (taken < m_pendingGroups.size()) {
            const TTreeNode* group = m_pendingGroups[m_pendingGroups.size() - 1 - taken];
            const size_t size = group->ChildrenAsTheyLie().size();
            if (taken > 0 && double(children + size) > allowed)
                break;
            ++taken;
            children += size;
            for (size_t begin = 0; begin < size; begin += kScanPiece)
                pieces.push_back({group, begin, std::min(size, begin + kScanPiece), 0});
            if (pieces.empty())
                pieces.push_back({group, 0, 0, 0});
        }
        const qint64 before = clock.nsecsElapsed();
        // A thread costs more than a few thousand companies take to read.
        ParallelFor(pieces.size(), std::min(threads, 1 + children / kScanPiece), [&](size_t i) {
            ScanPiece& piece = pieces[i];
            piece.matches = Scan(piece.group, piece.begin, piece.end);
        });
        const qint64 took = clock.nsecsElapsed() - before;
        if (children > 0) {
            m_nsPerChild = std::max(1.0, double(took) * double(threads) / double(children));
            m_stepChildren = std::max(children, kFirstStepChildren);
        }
        for (const ScanPiece& piece : pieces) {
            if (piece.matches)
                AddMatches(piece.group, piece.matches);
        }
        m_pendingGroups.resize(m_pendingGroups.size() - taken);
        if (budgetMs >= 0 && clock.elapsed() >= budgetMs && !m_pendingGroups.empty()) {
            m_turn->start();
            return;
        }
    }
    emit Counted();
}

int CustomerFind::Scan(const TTreeNode* group, size_t begin, size_t end) const
{
    // Narrowing: a group where the count before found nothing holds
    // nothing now; in one whose caption (or an ancestor's) held the text
    // before, every company is to be read again; elsewhere only the ones
    // that count marked, or a count that narrowed it since.
    const quint32 markedSince = m_rules.value(group, kReadAll);
    if (markedSince == kNoneFound)
        return 0;
    const bool onlyMarked = markedSince != kReadAll;
    const auto& children = group->ChildrenAsTheyLie();
    const size_t size = end;
    // The nodes of a city lie together, but their captions lie in the order
    // the table was read: both are asked for well ahead, so that the reads
    // from memory overlap instead of waiting one after the other.
    constexpr size_t kNodesAhead = 48;
    constexpr size_t kCaptionsAhead = 24;
    int matches = 0;
    for (size_t i = begin; i < size; ++i) {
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
    TTreeNode* node = m_nodes.GetFirstNode();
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

bool CustomerFind::GoTo(TTreeNode* from, bool forward, bool inclusive)
{
    FinishCount();
    if (m_count == 0)
        return false;
    TTreeNode* found = NextMatch(*this, from, forward, inclusive);
    if (!found)
        return false;
    m_select(found);
    return true;
}

int CustomerFind::PositionOf(const TTreeNode* node)
{
    FinishCount();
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
