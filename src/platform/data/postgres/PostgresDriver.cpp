#include "platform/data/postgres/PostgresDriver.h"

#include "platform/data/EDatabaseError.h"
#include "platform/data/postgres/PostgresBulkInsert.h"
#include "platform/data/postgres/PostgresCursor.h"
#include "platform/data/postgres/PostgresErrors.h"
#include "platform/data/postgres/PostgresParameters.h"

#include <libpq-fe.h>
#include <cstring>

namespace {

// Notifications that came with the results are taken once they are read;
// a connection found gone is made again by the watch's next look.
struct AfterResults {
    PostgresConnection& connection;
    ~AfterResults() { connection.AfterResults(); }
};

} // namespace

PostgresDriver::PostgresDriver()
{
    m_connection.OnReplaced([this] { ForgetTransaction(); });
}

PostgresDriver::~PostgresDriver()
{
    Close();
}

const QString& PostgresDriver::ConnectionLost()
{
    return PostgresErrors::ConnectionLost();
}

EDatabaseError PostgresDriver::ResultError(const PGresult* result, PGconn* connection)
{
    return PostgresErrors::FromResult(result, connection);
}

void PostgresDriver::Open(const AliasDefinition& alias)
{
    Close();
    m_alias = alias.name;
    QString schema = alias.options.value(QStringLiteral("schema")).trimmed();
    if (schema.isEmpty())
        schema = QStringLiteral("public");
    m_connection.Open(alias, schema);
}

void PostgresDriver::Close()
{
    m_traits.clear();
    ForgetTransaction();
    m_following.Reset();
    m_connection.Close();
}

void PostgresDriver::ForgetTransaction()
{
    for (PostgresCursor* cursor : std::as_const(m_cursors))
        cursor->Orphan();
    m_cursors.clear();
    m_prefetchOf.clear();
    m_transaction = Transaction::None;
    m_beginPending = false;
    ++m_generation;
}

void PostgresDriver::CheckOpen() const
{
    if (!m_connection.Handle())
        throw EDatabaseError(QStringLiteral("The database is not open"));
    if (m_connection.IsBroken()) {
        // A table that follows its other users connects again by itself.
        throw EDatabaseError(m_following.IsWatching()
                                 ? ConnectionLost() + QStringLiteral("; connecting again, try again in a moment")
                                 : ConnectionLost(),
                             EDatabaseError::Reason::Lost);
    }
}

void PostgresDriver::CheckReady() const
{
    CheckOpen();
    if (m_connection.IsWaiting()) {
        // Something the window did while a statement was being waited for.
        throw EDatabaseError(QStringLiteral("The database server has not yet answered the previous request; "
                                            "try again in a moment"));
    }
}

PostgresResult PostgresDriver::Pipeline(const QList<Statement>& statements)
{
    CheckReady();
    m_connection.SettleAnswerAhead();
    const AfterResults afterResults{m_connection};
    PGconn* connection = m_connection.Handle();
    auto failed = [](const PostgresResult& result) {
        const ExecStatusType status = PQresultStatus(result.Get());
        return status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK;
    };
    auto send = [&](const Statement& statement) {
        const QByteArray text = NumberPlaceholders(statement.sql);
        const PostgresParameters p(statement.params);
        return PQsendQueryParams(connection, text.constData(), int(p.values.size()), p.types.data(), p.values.data(),
                                 p.lengths.data(), p.formats.data(), 0)
            == 1;
    };
    m_connection.BeginRound();
    if (statements.size() == 1) {
        if (!send(statements[0]))
            throw m_connection.AnswerError(nullptr);
        return m_connection.TakeAnswer();
    }
    if (!PQenterPipelineMode(connection))
        throw ResultError(nullptr, connection);
    bool sent = true;
    for (const Statement& statement : statements)
        sent = sent && send(statement);
    sent = sent && PQpipelineSync(connection);
    std::optional<EDatabaseError> error;
    if (!sent)
        error = m_connection.AnswerError(nullptr);
    PostgresResult last;
    for (qsizetype i = 0; sent && i < statements.size(); ++i) {
        m_connection.Await();
        PostgresResult result = PostgresResult::Next(connection);
        if (!result || (failed(result) && PQresultStatus(result.Get()) != PGRES_PIPELINE_ABORTED)) {
            if (!error)
                error = m_connection.AnswerError(result.Get());
        }
        if (i == statements.size() - 1 && !error)
            last = std::move(result);
        m_connection.Await();
        while (PostgresResult::Next(connection))
            m_connection.Await();
    }
    // The sync's own result, then back to one statement at a time.
    while (PQstatus(connection) == CONNECTION_OK) {
        m_connection.Await();
        const PostgresResult rest = PostgresResult::Next(connection);
        if (!rest)
            break;
        if (PQresultStatus(rest.Get()) == PGRES_PIPELINE_SYNC)
            break;
    }
    PQexitPipelineMode(connection);
    if (m_connection.Abandoned())
        error = m_connection.AnswerError(nullptr);
    if (error)
        throw *error;
    return last;
}

