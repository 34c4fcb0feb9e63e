#include "platform/application/Utf8.h"

#include <gtest/gtest.h>
#include <QByteArray>
#include <QString>
#include <vector>

namespace {

// The program's own UTF-8 decoding against Qt's: the same text where Qt finds
// UTF-8, a refusal wherever Qt finds none.
TEST(Utf8, shouldDecodeUtf8AsQtDoesAndRefuseWhatIsNotUtf8)
{
    const QByteArray cases[] = {
        "",
        "plain",
        "\xC3\xA9lan \xC3\x89LAN",                  // two-byte letters
        "\xE6\x9D\xB1\xE4\xBA\xAC \xE2\x82\xAC",    // three-byte letters
        "\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",        // beyond the first plane, to its last code point
        "e\xCC\x81",                                // a combining mark
        "\xEF\xBF\xBF",                             // a noncharacter is still UTF-8
        "\xC0\x80",                                 // overlong NUL
        "\xE0\x80\x80",                             // overlong three-byte form
        "\xF0\x80\x80\x80",                         // overlong four-byte form
        "\xED\xA0\x80",                             // a surrogate
        "\xF4\x90\x80\x80",                         // beyond U+10FFFF
        "\xF5\x80\x80\x80",                         // no such lead byte
        "\x80 stray",                               // a continuation byte alone
        "cut \xE2\x82",                             // cut short
        "cut \xF0\x9F\x98",
        "\xC3 x",                                   // a lead without its follower
        "Latin-1 \xE9t\xE9",
        "\xEF\xBB\xBFMarked",                       // a leading byte order mark: left to Utf8ToString
        "a mark \xEF\xBB\xBF inside",                // elsewhere it is a character
    };
    for (const QByteArray& utf8 : cases) {
        SCOPED_TRACE(utf8.toHex(' ').toStdString());
        std::vector<char16_t> out(size_t(utf8.size()) + 1);
        const qsizetype units = DecodeUtf8(reinterpret_cast<const unsigned char*>(utf8.constData()),
                                           utf8.size(), out.data());
        if (!QByteArrayView(utf8).isValidUtf8() || utf8.startsWith("\xEF\xBB\xBF")) {
            EXPECT_EQ(units, -1);
            continue;
        }
        ASSERT_GE(units, 0);
        EXPECT_EQ(QString::fromUtf16(out.data(), units), QString::fromUtf8(utf8));
    }
}

// U+FEFF at the start of a value is a character of it, however many.
TEST(Utf8ToStringTest, shouldKeepLeadingZeroWidthNoBreakSpaces)
{
    const QChar mark(0xFEFF);
    EXPECT_EQ(Utf8ToString("\xEF\xBB\xBFMarked"), QString(mark) + QStringLiteral("Marked"));
    EXPECT_EQ(Utf8ToString("\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF"), QString(3, mark));
    EXPECT_EQ(Utf8ToString("plain \xEF\xBB\xBF"), QStringLiteral("plain ") + mark);
    EXPECT_EQ(Utf8ToString("caf\xE9"), QString::fromUtf8("caf\xE9"));
}

} // namespace
