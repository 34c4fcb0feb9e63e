#include "platform/application/FileName.h"
#include "platform/application/ShownText.h"
#include "platform/application/Utf8.h"

#include <QByteArray>
#include <gtest/gtest.h>

// Text from outside shown without letting it steer a terminal, and file
// names carried byte for byte through a QString.

namespace {

TEST(ShownTextTest, shouldEscapeWhatControlsATerminalAndNothingElse)
{
    const struct {
        const char* name;
        QByteArray utf8;
        const char* shown;
    } cases[] = {
        {"escape sequences", "a\x1b[2J\x1b]0;title\x07z", "a\\x1b[2J\\x1b]0;title\\x07z"},
        {"line ends and a NUL", QByteArray("1\r\n2\0", 5), "1\\x0d\\x0a2\\x00"},
        {"tab kept, DEL escaped", "a\tb\x7f", "a\tb\\x7f"},
        {"C1 controls", "\xC2\x9B" "31m\xC2\x85", "\\u009b31m\\u0085"},
        {"bytes that are not UTF-8", "caf\xE9 \xFF", "caf\\xe9 \\xff"},
        {"text kept", "Zürich 東京 \xEF\xBB\xBFx", "Zürich 東京 \xEF\xBB\xBFx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ShownText::Escaped(QByteArrayView(c.utf8)), Utf8ToString(c.shown));
    }
    EXPECT_EQ(ShownText::Message(QStringLiteral("line 1\nline \x1b[1m2")), QStringLiteral("line 1\nline \\x1b[1m2"));
}

TEST(FileNameTest, shouldCarryEveryByteOfANameThroughAString)
{
    const QByteArray names[] = {"plain.csv", "name\xff.csv", "\xEF\xBB\xBF" "bom.csv", "caf\xE9\xE9.csv",
                                "\xED\xA0\x80 surrogate", "\xF4\x90\x80\x80 beyond", "\xC0\xAF overlong", "cut \xE2\x82",
                                "Zürich/東京.csv"};
    for (const QByteArray& name : names) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(FileName::ToBytes(FileName::FromBytes(name)), name);
    }
    EXPECT_EQ(FileName::FromBytes("Zürich.csv"), QStringLiteral("Zürich.csv"));
    EXPECT_EQ(ShownText::Escaped(FileName::FromBytes("name\xff.csv")), QStringLiteral("name\\xff.csv"));
}

} // namespace
