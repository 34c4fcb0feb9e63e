#pragma once

#include <QList>
#include <QStringList>
#include <QVariant>

// What the user sees of a tree beyond its nodes, kept across a change of the
// nodes: the selected record (or, for a country or city, its path), the
// expanded nodes by their paths, and the scroll position.
struct TreeViewState {
    QVariant selectedKey;
    QStringList selectedPath;
    QList<QStringList> expanded;
    int verticalScroll = 0;
    int horizontalScroll = 0;
};
