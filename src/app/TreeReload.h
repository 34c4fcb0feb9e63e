#pragma once

#include "app/TreeBuilder.h"
#include "app/TreeViewState.h"

#include <memory>

class TTable;

// Reads every record's path again for a new tree, on a read-only table of
// its own on the same database, so that the window's table stays on its
// record (and its edit) meanwhile. Read in slices; then the builder makes
// the tree.
class TreeReload {
public:
    // Raises EDatabaseError when the table cannot be opened.
    explicit TreeReload(const TTable& like, TreeViewState state);
    ~TreeReload();
    TreeReload(const TreeReload&) = delete;
    TreeReload& operator=(const TreeReload&) = delete;

    // Reads records into the builder until the table ends (true) or, with a
    // budget, until that many milliseconds have passed.
    bool ReadRecords(int budgetMs);
    TreeBuilder& Builder() { return *m_builder; }
    const TreeViewState& State() const { return m_state; }

private:
    std::unique_ptr<TTable> m_table;
    std::unique_ptr<TreeBuilder> m_builder;
    TreeViewState m_state;
};
