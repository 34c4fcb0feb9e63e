#include "app/TreeFunc.h"

TTreeNode* FindChildByText(TTreeNodes& tree, TTreeNode* parent, const QString& text)
{
    return parent ? parent->FindChild(text) : tree.FindRoot(text);
}

TTreeNode* AddTreePath(TTreeNodes& tree, const TStringList& path, const QVariant& data, bool SortParent)
{
    TTreeNode* parent = nullptr;
    for (qsizetype i = 0; i < path.size(); ++i) {
        // A level not read yet is read before the path goes into it: its
        // node may be there already.
        tree.ReadChildren(parent);
        TTreeNode* node = FindChildByText(tree, parent, path[i]);
        if (!node) {
            const bool isLeaf = i == path.size() - 1;
            node = tree.AddChildObject(parent, path[i], isLeaf ? data : QVariant());
            node->SetStateIndex(node->Level() + 1);
            // Its siblings are in caption order already: the new node moves
            // to its place among them, the roots included.
            if (SortParent)
                tree.SortChildren(node->Parent(), false);
        }
        parent = node;
    }
    return parent;
}

TTreeNode* EnsureTreePath(TTreeNodes& tree, const TStringList& path)
{
    return AddTreePath(tree, path, QVariant(), false);
}

void RemoveTreePath(TTreeNodes& tree, const TStringList& path, int MinLevel)
{
    TTreeNode* node = EnsureTreePath(tree, path);
    while (node && node->Level() >= MinLevel) {
        // Read before the deletion, after which node can no longer be asked.
        TTreeNode* up = node->Parent();
        tree.Delete(node);
        // Removing Spain/Madrid/A while Madrid also holds B stops here at Madrid; without B,
        // Madrid goes next, if MinLevel is 1 or less.
        if (!up || up->HasChildren())
            break;
        node = up;
    }
}

TStringList PathOf(const TTreeNode* node)
{
    TStringList path;
    for (; node; node = node->Parent())
        path.prepend(node->Text());
    return path;
}

TTreeNode* NodeOfPath(TTreeNodes& tree, const TStringList& path)
{
    TTreeNode* node = nullptr;
    for (const QString& caption : path) {
        node = FindChildByText(tree, node, caption);
        if (!node)
            return nullptr;
    }
    return node;
}
