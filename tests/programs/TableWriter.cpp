// table-writer ALIAS SEED
// Posts, inserts and deletes customers of the alias's CUSTOMER table through
// the table layer, in an endless loop, until it is killed. Each write is
// announced on standard output before it starts ("post insert 12 345") and
// confirmed once Post or Delete has returned ("done"), so whoever kills it
// knows which writes were committed. Every record it writes is whole in one
// way only: Company "C<CustNo>-g<G>", City "City-g<G>", Country "Land-g<G>"
// with the same generation G, so a half-written record shows.
#include "platform/data/EDatabaseError.h"
#include "platform/data/TTable.h"

#include <QCoreApplication>
#include <QList>
#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>

namespace {

void Say(const QString& line)
{
    // One write per line: the line is whole in the pipe or absent.
    const QByteArray bytes = (line + u'\n').toUtf8();
    if (::write(STDOUT_FILENO, bytes.constData(), size_t(bytes.size())) < 0)
        std::_Exit(2);
}

void SetRecord(TTable& table, qint64 custNo, int generation)
{
    table.FieldByName(QStringLiteral("CustNo"))->SetAsString(QString::number(custNo));
    table.FieldByName(QStringLiteral("Company"))->SetAsString(QStringLiteral("C%1-g%2").arg(custNo).arg(generation));
    table.FieldByName(QStringLiteral("City"))->SetAsString(QStringLiteral("City-g%1").arg(generation));
    table.FieldByName(QStringLiteral("Country"))->SetAsString(QStringLiteral("Land-g%1").arg(generation));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: table-writer ALIAS SEED\n");
        return 2;
    }
    std::mt19937 random(std::stoul(argv[2]));
    try {
        TTable table;
        table.setObjectName(QStringLiteral("Table1"));
        table.SetDatabaseName(QString::fromLocal8Bit(argv[1]));
        table.SetTableName(QStringLiteral("CUSTOMER.DB"));
        table.SetIndexFieldNames(QStringLiteral("Company"));
        table.Open();
        QList<qint64> keys;
        qint64 next = 1;
        for (table.First(); !table.Eof(); table.Next()) {
            keys << table.FieldByName(QStringLiteral("CustNo"))->Value().toLongLong();
            next = std::max(next, keys.back() + 1);
        }
        Say(QStringLiteral("ready"));
        for (;;) {
            QCoreApplication::processEvents();
            const int generation = int(random() % 1000000);
            const unsigned choice = random() % 10;
            try {
                if (choice < 4 || keys.isEmpty()) {
                    const qint64 custNo = next++;
                    table.Insert();
                    SetRecord(table, custNo, generation);
                    Say(QStringLiteral("post insert %1 %2").arg(custNo).arg(generation));
                    table.Post();
                    keys << custNo;
                } else {
                    const qsizetype at = qsizetype(random() % keys.size());
                    const qint64 custNo = keys[at];
                    table.GotoBookmark(custNo);
                    if (choice < 8) {
                        table.Edit();
                        SetRecord(table, custNo, generation);
                        Say(QStringLiteral("post edit %1 %2").arg(custNo).arg(generation));
                        table.Post();
                    } else {
                        Say(QStringLiteral("post delete %1").arg(custNo));
                        table.Delete();
                        keys.removeAt(at);
                    }
                }
                Say(QStringLiteral("done"));
            } catch (const EDatabaseError& error) {
                Say(QStringLiteral("refused %1").arg(error.Message()));
                table.Cancel();
            }
        }
    } catch (const EDatabaseError& error) {
        std::fprintf(stderr, "table-writer: %s\n", qPrintable(error.Message()));
        return 1;
    }
}
