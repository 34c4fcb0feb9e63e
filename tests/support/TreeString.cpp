/*
 * Turns trees into one-line text and back, and derives the expected text from customer rows, so
 * that trees can be compared as strings.
 */
#include "support/TreeString.h"

#include "platform/tree/TreeLoader.h"

#include <QStringList>
#include <stdexcept>


QString TreeString(const TTreeNodes& tree)
{
    return TreeLine(tree);
}

void BuildTree(TTreeNodes& tree, const QString& description)
{
    // The stack of open parents; the nullptr at the bottom stands for the top level. For
    // "France{Paris,Lyon}" the '{' adds France and pushes it, ',' adds Paris below it, and '}'
    // adds Lyon and pops.
    std::vector<TTreeNode*> parents{nullptr};
    QString caption;
    TTreeNode* last = nullptr;
    bool pending = !description.isEmpty();  // every caption, even an empty one, is a node
    auto flush = [&] {
        if (pending)
            last = tree.AddChild(parents.back(), caption);
        caption.clear();
        pending = false;
    };
    for (const QChar c : description) {
        if (c == QLatin1Char('{')) {
            flush();
            if (!last)
                throw std::invalid_argument("'{' without a node");
            parents.push_back(last);
            pending = true;
        } else if (c == QLatin1Char('}')) {
            flush();
            if (parents.size() < 2)
                throw std::invalid_argument("unbalanced '}'");
            parents.pop_back();
            // No node may take children straight after '}', so "A{B}{C}" throws; pending stays
            // false, so a following ',' or '}' adds no empty node.
            last = nullptr;
        } else if (c == QLatin1Char(',')) {
            flush();
            pending = true;
        } else {
            caption += c;
            pending = true;
        }
    }
    flush();
}

QString TreeOfRows(const QList<CustomerRow>& rows)
{
    // Three levels, matching the three captions given for each row.
    TreeLoader loader(3);
    for (const CustomerRow& row : rows)
        loader.Add(TStringList{row.country, row.city, row.company}, row.custNo);
    TTreeNodes tree;
    loader.Build(tree);
    return TreeString(tree);
}
