#pragma once

// Routines that treat the nodes of a tree as paths: a path list names a root
// (element 0), one of its children (element 1), and so on down to the leaf.
// They keep no state between calls and never look into a node's data.

#include "platform/application/TStringList.h"
#include "platform/tree/TTreeNodes.h"
#include "platform/treeview/TTreeView.h"

#include <QVariant>

// The first child of parent (the first root when parent is nullptr) whose
// caption equals text exactly, or nullptr.
TTreeNode* FindChildByText(TTreeNodes& tree, TTreeNode* parent, const QString& text);

// Finds or creates every node of path. Existing nodes are reused unchanged;
// a created leaf carries data; created nodes get state image level + 1, and
// with SortParent each created node goes to its place in caption order among
// its siblings (a root among the roots). A node whose children are not read
// yet has them read before the path goes on below it.
// Returns the node of the last element, nullptr for an empty path.
TTreeNode* AddTreePath(TTreeNodes& tree, const TStringList& path, const QVariant& data, bool SortParent);

// AddTreePath without data and without sorting.
TTreeNode* EnsureTreePath(TTreeNodes& tree, const TStringList& path);

// Deletes the node of path's last element, then every ancestor left without
// children, while the node's level is at least MinLevel. Missing nodes of the
// path are created first.
void RemoveTreePath(TTreeNodes& tree, const TStringList& path, int MinLevel);

// The captions from the root down to node: the path that names it.
TStringList PathOf(const TTreeNode* node);

// The node a path names, or nullptr where a caption is missing. Creates nothing.
TTreeNode* NodeOfPath(TTreeNodes& tree, const TStringList& path);

// The same routines on the nodes of a tree view.
inline TTreeNode* FindChildByText(TTreeView* tree, TTreeNode* parent, const QString& text)
{
    return FindChildByText(*tree->Items(), parent, text);
}
inline TTreeNode* AddTreePath(TTreeView* tree, const TStringList& path, const QVariant& data, bool SortParent)
{
    return AddTreePath(*tree->Items(), path, data, SortParent);
}
inline TTreeNode* EnsureTreePath(TTreeView* tree, const TStringList& path)
{
    return EnsureTreePath(*tree->Items(), path);
}
inline void RemoveTreePath(TTreeView* tree, const TStringList& path, int MinLevel)
{
    RemoveTreePath(*tree->Items(), path, MinLevel);
}
