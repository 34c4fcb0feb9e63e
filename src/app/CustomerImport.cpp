#include "app/CustomerImport.h"

#include "app/CustomerRecordCheck.h"
#include "app/CustomerTable.h"
#include "platform/application/Exception.h"
#include "platform/application/FileName.h"
#include "platform/application/ShownText.h"
#include "platform/data/CsvReader.h"
#include "platform/data/EDatabaseError.h"
#include "platform/data/PathWalk.h"
#include "platform/data/RecordCursor.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

class Importer {
public:
    Importer(const CustomerTable& table, CsvReader& reader)
        : m_table(table)
        , m_reader(reader)
        , m_check({table.Name(), table.Columns(), table.PrimaryKey(), table.UniqueKeys()})
    {
    }

    CustomerImport::Result Run()
    {
        m_check.ReadHeader(m_reader);
        if (m_table.Driver().IsTableReadOnly(m_table.Name())) {
            const QString reason = m_table.Driver().ReadOnlyReason();
            throw Exception(QStringLiteral("The table %1 of alias '%2' is read-only%3: nothing imported")
                                .arg(m_table.Name(), m_table.Alias(),
                                     reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason)));
        }
        LoadExistingKeys();
        std::unique_ptr<BulkInsert> insert = m_table.Driver().BeginBulkInsert(m_table.Name(), m_check.FileColumnNames());
        while (m_reader.Next()) {
            const qint64 line = m_reader.Line();
            if (const QString reason = m_check.Check(m_reader); !reason.isEmpty()) {
                Refuse(line, reason);
                continue;
            }
            ++m_result.imported;
            if (!insert)
                continue;
            const std::vector<CsvReader::Field>& fields = m_reader.Fields();
            try {
                for (size_t i = 0; i < fields.size(); ++i) {
                    if (m_check.IsNull(i))
                        insert->Null();
                    else if (m_check.IsInteger(i))
                        insert->Integer(m_check.Integer(i));
                    else
                        insert->Text(fields[i].text);
                }
                insert->EndRow();
            } catch (const EDatabaseError& error) {
                // A rule of the table this check does not know (a CHECK, a
                // trigger): the database's own words.
                Refuse(line, error.Message());
            }
            // One refusal and nothing is kept: the rest is only checked.
            if (m_result.refusedCount > 0)
                insert.reset();
        }
        if (m_result.refusedCount > 0)
            return m_result;
        try {
            insert->Commit();
        } catch (const EDatabaseError& error) {
            throw EDatabaseError(QStringLiteral("Nothing imported: %1").arg(error.Message()), error.GetReason());
        }
        return m_result;
    }

private:
    // The values the table has already: a row of the file may not repeat them.
    void LoadExistingKeys()
    {
        DatabaseDriver& driver = m_table.Driver();
        for (CustomerRecordCheck::Key& key : m_check.Keys()) {
            QStringList columns;
            for (const int position : key.tablePositions)
                columns << driver.QuoteIdentifier(m_table.Columns()[position].name);
            auto cursor = driver.Query(QStringLiteral("SELECT %1 FROM %2")
                                           .arg(columns.join(QStringLiteral(", ")), driver.QuoteTable(m_table.Name())),
                                       {});
            std::vector<QByteArrayView> texts;
            while (cursor->Next()) {
                texts.clear();
                for (int i = 0; i < columns.size(); ++i) {
                    const std::optional<QByteArrayView> text = cursor->Text(i);
                    if (!text)
                        break;
                    texts.push_back(*text);
                }
                // NULLs are never equal: a key with one is never repeated.
                if (texts.size() == size_t(columns.size()))
                    CustomerRecordCheck::AddTableValue(key, texts);
            }
        }
    }

    void Refuse(qint64 line, const QString& reason)
    {
        // The database's own words may quote a value too.
        if (m_result.refused.size() < CustomerImport::kListedRefusals)
            m_result.refused.append({line, ShownText::Message(reason)});
        ++m_result.refusedCount;
    }

    const CustomerTable& m_table;
    CsvReader& m_reader;
    CustomerRecordCheck m_check;
    CustomerImport::Result m_result;
};

} // namespace

CustomerImport::Result CustomerImport::Read(const QString& alias, const QString& tableName, QByteArrayView data)
{
    CsvReader reader(data);
    return Run(alias, tableName, reader);
}

CustomerImport::Result CustomerImport::Run(const QString& alias, const QString& tableName, CsvReader& reader)
{
    const CustomerTable table(alias, tableName);
    Result result = Importer(table, reader).Run();
    if (result.refusedCount > 0)
        result.imported = 0;
    return result;
}

CustomerImport::Result CustomerImport::ReadFile(const QString& alias, const QString& tableName, const QString& path)
{
    // Read as it comes, a record at a time: a device or a pipe has no size
    // to trust, and a file may be larger than memory.
    QFile file;
    // A link is followed as an export follows it (PathWalk).
    const QString shown = path == u"-" ? QStringLiteral("standard input") : ShownText::Escaped(path);
    const int fd = path == u"-" ? ::dup(STDIN_FILENO) : PathWalk::OpenForReading(FileName::ToBytes(path), shown);
    if (fd < 0)
        throw Exception(QStringLiteral("Cannot read %1: %2").arg(shown, QString::fromLocal8Bit(std::strerror(errno))));
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        ::close(fd);
        throw Exception(QStringLiteral("Cannot read %1: it is a folder").arg(shown));
    }
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw Exception(QStringLiteral("Cannot read %1: %2").arg(shown, file.errorString()));
    }
    CsvReader reader(file);
    return Run(alias, tableName, reader);
}

QString CustomerImport::RefusalText(const Result& result)
{
    QString text;
    for (const Refusal& refusal : result.refused)
        text += QStringLiteral("  line %1: %2\n").arg(refusal.line).arg(refusal.reason);
    if (result.refusedCount > result.refused.size())
        text += QStringLiteral("  and %1 more\n").arg(result.refusedCount - result.refused.size());
    return text;
}