PostgresResult PostgresDriver::Run(const QString& sql, const QVariantList& params)
{
    QList<Statement> statements;
    const bool begin = m_beginPending;
    if (begin)
        statements << Statement{QStringLiteral("BEGIN"), {}};
    statements << Statement{sql, params};
    if (begin) {
        m_beginPending = false;
        m_transaction = Transaction::Write;
    }
    try {
        return Pipeline(statements);
    } catch (const EDatabaseError&) {
        // A failed statement ends what the walks read in: nothing to keep.
        if (m_transaction == Transaction::Read)
            EndRead(false);
        throw;
    }
}

std::unique_ptr<RecordCursor> PostgresDriver::QueryFew(const QString& sql, const QVariantList& params)
{
    return std::make_unique<PostgresCursor>(Run(sql, params));
}

std::unique_ptr<RecordCursor> PostgresDriver::Query(const QString& sql, const QVariantList& params)
{
    CheckOpen();
    constexpr int kFirstBatch = 64;
    const QByteArray name = "customer_tree_walk_" + QByteArray::number(++m_cursorCount);
    QList<Statement> statements;
    if (m_beginPending) {
        statements << Statement{QStringLiteral("BEGIN"), {}};
        m_beginPending = false;
        m_transaction = Transaction::Write;
    } else if (m_transaction == Transaction::None) {
        // Cursors live in a transaction: one for the walks, ended with the last.
        statements << Statement{QStringLiteral("BEGIN"), {}};
        m_transaction = Transaction::Read;
    }
    statements << Statement{QStringLiteral("DECLARE %1 NO SCROLL CURSOR FOR %2").arg(QString::fromLatin1(name), sql), params};
    statements << Statement{QStringLiteral("FETCH FORWARD %1 FROM %2").arg(kFirstBatch).arg(QString::fromLatin1(name)), {}};
    PostgresResult first;
    try {
        first = Pipeline(statements);
    } catch (const EDatabaseError&) {
        if (m_transaction == Transaction::Read)
            EndRead(false);
        throw;
    }
    auto cursor = std::make_unique<PostgresCursor>(static_cast<Source*>(this), name, m_generation, std::move(first),
                                                   kFirstBatch);
    // Registered only while the server holds more rows of it.
    if (cursor->FetchesMore())
        m_cursors.insert(name, cursor.get());
    else if (m_transaction == Transaction::Read && m_cursors.isEmpty())
        EndRead(true);
    return cursor;
}

PostgresResult PostgresDriver::Fetch(const QByteArray& name, quint64 transaction, int rows)
{
    if (transaction != m_generation || !m_connection.Handle())
        throw EDatabaseError(QStringLiteral("The walk through the table ended with its transaction; start it again"));
    if (m_prefetchOf != name)
        return Run(QStringLiteral("FETCH FORWARD %1 FROM %2").arg(rows).arg(QString::fromLatin1(name)), {});
    // Asked for already: its answer is on its way.
    CheckReady();
    m_prefetchOf.clear();
    try {
        return m_connection.TakeAnswerAhead();
    } catch (const EDatabaseError&) {
        if (m_transaction == Transaction::Read)
            EndRead(false);
        throw;
    }
}

