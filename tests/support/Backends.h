#pragma once

#include "support/DatabaseFixture.h"

#include <QRegularExpression>
#include <QString>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

// Suites that run once per database backend: TEST_P over AllBackends(),
// named by BackendName. SkipWithoutServer() in SetUp skips the PostgreSQL
// cases, saying why, when no test server is configured.
inline std::string BackendName(const ::testing::TestParamInfo<DatabaseBackend>& info)
{
    switch (info.param) {
    case DatabaseBackend::Sqlite:
        return "Sqlite";
    case DatabaseBackend::Postgres:
        return "Postgres";
    }
    return "Unknown";
}

// Failure messages name the backend rather than dump its bytes.
inline void PrintTo(DatabaseBackend backend, std::ostream* os)
{
    *os << BackendName(::testing::TestParamInfo<DatabaseBackend>(backend, 0));
}

inline auto AllBackends()
{
    return ::testing::Values(DatabaseBackend::Sqlite, DatabaseBackend::Postgres);
}

#define SKIP_WITHOUT_SERVER(backend)                                                                    \
    do {                                                                                                 \
        if ((backend) == DatabaseBackend::Postgres && !DatabaseFixture::PostgresAvailable())            \
            GTEST_SKIP() << DatabaseFixture::PostgresUnavailableReason().toStdString();                \
    } while (false)

// The text with the demo table's column names as the backend's catalogue
// spells them: PostgreSQL folds the unquoted names of the schema to lower case.
inline QString FoldedFor(DatabaseBackend backend, const QString& text)
{
    if (backend != DatabaseBackend::Postgres)
        return text;
    QString folded = text;
    for (const char* name : {"CustNo", "Company", "Street", "City", "PostalCode", "Country", "Phone"}) {
        const QRegularExpression word(QStringLiteral("\\b%1\\b").arg(QLatin1String(name)));
        folded.replace(word, QString::fromLatin1(name).toLower());
    }
    return folded;
}
