#pragma once

#include <set>

// The buttons a TDBNavigator can show, in their order on the bar.
enum TNavigateBtn { nbInsert, nbDelete, nbEdit, nbPost, nbCancel };

using TButtonSet = std::set<TNavigateBtn>;
