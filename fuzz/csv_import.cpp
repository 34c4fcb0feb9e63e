// The CSV reader with the import's checks of the demo table, as a file
// given to --import meets them: read from a device a little at a time and
// from memory, with the same records; and, as with --encoding, converted as
// a stream in pieces of a size the input picks, with the same records as
// the whole input converted at once.

#include "app/CustomerRecordCheck.h"
#include "platform/application/Exception.h"
#include "platform/data/CsvReader.h"
#include "platform/data/DecodingDevice.h"
#include "platform/data/TextEncoding.h"

#include <QBuffer>
#include <cstdint>
#include <cstdlib>
#include <iterator>

namespace {

ColumnInfo Column(const char* name, TFieldType type, int size, bool notNull, int key = 0)
{
    ColumnInfo column;
    column.name = QString::fromLatin1(name);
    column.declaredType = type == TFieldType::ftInteger ? QStringLiteral("INTEGER") : QStringLiteral("VARCHAR");
    column.type = type;
    column.size = size;
    column.notNull = notNull;
    column.primaryKeyIndex = key;
    return column;
}

CustomerRecordCheck::Table DemoTable()
{
    CustomerRecordCheck::Table table;
    table.name = QStringLiteral("CUSTOMER");
    table.columns = {Column("CustNo", TFieldType::ftInteger, 0, true, 1), Column("Company", TFieldType::ftString, 30, true),
                     Column("Street", TFieldType::ftString, 30, false), Column("City", TFieldType::ftString, 20, false),
                     Column("PostalCode", TFieldType::ftString, 10, false), Column("Country", TFieldType::ftString, 20, false),
                     Column("Phone", TFieldType::ftString, 20, false), Column("Balance", TFieldType::ftFloat, 0, false)};
    table.primaryKey = {0};
    table.uniqueKeys = {{0}, {5, 3, 1}};
    return table;
}

// What one reading of the data gives: every record's line and verdict.
QStringList Verdicts(CsvReader& reader)
{
    QStringList verdicts;
    CustomerRecordCheck check(DemoTable());
    try {
        check.ReadHeader(reader);
    } catch (const Exception& error) {
        return {error.Message()};
    }
    while (reader.Next())
        verdicts << QString::number(reader.Line()) + QLatin1Char(' ') + check.Check(reader);
    return verdicts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    CsvReader inMemory{QByteArrayView(bytes)};
    const QStringList fromMemory = Verdicts(inMemory);
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    CsvReader fromDevice(buffer);
    // The two readings must agree: a record cut by a read is read whole.
    if (Verdicts(fromDevice) != fromMemory)
        std::abort();

    // Single-byte, multi-byte, stateful and two-byte encodings.
    static const char* const kEncodings[] = {"windows-1252", "shift_jis", "iso-2022-jp", "utf-16", "gb18030", "utf-8"};
    if (size < 2)
        return 0;
    const char* const name = kEncodings[data[0] % std::size(kEncodings)];
    const qsizetype piece = 1 + data[1] % 16;
    const QByteArray text = bytes.mid(2);
    QByteArray whole;
    TextEncoding atOnce{QString::fromLatin1(name)};
    atOnce.Decode(text, true, whole);
    CsvReader decodedInMemory{QByteArrayView(whole)};
    const QStringList fromWhole = Verdicts(decodedInMemory);
    TextEncoding inPieces{QString::fromLatin1(name)};
    QBuffer source;
    source.setData(text);
    source.open(QIODevice::ReadOnly);
    DecodingDevice decoded(source, &inPieces, piece);
    CsvReader fromPieces(decoded);
    if (Verdicts(fromPieces) != fromWhole)
        std::abort();
    return 0;
}
