#pragma once

#include "platform/application/TStringList.h"

#include <array>

class TDataSet;
class TField;
struct TRecordChange;

// A customer's place in the tree: its Country, City and Company, root first.
// The one place that names the fields the tree is made of.
class CustomerPath {
public:
    static const QStringList& FieldNames();

    // Raises EDatabaseError naming a field the table lacks.
    explicit CustomerPath(const TDataSet& table);
    // Whether the table can be shown as a tree at all: raises as above.
    static void Check(const TDataSet& table);

    // The path of the table's current record.
    TStringList Current() const;
    // Country, City, Company.
    static constexpr size_t kDepth = 3;
    // The path's fields, root first.
    const std::array<const TField*, kDepth>& Fields() const { return m_fields; }
    // The path of a record as another user left it (the change's values).
    TStringList Of(const TRecordChange& change) const;

private:
    std::array<const TField*, kDepth> m_fields;
};
