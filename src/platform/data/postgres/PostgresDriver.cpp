#include "platform/data/postgres/PostgresDriver.h"

#include "platform/data/EDatabaseError.h"
#include "platform/data/postgres/PostgresBulkInsert.h"
#include "platform/data/postgres/PostgresCursor.h"
#include "platform/data/postgres/PostgresErrors.h"
#include "platform/data/postgres/PostgresParameters.h"
#include "platform/data/StatementWait.h"

#include <QElapsedTimer>
#include <libpq-fe.h>
#include <poll.h>
#include <sys/socket.h>
#include <cstring>
#include <vector>

namespace {

// Notifications that came with the results are counted once they are taken;
// a connection found gone is made again by the next poll.
struct AfterResults {
    PostgresWatch& watch;
    ~AfterResults() { watch.AfterResults(); }
};

} // namespace

PostgresDriver::PostgresDriver() = default;

QString PostgresDriver::ServerOf(PGconn* connection)
{
    const QString host = QString::fromUtf8(PQhost(connection));
    const QString port = QString::fromUtf8(PQport(connection));
    if (host.isEmpty() || host.startsWith(u'/'))
        return QStringLiteral("the local server (socket folder %1, port %2)")
            .arg(host.isEmpty() ? QStringLiteral("default") : host, port);
    return QStringLiteral("server %1 port %2").arg(host, port);
}

QString PostgresDriver::OneLine(const char* text)
{
    return QString::fromUtf8(text).simplified();
}

const QString& PostgresDriver::ConnectionLost()
{
    return PostgresErrors::ConnectionLost();
}

PostgresDriver::~PostgresDriver()
{
    Close();
}

const QStringList& PostgresDriver::ConnectionKeys()
{
    // libpq's own list, so that every key of the libpq in use is taken and
    // a misspelt one is not mistaken for one.
    static const QStringList keys = [] {
        QStringList all;
        PQconninfoOption* options = PQconndefaults();
        for (const PQconninfoOption* option = options; option && option->keyword; ++option)
            all << QString::fromLatin1(option->keyword);
        PQconninfoFree(options);
        return all;
    }();
    return keys;
}

void PostgresDriver::Open(const AliasDefinition& alias)
{
    Close();
    m_alias = alias.name;
    CheckAliasKeys(alias);
    m_schema = alias.options.value(QStringLiteral("schema")).trimmed();
    if (m_schema.isEmpty())
        m_schema = QStringLiteral("public");

    m_definition = alias;
    Connect(alias);
    try {
        SetUpSession();
    } catch (const EDatabaseError&) {
        Close();
        throw;
    }
}

void PostgresDriver::Close()
{
    m_traits.clear();
    m_readOnly = false;
    ForgetTransaction();
    m_following.Reset();
    if (m_connection) {
        PQfinish(m_connection);
        m_connection = nullptr;
    }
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
    if (!m_connection)
        throw EDatabaseError(QStringLiteral("The database is not open"));
    if (m_following.IsBroken()) {
        // A table that follows its other users connects again by itself.
        throw EDatabaseError(m_following.IsWatching()
                                 ? ConnectionLost() + QStringLiteral("; connecting again, try again in a moment")
                                 : ConnectionLost(),
                             EDatabaseError::Reason::Lost);
    }
}

EDatabaseError PostgresDriver::ResultError(const PGresult* result, PGconn* connection)
{
    return PostgresErrors::FromResult(result, connection);
}

bool PostgresDriver::WantsWritableServer() const
{
    const QString attributes = m_definition.options.value(QStringLiteral("target_session_attrs")).trimmed();
    return !m_definition.readOnly && (attributes == u"read-write" || attributes == u"primary");
}

QByteArray PostgresDriver::NumberPlaceholders(const QString& sql)
{
    QString out;
    out.reserve(sql.size() + 16);
    int number = 0;
    QChar quote;
    for (const QChar c : sql) {
        if (!quote.isNull()) {
            out += c;
            if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == u'"' || c == u'\'') {
            quote = c;
            out += c;
        } else if (c == u'?') {
            out += u'$' + QString::number(++number);
        } else {
            out += c;
        }
    }
    return out.toUtf8();
}

void PostgresDriver::CheckReady() const
{
    CheckOpen();
    if (m_waiting) {
        // Something the window did while a statement was being waited for.
        throw EDatabaseError(QStringLiteral("The database server has not yet answered the previous request; "
                                            "try again in a moment"));
    }
}

