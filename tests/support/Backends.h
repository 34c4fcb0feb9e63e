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

// The window's suites run once per backend and way of reading the tree:
// whole, or a level at a time (the alias's tree=on-demand on the same small
// fixtures). A BackendAndMode stands for its backend wherever one is asked for.
enum class TreeMode { Whole, OnDemand };
struct BackendAndMode {
    DatabaseBackend backend = DatabaseBackend::Sqlite;
    TreeMode mode = TreeMode::Whole;
    operator DatabaseBackend() const { return backend; }
    bool OnDemand() const { return mode == TreeMode::OnDemand; }
    // What the fixture's alias says of the mode.
    QString TreeSetting() const { return OnDemand() ? QStringLiteral("on-demand") : QString(); }
};

inline std::string BackendAndModeName(const ::testing::TestParamInfo<BackendAndMode>& info)
{
    return BackendName(::testing::TestParamInfo<DatabaseBackend>(info.param.backend, 0))
        + (info.param.OnDemand() ? "OnDemand" : "");
}

inline void PrintTo(const BackendAndMode& param, std::ostream* os)
{
    *os << BackendAndModeName(::testing::TestParamInfo<BackendAndMode>(param, 0));
}

inline auto AllBackendsAndModes()
{
    return ::testing::Values(BackendAndMode{DatabaseBackend::Sqlite, TreeMode::Whole},
                             BackendAndMode{DatabaseBackend::Postgres, TreeMode::Whole},
                             BackendAndMode{DatabaseBackend::Sqlite, TreeMode::OnDemand},
                             BackendAndMode{DatabaseBackend::Postgres, TreeMode::OnDemand});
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
