#pragma once

#include <QByteArray>
#include <QList>
#include <QVariant>
#include <vector>

typedef unsigned int Oid;

// Parameters in libpq's form (text, bytea as binary); the texts live as
// long as this.
struct PostgresParameters {
    static constexpr Oid kByteaType = 17;

    explicit PostgresParameters(const QVariantList& params);

    QList<QByteArray> storage;
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    std::vector<Oid> types;
};
