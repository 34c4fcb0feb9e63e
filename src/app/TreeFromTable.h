#pragma once

#include "platform/application/TStringList.h"

#include <functional>

class TTable;
class TreeLoader;

// Adds the records of table from the current one on to loader, each under
// the path pathOf gives for it and with its bookmark, until the table ends
// (true) or, with a budget (-1: none), until that many milliseconds have
// passed.
bool AddRecords(TreeLoader& loader, TTable& table, const std::function<const TStringList&()>& pathOf, int budgetMs);
