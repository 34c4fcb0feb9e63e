#include "platform/application/Utf8.h"
#include "platform/data/CsvReader.h"
#include "platform/data/CsvWriter.h"

#include <QBuffer>
#include <QIODevice>
#include <QStringList>
#include <gtest/gtest.h>

// CSV as RFC 4180 writes it and spreadsheets save it: the reader's records
// printed one to a line, "line N: field|field" (a NULL-like empty unquoted
// field as <>, a quoted one as "text", U+FEFF as <FEFF>), or "line N:
// !problem". Every case is read from memory and again from a device that
// gives a byte at a time, so that a record cut anywhere reads the same.

namespace {

// A device that hands out its text a byte at a time, as a slow pipe would.
class Trickle : public QIODevice {
public:
    explicit Trickle(QByteArray text)
        : m_text(std::move(text))
    {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 size) override
    {
        if (m_at >= m_text.size() || size == 0)
            return 0;
        data[0] = m_text[m_at++];
        return 1;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_text;
    qsizetype m_at = 0;
};

// A device without end: the same byte for ever. It counts what it gave.
class Endless : public QIODevice {
public:
    explicit Endless(char byte)
        : m_byte(byte)
    {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }
    qint64 Given() const { return m_given; }

protected:
    qint64 readData(char* data, qint64 size) override
    {
        std::fill(data, data + size, m_byte);
        m_given += size;
        return size;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    char m_byte;
    qint64 m_given = 0;
};

QStringList Records(CsvReader& reader)
{
    QStringList records;
    while (reader.Next()) {
        if (!reader.Problem().isEmpty()) {
            records << QStringLiteral("line %1: !%2").arg(reader.Line()).arg(reader.Problem());
            continue;
        }
        QStringList fields;
        for (const CsvReader::Field& field : reader.Fields()) {
            const QString text = Utf8ToString(field.text).replace(QChar(0xFEFF), QStringLiteral("<FEFF>"));
            fields << (field.quoted ? QLatin1Char('"') + text + QLatin1Char('"') : text.isEmpty() ? QStringLiteral("<>") : text);
        }
        records << QStringLiteral("line %1: %2").arg(reader.Line()).arg(fields.join(QLatin1Char('|')));
    }
    return records;
}

QStringList Records(const QByteArray& data)
{
    CsvReader reader(data);
    return Records(reader);
}

QStringList TrickledRecords(const QByteArray& data)
{
    Trickle device(data);
    CsvReader reader(device);
    return Records(reader);
}

struct ReaderCase {
    const char* name;
    QByteArray data;
    QStringList records;
};

class CsvReaderTest : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(CsvReaderTest, shouldReadEveryRecordWithTheLineItStartsOn)
{
    EXPECT_EQ(Records(GetParam().data), GetParam().records);
    EXPECT_EQ(TrickledRecords(GetParam().data), GetParam().records);
}

const ReaderCase kReaderCases[] = {
    {"plainLinesWithAndWithoutAFinalLineEnd", "a,b\n1,2", {"line 1: a|b", "line 2: 1|2"}},
    {"crlfAndAByteOrderMark", "\xEF\xBB\xBF" "a,b\r\n1,2\r\n", {"line 1: a|b", "line 2: 1|2"}},
    {"emptyUnquotedAgainstEmptyQuoted", "a,b,c\n,\"\",x\n", {"line 1: a|b|c", "line 2: <>|\"\"|x"}},
    {"quotedCommaQuoteAndLineEndsKeptByteForByte", "a\n\"x,\"\"y\"\"\r\nz\"\nnext\n",
     {"line 1: a", "line 2: \"x,\"y\"\r\nz\"", "line 4: next"}},
    {"blankLinesPassedOver", "a\n\n\r\nb\n", {"line 1: a", "line 4: b"}},
    {"bareCarriageReturnEndsARecord", "a\rb,c\r\rd\n", {"line 1: a", "line 2: b|c", "line 4: d"}},
    {"strayQuoteReportedAndReadingGoesOn", "a,b\nx\"y,1\n2,3\n", {"line 1: a|b", "line 2: !a quote inside a field that does not start with one", "line 3: 2|3"}},
    {"textAfterAClosingQuote", "\"a\"b,c\nd\n", {"line 1: !text after the closing quote of a field", "line 2: d"}},
    {"quoteNeverClosed", "a\n\"b\nc\n", {"line 1: a", "line 2: !a quoted field that is never closed"}},
    {"carriageReturnAfterAClosingQuoteEndsTheRecord", "\"a\"\rb\r", {"line 1: \"a\"", "line 2: b"}},
    {"lineEndsInsideQuotesCountedAsOutside", "\"a\rb\r\nc\nd\"\re\n", {"line 1: \"a\rb\r\nc\nd\"", "line 5: e"}},
    {"carriageReturnAtTheVeryEnd", "a,b\r", {"line 1: a|b"}},
    {"byteOrderMarkSkippedAtTheStartOnly", "\xEF\xBB\xBF\xEF\xBB\xBF" "a,\xEF\xBB\xBF" "b\n\xEF\xBB\xBF" "c,\"\xEF\xBB\xBF\"\n",
     {"line 1: <FEFF>a|<FEFF>b", "line 2: <FEFF>c|\"<FEFF>\""}},
    {"nulRefusedWithItsLineAndReadingGoesOn", QByteArray("a\nb\0c,d\n\"e\0\"\nf\n", 15),
     {"line 1: a", "line 2: !a NUL character, which no text holds", "line 3: !a NUL character, which no text holds",
      "line 4: f"}},
    {"strayQuoteSkipsToABareCarriageReturn", "a\"b\rc\n", {"line 1: !a quote inside a field that does not start with one", "line 2: c"}},
};

// The case name becomes part of the test's name, for which gtest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CsvReaderTest, ::testing::ValuesIn(kReaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CsvWriterTest, shouldQuoteOnlyWhatNeedsItAndReadBackTheSameFields)
{
    const QList<QByteArray> texts{"\xEF\xBB\xBF" "first", "plain", "", "a,b", "say \"hi\"", "two\r\nlines", "lone\rreturn",
                                  " spaced ", "Zürich", "x"};
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        CsvWriter writer(buffer);
        for (const QByteArray& text : texts)
            writer.Text(text);
        writer.Null();
        writer.EndRecord();
        writer.Flush();
    }

