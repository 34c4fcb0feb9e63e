#pragma once

class CustomerPath;
class TTable;
class TreeLoader;

// Adds the records of table from the current one on to loader, each under
// its path (of table's fields) and with its bookmark, until the table ends
// (true) or, with a budget (-1: none), until that many milliseconds have
// passed.
bool AddRecords(TreeLoader& loader, TTable& table, const CustomerPath& path, int budgetMs);
