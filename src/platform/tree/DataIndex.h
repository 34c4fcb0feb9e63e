#pragma once

#include <QHash>
#include <QString>
#include <QVariant>

class TTreeNode;

// Data reference -> the node that carries it, for a tree whose nodes carry
// distinct data (record keys): whole-number data by value, other data by its
// text. A node added with data already indexed leaves the first one found.
class DataIndex {
public:
    TTreeNode* Find(const QVariant& data) const;
    void Add(TTreeNode* node);
    // Forgets node where it is indexed.
    void Remove(TTreeNode* node);
    // Room for this many whole-number keys (saves rehashing a large tree).
    void Reserve(qsizetype count) { m_whole.reserve(count); }

private:
    static bool IsWhole(const QVariant& data, qint64& value);
    static QString Text(const QVariant& data);

    QHash<qint64, TTreeNode*> m_whole;
    QHash<QString, TTreeNode*> m_other;
};
