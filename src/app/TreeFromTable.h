#pragma once

class CustomerPath;
class TTable;
class TreeLoader;

// Adds the records of table from the current one on to loader, each under
// its path (of table's fields) and with its bookmark, until the table ends
// (true) or, with a budget (-1: none), until that many milliseconds have
// passed.
bool AddRecords(TreeLoader& loader, TTable& table, const CustomerPath& path, int budgetMs);

// Starts the walk that reads the tree (the table's index must be its key,
// IndexFieldNames empty). Of equal paths the loader keeps the smallest whole
// number, so where bookmarks are whole numbers the records may come in any
// order and come as the database stores them; otherwise in key order, where
// the first of a path is also its first in Company order.
void StartTreeRead(TTable& table);
