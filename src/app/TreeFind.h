#pragma once

#include <QObject>
#include <QString>

class TTreeNode;

// What the find bar asks of a find: the whole-table tree's (CustomerFind,
// over the nodes in memory) or the one that runs in the database
// (IndexedFind, for a tree read a level at a time). The same matches in the
// same order either way.
class TreeFind : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts counting the matches of text.
    virtual void SetText(const QString& text) = 0;
    virtual QString Text() const = 0;
    // Whether the count of the present text and tree is done.
    virtual bool IsCounted() const = 0;
    // Runs the count to its end now.
    virtual void FinishCount() = 0;
    // The matches, once counted (-1 before).
    virtual int Count() const = 0;
    // Selects the next (forward) or previous match in the tree's order from
    // from (nullptr: none), round from the end to the start; with inclusive
    // from itself may be the one. Returns whether there was one.
    virtual bool GoTo(TTreeNode* from, bool forward, bool inclusive) = 0;
    // Where node stands among the matches (1 for the first), 0 when it is
    // none of them.
    virtual int PositionOf(const TTreeNode* node) = 0;

signals:
    // The count of the present text and tree is done (see Count).
    void Counted();

protected:
    // The match GoTo selects: from from on (or after it), else round from
    // the other end. find gives Step(node, forward), the next node in the
    // tree's order passing over subtrees without matches, First(forward),
    // where a round begins, and IsMatch(node).
    template <typename Find>
    static TTreeNode* NextMatch(Find& find, TTreeNode* from, bool forward, bool inclusive)
    {
        if (from) {
            for (TTreeNode* node = inclusive ? from : find.Step(from, forward); node; node = find.Step(node, forward)) {
                if (find.IsMatch(node))
                    return node;
            }
        }
        for (TTreeNode* node = find.First(forward); node; node = find.Step(node, forward)) {
            if (find.IsMatch(node))
                return node;
        }
        return nullptr;
    }
};