void PostgresDriver::Prefetch(const QByteArray& name, quint64 transaction, int rows)
{
    // Whatever else goes out first takes the answer and hands it to the
    // walk, if it is still open then.
    if (!m_prefetchOf.isEmpty() || transaction != m_generation)
        return;
    const QByteArray sql = "FETCH FORWARD " + QByteArray::number(rows) + " FROM " + name;
    const bool sent = m_connection.SendAhead(sql, [this, name](PostgresResult batch, const EDatabaseError* error) {
        if (m_prefetchOf != name)
            return;
        m_prefetchOf.clear();
        PostgresCursor* walk = m_cursors.value(name);
        if (!walk)
            return;
        if (error)
            walk->PrefetchFailed(*error);
        else
            walk->TakePrefetched(std::move(batch));
    });
    if (sent)
        m_prefetchOf = name;
}

void PostgresDriver::CloseCursor(const QByteArray& name, quint64 transaction)
{
    m_cursors.remove(name);
    if (m_prefetchOf == name)
        m_connection.SettleAnswerAhead();  // its answer is not wanted, but must be taken
    if (transaction != m_generation || !m_connection.Handle())
        return;  // its transaction ended, and the cursor with it
    // In a write transaction COMMIT closes it; the read transaction ends
    // with its last cursor.
    if (m_transaction == Transaction::Read && m_cursors.isEmpty())
        EndRead(true);
}

void PostgresDriver::EndRead(bool commit)
{
    m_connection.RunIgnoringResult(commit ? "COMMIT" : "ROLLBACK");
    EndTransaction();
}

void PostgresDriver::EndTransaction()
{
    m_transaction = Transaction::None;
    ++m_generation;
    for (PostgresCursor* cursor : std::as_const(m_cursors))
        cursor->Orphan();
    m_cursors.clear();
}

void PostgresDriver::DetachCursors()
{
    // The walks still open read the rest of their rows now: the commit ends
    // their transaction.
    const QList<PostgresCursor*> open = m_cursors.values();
    for (PostgresCursor* cursor : open)
        cursor->Detach();
}

qint64 PostgresDriver::Execute(const QString& sql, const QVariantList& params)
{
    const PostgresResult result = Run(sql, params);
    const qint64 rows = QByteArray(PQcmdTuples(result.Get())).toLongLong();
    m_following.CountOwnRows(rows);
    return rows;
}

std::unique_ptr<BulkInsert> PostgresDriver::BeginBulkInsert(const QString& table, const QStringList& columns)
{
    CheckOpen();
    // The copy has the connection to itself: no walk or write may be open on it.
    if (InTransaction())
        throw EDatabaseError(QStringLiteral("Cannot add rows in bulk while a transaction is open"));
    QStringList quoted;
    for (const QString& column : columns)
        quoted << QuoteName(column);
    return std::make_unique<PostgresBulkInsert>(
        m_connection, QStringLiteral("COPY %1.%2 (%3) FROM STDIN")
                          .arg(QuoteName(Schema()), QuoteName(table), quoted.join(QStringLiteral(", "))));
}

void PostgresDriver::BeginWrite()
{
    CheckOpen();
    if (m_transaction == Transaction::Read) {
        // Walks are open: the write joins their transaction.
        m_transaction = Transaction::Write;
        return;
    }
    if (m_transaction == Transaction::Write)
        throw EDatabaseError(QStringLiteral("A write is already in progress"));
    // Sent with the first statement of the write: one round trip less.
    m_beginPending = true;
}

void PostgresDriver::Commit()
{
    if (m_beginPending) {
        m_beginPending = false;  // nothing was written
        return;
    }
    if (m_transaction != Transaction::Write)
        return;
    PostgresResult result;
    try {
        DetachCursors();
        result = Pipeline({Statement{QStringLiteral("COMMIT"), {}}});
    } catch (const EDatabaseError&) {
        if (m_connection.InTransaction())
            m_connection.RunIgnoringResult("ROLLBACK");
        EndTransaction();
        throw;
    }
    EndTransaction();
    // COMMIT of a transaction an error ended reports ROLLBACK, not an error.
    if (std::strcmp(PQcmdStatus(result.Get()), "ROLLBACK") == 0)
        throw EDatabaseError(QStringLiteral("The database server rolled the transaction back"));
}

void PostgresDriver::Rollback()
{
    m_beginPending = false;
    if (!m_connection.Handle() || m_transaction == Transaction::None)
        return;
    if (m_connection.InTransaction())
        m_connection.RunIgnoringResult("ROLLBACK");
    EndTransaction();
}
