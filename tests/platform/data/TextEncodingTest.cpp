#include "platform/application/Exception.h"
#include "platform/data/DecodingDevice.h"
#include "platform/data/TextEncoding.h"

#include <QBuffer>
#include <gtest/gtest.h>

// Text in other encodings converted as a stream: whatever the size of the
// pieces it is read in (a character split between two of them included), the
// same UTF-8 comes out; bytes that are no character are marked, never
// replaced by one; and a character an encoding lacks is refused by name.

namespace {

QByteArray Decoded(const QByteArray& bytes, const char* encoding, qsizetype pieceBytes)
{
    TextEncoding text{QString::fromLatin1(encoding)};
    QBuffer source;
    source.setData(bytes);
    source.open(QIODevice::ReadOnly);
    DecodingDevice device(source, &text, pieceBytes);
    QByteArray out;
    char chunk[5];
    for (qint64 got; (got = device.read(chunk, sizeof chunk)) > 0;)
        out.append(chunk, got);
    EXPECT_EQ(device.Start(), bytes.left(DecodingDevice::kStartBytes));
    return out;
}

TEST(TextEncodingTest, shouldDecodeTheSameTextWhereverThePiecesEnd)
{
    const QByteArray utf8 = "CustNo,Company\r\n1,\"Caf\xC3\xA9 \xE2\x82\xAC \xE6\x9D\xB1\xE4\xBA\xAC\r\n\xF0\x9F\x98\x80\"\r\n";
    const struct {
        const char* encoding;
        const char* text;  // what of utf8 the encoding holds
    } cases[] = {
        {"windows-1252", "CustNo,Company\r\n1,\"Caf\xC3\xA9 \xE2\x82\xAC\"\r\n"},
        {"shift_jis", "CustNo,Company\r\n1,\"\xE6\x9D\xB1\xE4\xBA\xAC\"\r\n"},
        {"iso-2022-jp", "CustNo,Company\r\n1,\"\xE6\x9D\xB1\xE4\xBA\xAC\" x\r\n"},  // stateful: escapes in and out
        {"utf-16", utf8.constData()},                                             // a byte order mark, a pair
        {"utf-32be", utf8.constData()},
        {"gb18030", utf8.constData()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        TextEncoding encoding{QString::fromLatin1(c.encoding)};
        QByteArray bytes;
        encoding.Encode(c.text, bytes);
        ASSERT_NE(bytes, QByteArray(c.text));
        for (qsizetype piece = 1; piece <= 9; ++piece) {
            SCOPED_TRACE(piece);
            EXPECT_EQ(Decoded(bytes, c.encoding, piece), QByteArray(c.text));
        }
    }
}

// The mark is one byte that no UTF-8 holds, for each sequence that is no
// character; what follows it (a comma, say) is read as it is.
TEST(TextEncodingTest, shouldMarkBytesThatAreNoCharacterAndReadOnAfterThem)
{
    const struct {
        const char* encoding;
        QByteArray bytes;
        QByteArray text;
    } cases[] = {
        {"shift_jis", "a\x82,b", "a\xFF,b"},
        {"utf-8", "Caf\xE9,x", "Caf\xFF,x"},
        {"utf-16le", QByteArray("a\0\0\xD8,\0", 6), "a\xFF,"},
        {"utf-16le", QByteArray("a\0\0\xDC\0\xD8", 6), "a\xFF\xFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        for (qsizetype piece : {1, 2, 64}) {
            SCOPED_TRACE(piece);
            EXPECT_EQ(Decoded(c.bytes, c.encoding, piece), c.text);
        }
    }
}

// Without an encoding the bytes pass as they are, and the first of them are
// kept for a guess at what they are.
TEST(TextEncodingTest, shouldPassBytesOnWithoutAnEncodingKeepingTheirStart)
{
    QByteArray bytes;
    for (int i = 0; bytes.size() < 3 * DecodingDevice::kStartBytes; ++i)
        bytes += char(i * 7);
    QBuffer source;
    source.setData(bytes);
    source.open(QIODevice::ReadOnly);
    DecodingDevice device(source, nullptr);

    EXPECT_EQ(device.readAll(), bytes);
    EXPECT_EQ(device.Start(), bytes.left(DecodingDevice::kStartBytes));
}

TEST(TextEncodingTest, shouldRefuseACharacterTheEncodingLacksAndAddNothing)
{
    TextEncoding encoding(QStringLiteral("windows-1252"));
    QByteArray out = "kept";

    try {
        encoding.Encode("Caf\xC3\xA9 \xE6\x9D\xB1", out);
        FAIL() << "no error";
    } catch (const Exception& error) {
        EXPECT_EQ(error.Message(), QString::fromUtf8("windows-1252 has no character for '東' (U+6771)"));
    }
    EXPECT_EQ(out, "kept");
}

TEST(TextEncodingTest, shouldKnowNamesAsTheConvertersSpellThemAndNoOthers)
{
    for (const char* name : {"windows-1252", "Windows1252", "CP1252", "latin1", "ISO-8859-15", "Shift_JIS", "UTF-16", "utf8"})
        EXPECT_TRUE(TextEncoding::Exists(QString::fromLatin1(name))) << name;
    // An empty name would open the system's default, and options after a
    // comma would change what a known name reads.
    for (const char* name : {"", " ", "latin-99", "utf-8,swaplfnl", "../utf-8"})
        EXPECT_FALSE(TextEncoding::Exists(QString::fromLatin1(name))) << name;
    EXPECT_THROW(TextEncoding(QStringLiteral("latin-99")), Exception);
}

TEST(TextEncodingTest, shouldTellWhichEncodingsWriteAByteOrderMark)
{
    const struct {
        const char* name;
        bool writesOne;
        bool hasOne;
    } cases[] = {{"utf-8", false, true}, {"utf-16", true, true}, {"utf-32", true, true}, {"utf-16le", false, true},
                 {"windows-1252", false, false}, {"shift_jis", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TextEncoding encoding{QString::fromLatin1(c.name)};
        EXPECT_EQ(encoding.WritesByteOrderMark(), c.writesOne);
        EXPECT_EQ(encoding.HasByteOrderMark(), c.hasOne);
    }
}

} // namespace
