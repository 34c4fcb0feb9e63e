#pragma once

#include "platform/data/postgres/PostgresTypes.h"

#include <QByteArray>
#include <QList>
#include <QVariant>
#include <vector>

// Parameters in libpq's form (text, bytea as binary); the texts live as
// long as this.
struct PostgresParameters {
    explicit PostgresParameters(const QVariantList& params);

    QList<QByteArray> storage;
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    std::vector<Oid> types;
};
