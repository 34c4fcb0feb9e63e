#include "MessageBoxTestBase.h"

#include "platform/data/EDatabaseError.h"
#include "platform/gui/TApplication.h"

#include <QRegularExpression>
#include <dlfcn.h>
#include <stdexcept>

namespace {

__attribute__((noinline)) void RaiseFromHere()
{
    throw Exception("Table1: Cannot open CUSTOMER");
}

} // namespace

TEST(StartupErrorText, FollowsTheFormat)
{
    const struct {
        QString className;
        quintptr offset;
        QString message;
        QString text;
    } cases[] = {
        { "EDatabaseError", 0x1a2b, "Table1: Table 'CUSTOMER' not found",
            "Exception EDatabaseError in module customer-tree at 00001A2B.\nTable1: Table 'CUSTOMER' not found." },
        { "Exception", 0xdeadbeef, "Done.", "Exception Exception in module customer-tree at DEADBEEF.\nDone." },
        { "Exception", 0, "ends with !", "Exception Exception in module customer-tree at 00000000.\nends with !." },
        { "EAbort", 0x10, "", "Exception EAbort in module customer-tree at 00000010.\n" },
        { "Exception", 0x10, "100% of %1", "Exception Exception in module customer-tree at 00000010.\n100% of %1." },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TApplication::StartupErrorText(c.className, "customer-tree", c.offset, c.message), c.text)
            << c.text.toStdString();
    }
}

TEST(StartupErrorText, NamesTheRaisingCodeRelativeToTheProgramsLoadAddress)
{
    try {
        RaiseFromHere();
        FAIL() << "nothing raised";
    } catch (const Exception& e) {
        const auto raisedAt = reinterpret_cast<quintptr>(e.Address());
        const auto function = reinterpret_cast<quintptr>(&RaiseFromHere);
        EXPECT_GT(raisedAt, function);
        EXPECT_LT(raisedAt - function, 256u);

        Dl_info info {};
        ASSERT_NE(dladdr(e.Address(), &info), 0);
        const quintptr offset = TApplication::RelativeAddress(e.Address());
        EXPECT_EQ(offset, raisedAt - reinterpret_cast<quintptr>(info.dli_fbase));

        const QRegularExpression format(QStringLiteral(
            "^Exception Exception in module test_gui at ([0-9A-F]{8})\\.\\nTable1: Cannot open CUSTOMER\\.$"));
        const QRegularExpressionMatch match = format.match(TApplication::StartupErrorText(e));
        ASSERT_TRUE(match.hasMatch()) << TApplication::StartupErrorText(e).toStdString();
        EXPECT_EQ(match.captured(1).toULongLong(nullptr, 16), offset);
    }
}

using StartupErrorBox = MessageBoxTest;

TEST_F(StartupErrorBox, IsATaskModalErrorBoxWithoutOwner)
{
    try {
        throw EDatabaseError("Table1: Table 'CUSTOMER' not found");
    } catch (const Exception& e) {
        TApplication::ShowStartupException(e);
    }
    ASSERT_EQ(Shown().size(), 1);
    const MessageBoxRecord& box = Shown().front();
    EXPECT_EQ(box.title, "Application Error");
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.buttons, QMessageBox::Ok);
    EXPECT_FALSE(box.hasOwner);
    EXPECT_TRUE(box.text.startsWith("Exception EDatabaseError in module test_gui at "));
    EXPECT_TRUE(box.text.endsWith("\nTable1: Table 'CUSTOMER' not found."));
}

TEST_F(StartupErrorBox, ReportsErrorsThatAreNoException)
{
    try {
        throw std::runtime_error("bad alloc somewhere");
    } catch (...) {
        TApplication::ShowStartupException();
    }
    ASSERT_EQ(Shown().size(), 1);
    EXPECT_TRUE(Shown()[0].text.startsWith("Exception std::runtime_error in module test_gui at "));
    EXPECT_TRUE(Shown()[0].text.endsWith("\nbad alloc somewhere."));
}
