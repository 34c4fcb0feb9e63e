#pragma once

#include "app/SlicedTreeRead.h"

#include <memory>

class TTable;

// Reads every record's path again for a new tree, on a read-only table of
// its own on the same database, so that the window's table stays on its
// record (and its edit) meanwhile. Read in turns of the event loop; then the
// loader makes the tree.
class TreeReload {
public:
    // Raises EDatabaseError when the table cannot be opened.
    TreeReload(const TTable& like, SlicedTreeRead::Steps steps, QObject* context);
    ~TreeReload();
    TreeReload(const TreeReload&) = delete;
    TreeReload& operator=(const TreeReload&) = delete;

    // The first turn now, the others from the event loop.
    void Run() { m_read->Run(); }
    TreeLoader& Loader() { return m_read->Loader(); }

private:
    std::unique_ptr<TTable> m_table;
    std::unique_ptr<SlicedTreeRead> m_read;
};