EDatabaseError PostgresDriver::AnswerError(const PGresult* result)
{
    // A server that stopped answering is told as a lost connection, with
    // how long it was waited for.
    if (m_abandoned)
        return EDatabaseError(QStringLiteral("%1: the server did not answer for %2 seconds")
                                  .arg(ConnectionLost())
                                  .arg(kAnswerWaitMs / 1000),
                              EDatabaseError::Reason::Lost);
    // A server that turned read-only under a session that wants one
    // taking writes (a failover manager demoting it): the watch connects
    // again, to whichever host takes writes now.
    if (PostgresErrors::IsReadOnlySession(result) && WantsWritableServer()) {
        m_following.Abandon();
        return PostgresErrors::ServerTurnedReadOnly(result, m_connection);
    }
    return ResultError(result, m_connection);
}

PostgresResult PostgresDriver::TakeAnswer()
{
    // As PQexecParams: the last result counts.
    PostgresResult result;
    AwaitResult();
    while (PostgresResult next = PostgresResult::Next(m_connection)) {
        result = std::move(next);
        AwaitResult();
    }
    const ExecStatusType status = result ? PQresultStatus(result.Get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw AnswerError(result.Get());
    return result;
}

PostgresResult PostgresDriver::Pipeline(const QList<Statement>& statements)
{
    CheckReady();
    SettlePrefetch();
    // Notifications that came with the results are counted now; a
    // connection found gone is made again by the next poll.
    const AfterResults afterResults{m_following};
    auto failed = [](const PostgresResult& result) {
        const ExecStatusType status = PQresultStatus(result.Get());
        return status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK;
    };
    m_abandoned = false;
    if (statements.size() == 1) {
        const QByteArray text = NumberPlaceholders(statements[0].sql);
        const PostgresParameters p(statements[0].params);
        if (!PQsendQueryParams(m_connection, text.constData(), int(p.values.size()), p.types.data(), p.values.data(),
                               p.lengths.data(), p.formats.data(), 0))
            throw AnswerError(nullptr);
        return TakeAnswer();
    }
    if (!PQenterPipelineMode(m_connection))
        throw ResultError(nullptr, m_connection);
    bool sent = true;
    for (const Statement& statement : statements) {
        const QByteArray text = NumberPlaceholders(statement.sql);
        const PostgresParameters p(statement.params);
        sent = sent
            && PQsendQueryParams(m_connection, text.constData(), int(p.values.size()), p.types.data(), p.values.data(),
                                 p.lengths.data(), p.formats.data(), 0);
    }
    sent = sent && PQpipelineSync(m_connection);
    std::optional<EDatabaseError> error;
    if (!sent)
        error = AnswerError(nullptr);
    PostgresResult last;
    for (qsizetype i = 0; sent && i < statements.size(); ++i) {
        AwaitResult();
        PostgresResult result = PostgresResult::Next(m_connection);
        if (!result || (failed(result) && PQresultStatus(result.Get()) != PGRES_PIPELINE_ABORTED)) {
            if (!error)
                error = AnswerError(result.Get());
        }
        if (i == statements.size() - 1 && !error)
            last = std::move(result);
        AwaitResult();
        while (PostgresResult::Next(m_connection))
            AwaitResult();
    }
    // The sync's own result, then back to one statement at a time.
    while (PQstatus(m_connection) == CONNECTION_OK) {
        AwaitResult();
        const PostgresResult rest = PostgresResult::Next(m_connection);
        if (!rest)
            break;
        if (PQresultStatus(rest.Get()) == PGRES_PIPELINE_SYNC)
            break;
    }
    PQexitPipelineMode(m_connection);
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

void PostgresDriver::AwaitResult(int boundMs)
{
    // A server that answers at once is never waited for here; one that is
    // slow gets the window's hook meanwhile (it repaints, no input is taken,
    // under a busy cursor), and a bound.
    constexpr int kQuietWaitMs = StatementWait::kQuietMs;
    constexpr int kSliceMs = StatementWait::kSliceMs;
    StatementWait waited;
    struct Waiting {
        bool& flag;
        ~Waiting() { flag = false; }
    } waiting{m_waiting};
    m_waiting = true;
    for (;;) {
        const int flushed = PQflush(m_connection);
        if (flushed < 0 || (flushed == 0 && !PQisBusy(m_connection)))
            return;  // a failure is PQgetResult's to tell
        pollfd socket{PQsocket(m_connection), short(flushed == 1 ? POLLIN | POLLOUT : POLLIN), 0};
        if (socket.fd < 0)
            return;
        const qint64 elapsed = waited.Elapsed();
        const int slice = elapsed < kQuietWaitMs ? int(kQuietWaitMs - elapsed) : kSliceMs;
        const int ready = ::poll(&socket, 1, slice);
        if (ready > 0 && (socket.revents & (POLLIN | POLLERR | POLLHUP)) && !PQconsumeInput(m_connection))
            return;
        if (ready > 0)
            continue;
        // A caller that raised the bound for work known to take long (an
        // index built) raises it here too; a lower one is the window's own.
        if (waited.Elapsed() >= std::max(boundMs, StatementWait::BoundMs())) {
            // Given up: the connection is closed as if the server had gone,
            // and made again by the watch.
            m_abandoned = true;
            ::shutdown(socket.fd, SHUT_RDWR);
            PQconsumeInput(m_connection);
            return;
        }
        waited.KeepWindowAlive(kSliceMs);
    }
}

void PostgresDriver::AwaitServer(int boundMs)
{
    m_abandoned = false;
    AwaitResult(boundMs);
    if (m_abandoned)
        throw AnswerError(nullptr);
}

void PostgresDriver::RunIgnoringResult(const char* sql)
{
    // Bounded as any statement: a hung server never holds the window here
    // (a rollback on the way out of an error, closing the window).
    if (!m_connection || m_waiting || PQstatus(m_connection) != CONNECTION_OK)
        return;
    SettlePrefetch();
    if (PQstatus(m_connection) != CONNECTION_OK || !PQsendQuery(m_connection, sql))
        return;
    AwaitResult();
    while (const PostgresResult result = PostgresResult::Next(m_connection))
        AwaitResult();
}

void PostgresDriver::Set(const char* sql, const QVariantList& params)
{
    const PostgresResult done = Run(QString::fromUtf8(sql), params);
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
    if (transaction != m_generation || !m_connection)
        throw EDatabaseError(QStringLiteral("The walk through the table ended with its transaction; start it again"));
    if (m_prefetchOf != name)
        return Run(QStringLiteral("FETCH FORWARD %1 FROM %2").arg(rows).arg(QString::fromLatin1(name)), {});
    // Asked for already: its answer is on its way.
    CheckReady();
    m_prefetchOf.clear();
    const AfterResults afterResults{m_following};
    m_abandoned = false;
    try {
        return TakeAnswer();
    } catch (const EDatabaseError&) {
        if (m_transaction == Transaction::Read)
            EndRead(false);
        throw;
    }
}

void PostgresDriver::Prefetch(const QByteArray& name, quint64 transaction, int rows)
{
    // Only on an idle connection: whatever else goes out first takes the
    // answer (SettlePrefetch), so at most one is ever on its way.
    if (!m_prefetchOf.isEmpty() || m_waiting || transaction != m_generation || !m_connection
        || PQstatus(m_connection) != CONNECTION_OK || m_following.IsBroken() || PQisBusy(m_connection))
        return;
    const QByteArray sql = "FETCH FORWARD " + QByteArray::number(rows) + " FROM " + name;
    if (PQsendQuery(m_connection, sql.constData()))
        m_prefetchOf = name;
}

void PostgresDriver::SettlePrefetch()
{
    if (m_prefetchOf.isEmpty() || m_waiting)
        return;
    PostgresCursor* walk = m_cursors.value(std::exchange(m_prefetchOf, QByteArray()));
    const AfterResults afterResults{m_following};
    m_abandoned = false;
    try {
        PostgresResult batch = TakeAnswer();
        if (walk)
            walk->TakePrefetched(std::move(batch));
    } catch (const EDatabaseError& error) {
        if (walk)
            walk->PrefetchFailed(error);
    }
}

void PostgresDriver::CloseCursor(const QByteArray& name, quint64 transaction)
{
    m_cursors.remove(name);
    if (m_prefetchOf == name)
        SettlePrefetch();  // its answer is not wanted, but must be taken
    if (transaction != m_generation || !m_connection)
        return;  // its transaction ended, and the cursor with it
    // In a write transaction COMMIT closes it; the read transaction ends
    // with its last cursor.
    if (m_transaction == Transaction::Read && m_cursors.isEmpty())
        EndRead(true);
}

void PostgresDriver::EndRead(bool commit)
{
    RunIgnoringResult(commit ? "COMMIT" : "ROLLBACK");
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
        *this, QStringLiteral("COPY %1.%2 (%3) FROM STDIN")
                          .arg(QuoteName(m_schema), QuoteName(table), quoted.join(QStringLiteral(", "))));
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
        if (PQtransactionStatus(m_connection) != PQTRANS_IDLE)
            RunIgnoringResult("ROLLBACK");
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
    if (!m_connection || m_transaction == Transaction::None)
        return;
    if (PQtransactionStatus(m_connection) != PQTRANS_IDLE)
        RunIgnoringResult("ROLLBACK");
    EndTransaction();
}