    EXPECT_EQ(buffer.data(),
              QByteArray("\"\xEF\xBB\xBF" "first\",plain,\"\",\"a,b\",\"say \"\"hi\"\"\",\"two\r\nlines\",\"lone\rreturn\", spaced ,Zürich,x,\r\n"));
    CsvReader reader(buffer.data());
    ASSERT_TRUE(reader.Next());
    ASSERT_EQ(reader.Fields().size(), size_t(texts.size() + 1));
    for (qsizetype i = 0; i < texts.size(); ++i)
        EXPECT_EQ(reader.Fields()[size_t(i)].text, texts[i]) << i;
    EXPECT_TRUE(reader.Fields().back().text.isEmpty());
    EXPECT_FALSE(reader.Fields().back().quoted);
    EXPECT_FALSE(reader.Next());
}

// A record longer than the limit is returned with its problem as soon as
// that much is read, and reading stops; fields past the limit are counted.
TEST(CsvReaderLimitTest, shouldStopAtARecordLongerThanTheLimitAndCountFieldsPastIt)
{
    CsvReader reader(QByteArrayView("a,b,c\nghijklmnop\nq\n"));
    reader.SetLimits(10, 2);

    ASSERT_TRUE(reader.Next());
    EXPECT_EQ(reader.FieldCount(), 3);
    EXPECT_EQ(reader.Fields().size(), 2u);
    EXPECT_FALSE(reader.TooLong());
    ASSERT_TRUE(reader.Next());
    EXPECT_EQ(reader.Line(), 2);
    EXPECT_TRUE(reader.TooLong());
    EXPECT_EQ(reader.Problem(), "longer than 10 bytes, the most a record may have");
    EXPECT_FALSE(reader.Next());
}

// A record of exactly the limit is read whole, whatever ends it.
TEST(CsvReaderLimitTest, shouldReadARecordOfExactlyTheLimit)
{
    const struct {
        QByteArray data;
        const char* first;
    } cases[] = {{"abcd\nxy\n", "line 1: abcd"}, {"abc\r\nxy\n", "line 1: abc"}, {"abcd\rxy\n", "line 1: abcd"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data.toStdString());
        Trickle device(c.data);
        CsvReader reader(device);
        reader.SetLimits(5, 1);

        EXPECT_EQ(Records(reader), (QStringList{c.first, "line 2: xy"}));
    }
}

TEST(CsvReaderLimitTest, shouldReadNoMoreOfAnEndlessDeviceThanALimitedRecordNeeds)
{
    const struct {
        char byte;
        const char* problem;
    } cases[] = {{'x', "longer than 4096 bytes, the most a record may have"},
                 {'\0', "a NUL character, which no text holds"},
                 {',', "longer than 4096 bytes, the most a record may have"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.byte));
        Endless device(c.byte);
        CsvReader reader(device);
        reader.SetLimits(4096, 8);

        ASSERT_TRUE(reader.Next());

        EXPECT_TRUE(reader.TooLong());
        EXPECT_EQ(reader.Problem(), c.problem);
        EXPECT_FALSE(reader.Next());
        EXPECT_LE(device.Given(), 2 << 20);
    }
}

} // namespace

namespace {

// Records are counted as a spreadsheet numbers its rows; lines as an editor
// numbers them: a quoted line break or a blank line sets them apart.
TEST(CsvReaderRecordTest, shouldNumberRecordsApartFromLines)
{
    const QByteArray text = "a,b\r\n\"two\r\nlines\",x\r\n\r\nc,\"\n\n\"\nd\n";
    for (const bool trickled : {false, true}) {
        SCOPED_TRACE(trickled);
        Trickle device(text);
        CsvReader fromDevice(device);
        CsvReader inMemory{QByteArrayView(text)};
        CsvReader& reader = trickled ? fromDevice : inMemory;
        QStringList places;
        while (reader.Next())
            places << QStringLiteral("%1@%2").arg(reader.Record()).arg(reader.Line());

        EXPECT_EQ(places, (QStringList{"1@1", "2@2", "3@5", "4@8"}));
    }
}

} // namespace
