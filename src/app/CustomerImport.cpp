#include "app/CustomerImport.h"

#include "app/CustomerRecordCheck.h"
#include "app/CustomerTable.h"
#include "platform/application/Exception.h"
#include "platform/application/FileName.h"
#include "platform/application/ShownText.h"
#include "platform/data/CsvReader.h"
#include "platform/data/DecodingDevice.h"
#include "platform/data/EDatabaseError.h"
#include "platform/data/PathWalk.h"
#include "platform/data/RecordCursor.h"
#include "platform/data/TextEncoding.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Where the text comes from: the encoding given (empty: UTF-8), and the
// first bytes of the file as they are, for a guess at what it is instead.
struct CustomerImport::Source {
    QString encoding;
    std::function<QByteArrayView()> start;
};

namespace {

// How much of the refused fields is kept for the guess, besides the file's start.
constexpr qsizetype kOddBytes = 64 * 1024;

// Whether bytes are UTF-8 text without a NUL (UTF-16 has one in every ASCII
// character), but for a character cut off at the end of what was kept.
bool IsUtf8Text(QByteArrayView bytes, bool cut)
{
    if (cut) {
        qsizetype end = bytes.size();
        for (int i = 0; i < 3 && end > 0 && (static_cast<unsigned char>(bytes[end - 1]) & 0xC0) == 0x80; ++i)
            --end;
        if (end > 0 && static_cast<unsigned char>(bytes[end - 1]) >= 0xC0)
            --end;
        bytes = bytes.first(end);
    }
    return bytes.isValidUtf8() && !bytes.contains('\0');
}

class Importer {
public:
    Importer(const CustomerTable& table, CsvReader& reader, const CustomerImport::Source& source)
        : m_table(table)
        , m_reader(reader)
        , m_source(source)
        , m_check({table.Name(), table.Columns(), table.PrimaryKey(), table.UniqueKeys()})
    {
        if (!source.encoding.isEmpty())
            m_check.SetEncodingName(source.encoding);
    }

    CustomerImport::Result Run()
    {
        try {
            m_check.ReadHeader(m_reader);
        } catch (const Exception& error) {
            const QByteArrayView start = m_source.start();
            if (!m_source.encoding.isEmpty() || IsUtf8Text(start, start.size() >= DecodingDevice::kStartBytes))
                throw;
            throw Exception(error.Message() + QStringLiteral(". ") + Hint(start));
        }
        if (m_table.Driver().IsTableReadOnly(m_table.Name())) {
            const QString reason = m_table.Driver().ReadOnlyReason();
            throw Exception(QStringLiteral("The table %1 of alias '%2' is read-only%3: nothing imported")
                                .arg(m_table.Name(), m_table.Alias(),
                                     reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason)));
        }
        LoadExistingKeys();
        std::unique_ptr<BulkInsert> insert = m_table.Driver().BeginBulkInsert(m_table.Name(), m_check.FileColumnNames());
        while (m_reader.Next()) {
            const qint64 record = m_reader.Record();
            const qint64 line = m_reader.Line();
            if (const QString reason = m_check.Check(m_reader); !reason.isEmpty()) {
                Refuse(record, line, reason);
                KeepOddFields();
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
                // The database failed, not the row (a full disk, a server
                // gone): nothing of it is the line's.
                if (error.GetReason() == EDatabaseError::Reason::Storage || error.GetReason() == EDatabaseError::Reason::Lost)
                    throw EDatabaseError(QStringLiteral("Nothing imported: %1").arg(error.Message()), error.GetReason());
                // A rule of the table this check does not know (a CHECK, a
                // trigger): the database's own words.
                Refuse(record, line, error.Message());
            }
            // One refusal and nothing is kept: the rest is only checked.
            if (m_result.refusedCount > 0)
                insert.reset();
        }
        if (m_result.refusedCount > 0) {
            if (m_oddSeen) {
                const QByteArrayView start = m_source.start();
                m_result.encodingHint = Hint(IsUtf8Text(start, start.size() >= DecodingDevice::kStartBytes) ? m_odd : start);
            }
            return m_result;
        }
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

    void Refuse(qint64 record, qint64 line, const QString& reason)
    {
        // The database's own words may quote a value too.
        if (m_result.refused.size() < CustomerImport::kListedRefusals)
            m_result.refused.append({record, line, ShownText::Message(reason)});
        ++m_result.refusedCount;
    }

    // A refused record's fields that are not UTF-8: when the file's start
    // was, they are what tells its encoding. (A NUL alone is a flaw of a
    // UTF-8 file, no sign of another encoding.)
    void KeepOddFields()
    {
        if (!m_source.encoding.isEmpty())
            return;
        for (const CsvReader::Field& field : m_reader.Fields()) {
            if (QByteArrayView(field.text).isValidUtf8())
                continue;
            m_oddSeen = true;
            if (m_odd.size() < kOddBytes)
                m_odd += field.text.left(kOddBytes - m_odd.size()) + ' ';
        }
    }

    static QString Hint(QByteArrayView bytes)
    {
        const TextEncoding::Guess guess = TextEncoding::Likely(bytes);
        if (guess.name.isEmpty())
            return QStringLiteral("The file is not UTF-8, and what it is instead is not clear; save it as UTF-8, or "
                                  "import it with --encoding and the name of its encoding (windows-1252, for one)");
        return QStringLiteral("The file is not UTF-8: it looks like %1; save it as UTF-8, or import it with --encoding %2")
            .arg(guess.shown, guess.name);
    }

    const CustomerTable& m_table;
    CsvReader& m_reader;
    const CustomerImport::Source& m_source;
    CustomerRecordCheck m_check;
    CustomerImport::Result m_result;
    QByteArray m_odd;
    bool m_oddSeen = false;
};

} // namespace

CustomerImport::Result CustomerImport::Read(const QString& alias, const QString& tableName, QByteArrayView data)
{
    CsvReader reader(data);
    return Run(alias, tableName, reader, {{}, [data] { return data.first(std::min(data.size(), DecodingDevice::kStartBytes)); }});
}

CustomerImport::Result CustomerImport::Run(const QString& alias, const QString& tableName, CsvReader& reader,
                                           const Source& source)
{
    const CustomerTable table(alias, tableName);
    Result result = Importer(table, reader, source).Run();
    if (result.refusedCount > 0)
        result.imported = 0;
    return result;
}

CustomerImport::Result CustomerImport::ReadFile(const QString& alias, const QString& tableName, const QString& path,
                                                const QString& encoding)
{
    // An unknown name is refused before the file is opened.
    std::unique_ptr<TextEncoding> converter = encoding.isEmpty() ? nullptr : std::make_unique<TextEncoding>(encoding);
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
    DecodingDevice text(file, converter.get());
    CsvReader reader(text);
    return Run(alias, tableName, reader, {encoding, [&text] { return QByteArrayView(text.Start()); }});
}

QString CustomerImport::RefusalText(const Result& result)
{
    QString text;
    for (const Refusal& refusal : result.refused)
        text += QStringLiteral("  record %1 (line %2): %3\n").arg(refusal.record).arg(refusal.line).arg(refusal.reason);
    if (result.refusedCount > result.refused.size())
        text += QStringLiteral("  and %1 more\n").arg(result.refusedCount - result.refused.size());
    if (!result.encodingHint.isEmpty())
        text += result.encodingHint + QLatin1Char('\n');
    return text;
}
