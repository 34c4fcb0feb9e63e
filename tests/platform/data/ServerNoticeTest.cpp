#include "platform/data/DatabaseDriver.h"
#include "platform/data/Engine.h"

#include "support/Backends.h"
#include "support/DatabaseFixture.h"

#include <QFile>
#include <QTemporaryFile>
#include <cstdio>
#include <gtest/gtest.h>
#include <unistd.h>

// What the server says beside a statement's answer (a notice, a warning)
// reaches the user's terminal. Its text is whatever a trigger's author had
// it say: it may neither move the cursor, retitle the window nor write a
// line that reads as the program's own.

namespace {

// What the process writes to standard error meanwhile.
template <typename Work>
QByteArray StandardErrorOf(Work work)
{
    QTemporaryFile file;
    EXPECT_TRUE(file.open());
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(file.handle(), STDERR_FILENO);
    work();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    QFile written(file.fileName());
    EXPECT_TRUE(written.open(QIODevice::ReadOnly));
    return written.readAll();
}

// The table's owner hangs a trigger on it that speaks to whoever writes:
// a clerk's import from a terminal, say.
TEST(ServerNoticeTest, shouldShowATriggersNoticeEscapedOnOneLine)
{
    SKIP_WITHOUT_SERVER(DatabaseBackend::Postgres);
    DatabaseFixtureOptions options;
    options.backend = DatabaseBackend::Postgres;
    DatabaseFixture db({{1, "Alpha", "Paris", "France"}}, options);
    db.Execute(QStringLiteral(
                   "CREATE FUNCTION %1.speak() RETURNS trigger LANGUAGE plpgsql AS $f$ BEGIN "
                   "RAISE WARNING E'\\033]0;owned\\007\\033[2J\\033[Hdone\\ncustomer-tree: Imported 60 customers'; "
                   "RETURN NEW; END $f$; "
                   "CREATE TRIGGER speak AFTER UPDATE ON %1.customer FOR EACH ROW EXECUTE FUNCTION %1.speak()")
                   .arg(db.Schema()));
    const AliasDefinition alias = Engine::ResolveAlias(db.Alias());
    auto driver = Engine::CreateDriver(alias);
    driver->Open(alias);
    const QByteArray said = StandardErrorOf([&] {
        driver->Execute(QStringLiteral("UPDATE %1 SET company = 'Beta'").arg(driver->QuoteTable(QStringLiteral("customer"))),
                        {});
    });
    EXPECT_FALSE(said.contains('\x1b')) << said.toStdString();
    EXPECT_FALSE(said.contains("\ncustomer-tree:")) << said.toStdString();
    EXPECT_FALSE(said.startsWith("customer-tree:")) << said.toStdString();
    EXPECT_TRUE(said.contains("\\x1b]0;owned")) << "the notice is shown, escaped: " << said.toStdString();
}

} // namespace
