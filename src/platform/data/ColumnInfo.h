#pragma once

#include "platform/data/TField.h"

#include <QString>

// One column of a table as the catalogue describes it.
struct ColumnInfo {
    QString name;
    QString declaredType;
    TFieldType type = TFieldType::ftUnknown;
    int size = 0;             // VARCHAR(n): n; 0 when unbounded
    bool notNull = false;
    int primaryKeyIndex = 0;  // 1-based position in the primary key, 0 when not part of it
};
