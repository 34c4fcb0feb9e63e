#include "app/TreeViewState.h"

#include "app/TreeFunc.h"

#include <QScrollBar>

TreeViewState TreeViewState::Of(const TTreeView& view)
{
    TreeViewState state;
    if (TTreeNode* selected = view.Selected()) {
        if (selected->HasData())
            state.selectedKey = selected->Data();
        state.selectedPath = PathOf(selected);
    }
    // Countries and cities; leaves have nothing to expand.
    const TTreeNodes& items = *view.Items();
    for (TTreeNode* root = items.GetFirstNode(); root; root = root->GetNextSibling()) {
        if (!view.isExpanded(items.IndexOf(root)))
            continue;
        state.expanded << TStringList{root->Text()};
        for (TTreeNode* child = root->GetFirstChild(); child; child = child->GetNextSibling()) {
            if (child->HasChildren() && view.isExpanded(items.IndexOf(child)))
                state.expanded << TStringList{root->Text(), child->Text()};
        }
    }
    state.verticalScroll = view.verticalScrollBar()->value();
    state.horizontalScroll = view.horizontalScrollBar()->value();
    return state;
}

void TreeViewState::RestoreTo(TTreeView& view) const
{
    TTreeNodes& items = *view.Items();
    for (const TStringList& path : expanded) {
        if (TTreeNode* node = NodeOfPath(items, path))
            view.expand(items.IndexOf(node));
    }
    if (!selectedKey.isValid() && !selectedPath.isEmpty() && !view.Selected())
        view.SetSelected(NodeOfPath(items, selectedPath), false);
    view.doItemsLayout();
    view.verticalScrollBar()->setValue(verticalScroll);
    view.horizontalScrollBar()->setValue(horizontalScroll);
}
