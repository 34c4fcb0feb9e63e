/*
 * Runs the CSV reader over short byte strings and the CSV writer over a list of awkward texts.
 * Records turns what the reader yields, sound records and faulty ones alike, into readable
 * strings, so a reader case comes down to comparing two lists. The writer test checks the exact
 * bytes first and then feeds them back through the reader, which shows that both sides agree on
 * quoting.
 */
#include "platform/data/CsvReader.h"
#include "platform/data/CsvWriter.h"

#include <QBuffer>
#include <QStringList>
#include <gtest/gtest.h>

// CSV as RFC 4180 writes it and spreadsheets save it: the reader's records
// printed one to a line, "line N: field|field" (a NULL-like empty unquoted
// field as <>, a quoted one as "text"), or "line N: !problem".

namespace {

QStringList Records(const QByteArray& data)
{
    QStringList records;
    CsvReader reader(data);
    while (reader.Next()) {
        // A faulty record does not end the loop: its problem takes the place of its fields, and
        // the next call goes on behind it.
        if (!reader.Problem().isEmpty()) {
            records << QStringLiteral("line %1: !%2").arg(reader.Line()).arg(reader.Problem());
            continue;
        }
        QStringList fields;
        for (const CsvReader::Field& field : reader.Fields()) {
            const QString text = QString::fromUtf8(field.text);
            fields << (field.quoted ? QLatin1Char('"') + text + QLatin1Char('"') : text.isEmpty() ? QStringLiteral("<>") : text);
        }
        records << QStringLiteral("line %1: %2").arg(reader.Line()).arg(fields.join(QLatin1Char('|')));
    }
    return records;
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
}

const ReaderCase kReaderCases[] = {
    {"plainLinesWithAndWithoutAFinalLineEnd", "a,b\n1,2", {"line 1: a|b", "line 2: 1|2"}},
    {"crlfAndAByteOrderMark", "\xEF\xBB\xBF" "a,b\r\n1,2\r\n", {"line 1: a|b", "line 2: 1|2"}},
    {"emptyUnquotedAgainstEmptyQuoted", "a,b,c\n,\"\",x\n", {"line 1: a|b|c", "line 2: <>|\"\"|x"}},
    {"quotedCommaQuoteAndLineEndsKeptByteForByte", "a\n\"x,\"\"y\"\"\r\nz\"\nnext\n",
     {"line 1: a", "line 2: \"x,\"y\"\r\nz\"", "line 4: next"}},
    {"blankLinesPassedOver", "a\n\n\r\nb\n", {"line 1: a", "line 4: b"}},
    {"carriageReturnInsideAnUnquotedFieldKept", "a\rb,c\n", {"line 1: a\rb|c"}},
    {"strayQuoteReportedAndReadingGoesOn", "a,b\nx\"y,1\n2,3\n", {"line 1: a|b", "line 2: !a quote inside a field that does not start with one", "line 3: 2|3"}},
    {"textAfterAClosingQuote", "\"a\"b,c\nd\n", {"line 1: !text after the closing quote of a field", "line 2: d"}},
    {"quoteNeverClosed", "a\n\"b\nc\n", {"line 1: a", "line 2: !a quoted field that is never closed"}},
};

// The case name becomes part of the test's name, for which gtest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CsvReaderTest, ::testing::ValuesIn(kReaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CsvWriterTest, shouldQuoteOnlyWhatNeedsItAndReadBackTheSameFields)
{
    const QList<QByteArray> texts{"plain", "", "a,b", "say \"hi\"", "two\r\nlines", "lone\rreturn", " spaced ",
                                  "Zürich", "x"};
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        CsvWriter writer(buffer);
        for (const QByteArray& text : texts)
            writer.Text(text);
        // Null leaves nothing between the separators where an empty text writes two quotes. As the
        // last field it shows as the comma right before the line end.
        writer.Null();
        writer.EndRecord();
        // The writer must be flushed before the buffer is compared.
        writer.Flush();
    }

    EXPECT_EQ(buffer.data(),
              QByteArray("plain,\"\",\"a,b\",\"say \"\"hi\"\"\",\"two\r\nlines\",\"lone\rreturn\", spaced ,Zürich,x,\r\n"));
    CsvReader reader(buffer.data());
    ASSERT_TRUE(reader.Next());
    // Nine texts and the null make ten fields. The assertion also keeps the indexing below within
    // bounds.
    ASSERT_EQ(reader.Fields().size(), size_t(texts.size() + 1));
    for (qsizetype i = 0; i < texts.size(); ++i)
        EXPECT_EQ(reader.Fields()[size_t(i)].text, texts[i]) << i;
    EXPECT_TRUE(reader.Fields().back().text.isEmpty());
    EXPECT_FALSE(reader.Fields().back().quoted);
    EXPECT_FALSE(reader.Next());
}

} // namespace
