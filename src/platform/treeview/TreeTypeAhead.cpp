#include "platform/treeview/TreeTypeAhead.h"

#include "platform/tree/TTreeNode.h"
#include "platform/tree/VisibleRows.h"

#include <QApplication>
#include <chrono>

TreeTypeAhead::TreeTypeAhead()
{
    SetClock(nullptr);
}

void TreeTypeAhead::SetClock(Clock clock)
{
    if (!clock) {
        clock = [] {
            using namespace std::chrono;
            return qint64(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
        };
    }
    m_clock = std::move(clock);
    m_lastKey.reset();
}

TTreeNode* TreeTypeAhead::Find(const QString& search, TTreeNode* current, const VisibleRows& rows)
{
    if (rows.Count() == 0)
        return nullptr;
    // The keys that open and close nodes are never part of a caption
    // searched for, however soon a letter follows them.
    QString typed = search;
    typed.removeIf([](QChar character) { return character == u'+' || character == u'-' || character == u'*'; });
    if (!search.isEmpty() && typed.isEmpty())
        return nullptr;
    const qint64 now = m_clock();
    const bool continuing = m_lastKey && now - *m_lastKey <= QApplication::keyboardInputInterval();
    m_lastKey = now;
    TTreeNode* start = current;
    bool skipCurrent = false;
    if (typed.isEmpty() || !continuing) {
        m_typed = typed;
        skipCurrent = start != nullptr;
    } else {
        m_typed += typed;
    }
    const bool sameKey = m_typed.size() > 1 && m_typed.count(m_typed.back()) == m_typed.size();
    if (sameKey)
        skipCurrent = true;
    if (m_typed.isEmpty())
        return nullptr;
    if (!start)
        start = rows.NodeAt(0);
    if (skipCurrent) {
        start = rows.Below(start);
        if (!start)
            start = rows.NodeAt(0);
    }
    const QString wanted = sameKey ? QString(m_typed.front()) : m_typed;
    TTreeNode* node = start;
    do {
        if (Utf16Caption(node->TextView()).View().startsWith(wanted, Qt::CaseInsensitive))
            return node;
        node = rows.Below(node);
        if (!node)
            node = rows.NodeAt(0);
    } while (node != start);
    return nullptr;
}
