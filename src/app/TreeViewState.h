#pragma once

#include <QList>
#include <QStringList>
#include <QVariant>

class TTreeView;

// What the user sees of a tree beyond its nodes, kept across a change of the
// nodes: the selected record (or, for a country or city, its path), the
// expanded nodes by their paths, and the scroll position.
struct TreeViewState {
    QVariant selectedKey;
    QStringList selectedPath;
    QList<QStringList> expanded;
    int verticalScroll = 0;
    int horizontalScroll = 0;

    // The view as it is now.
    static TreeViewState Of(const TTreeView& view);
    // Opens again the nodes that are still there and scrolls back. With
    // nothing selected, the country or city that was is selected again
    // where it still is, without OnChange: the editor was off for it and
    // stays off. A record's leaf is the caller's to select.
    void RestoreTo(TTreeView& view) const;
};
