#pragma once

#include <QItemSelection>
#include <QModelIndex>

class TTreeNode;
class TTreeView;

// What a tree view tells assistive technology as the user works in it: the
// row the keyboard reached, the rows that joined or left the selection, the
// rows that moved, and a row that opened or closed. Each does nothing
// while no assistive technology listens.
class TreeViewAccessibleEvents {
public:
    // Makes the view's rows known to assistive technology (TreeViewAccessible).
    explicit TreeViewAccessibleEvents(TTreeView& view);

    // The current row moved to current while the view has the focus.
    void CurrentChanged(const QModelIndex& current);
    // The view took the focus: once Qt has told of the view itself, the row
    // it is on is told, so a screen reader says where the user is.
    void FocusIn();
    void SelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    // Rows moved: what was known of the rows by number is stale.
    void RowsMoved();
    // node opened or closed. Its row's state changes for every node; a
    // screen reader also hears "expanded" or "collapsed" when it is the row
    // the user is on, as Qt's bridge before 6.8 passes on no state change
    // of a row.
    void ExpandedChanged(const TTreeNode* node, bool expanded);

private:
    TTreeView& m_view;
};
