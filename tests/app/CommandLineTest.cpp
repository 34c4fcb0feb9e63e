#include "app/CommandLine.h"
#include "app/QtOptions.h"

#include <gtest/gtest.h>

// Every command line the program takes, and the mistakes it refuses, read
// without any application object.

namespace {

struct LineCase {
    const char* name;
    QStringList arguments;
    CommandLine::Action action;
    const char* file;   // for Export and Import
    const char* error;  // the first line of a refusal
    const char* encoding = "";
    bool byteOrderMark = false;
};

class CommandLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(CommandLineTest, shouldReadWhatTheArgumentsAsk)
{
    const LineCase& c = GetParam();

    const CommandLine line = CommandLine::Parse(QStringList{"customer-tree"} + c.arguments);

    EXPECT_EQ(line.GetAction(), c.action);
    EXPECT_EQ(line.File(), QString::fromUtf8(c.file));
    EXPECT_EQ(line.KeepDays(), c.arguments.contains("365") && c.action != CommandLine::Action::Refuse ? std::optional<int>(365)
                                                                                                       : std::nullopt);
    EXPECT_EQ(line.Error().section(u'\n', 0, 0), QString::fromUtf8(c.error));
    EXPECT_EQ(line.Encoding(), QString::fromUtf8(c.encoding));
    EXPECT_EQ(line.ByteOrderMark(), c.byteOrderMark);
    if (c.action == CommandLine::Action::Refuse) {
        EXPECT_EQ(line.Error().section(u'\n', 1), "Try 'customer-tree --help' for the options.\n");
    }
}

using Action = CommandLine::Action;
const LineCase kLineCases[] = {
    {"nothing", {}, Action::OpenWindow, "", ""},
    {"help", {"--help"}, Action::ShowHelp, "", ""},
    {"shortHelp", {"-h"}, Action::ShowHelp, "", ""},
    {"helpWinsOverAnAction", {"--import", "a.csv", "-h"}, Action::ShowHelp, "", ""},
    {"version", {"--version"}, Action::ShowVersion, "", ""},
    {"shortVersion", {"-v"}, Action::ShowVersion, "", ""},
    {"installChangeLog", {"--install-change-log"}, Action::InstallChangeLog, "", ""},
    {"keepDays", {"--install-change-log", "--keep-days", "365"}, Action::InstallChangeLog, "", ""},
    {"keepDaysAlone", {"--keep-days", "365"}, Action::Refuse, "", "customer-tree: --keep-days goes with --install-change-log"},
    {"keepDaysNotANumber", {"--install-change-log", "--keep-days=0"}, Action::Refuse, "",
     "customer-tree: --keep-days needs a whole number of days from 1 to 36500"},
    {"export", {"--export", "out.csv"}, Action::Export, "out.csv", ""},
    {"exportWithEquals", {"--export=out.csv"}, Action::Export, "out.csv", ""},
    {"exportToStandardOutput", {"--export", "-"}, Action::Export, "-", ""},
    {"importFromStandardInput", {"--import", "-"}, Action::Import, "-", ""},
    {"unknownLongOption", {"--x"}, Action::Refuse, "", "customer-tree: unknown option '--x'"},
    {"unknownShortOption", {"-q"}, Action::Refuse, "", "customer-tree: unknown option '-q'"},
    {"unknownOptionWithAValue", {"--exprt=a.csv"}, Action::Refuse, "", "customer-tree: unknown option '--exprt'"},
    {"unknownBeforeHelp", {"--x", "--help"}, Action::Refuse, "", "customer-tree: unknown option '--x'"},
    {"missingFile", {"--export"}, Action::Refuse, "", "customer-tree: missing value after '--export'"},
    {"emptyFile", {"--import="}, Action::Refuse, "", "customer-tree: --import needs a file name ('-' for the standard stream)"},
    {"twoActions", {"--export", "a", "--install-change-log"}, Action::Refuse, "",
     "customer-tree: --install-change-log and --export cannot be given together"},
    {"sameActionTwice", {"--export", "a", "--export", "b"}, Action::Refuse, "", "customer-tree: --export given more than once"},
    {"strayArgument", {"customers.csv"}, Action::Refuse, "", "customer-tree: unexpected argument 'customers.csv'"},
    // Qt's own options are the Qt application's: set aside, values and all.
    {"qtStyle", {"-style", "Fusion"}, Action::OpenWindow, "", ""},
    {"qtStyleAttached", {"-style=Fusion", "--export", "a.csv"}, Action::Export, "a.csv", ""},
    {"qtOptionsWithTwoDashes", {"--platform", "offscreen", "--reverse"}, Action::OpenWindow, "", ""},
    {"qtOptionsBeforeVersion", {"-stylesheet", "dark.qss", "-reverse", "-display", ":1", "-qwindowtitle", "Customers",
                                "-v"}, Action::ShowVersion, "", ""},
    {"qtValueThatLooksLikeAnOption", {"-qwindowtitle", "--export", "--import", "a.csv"}, Action::Import, "a.csv", ""},
    {"qtOptionAfterTheEndOfOptions", {"--", "-style"}, Action::Refuse, "", "customer-tree: unexpected argument '-style'"},
    {"qtOptionsNeedTheirWholeName", {"-styl", "Fusion"}, Action::Refuse, "", "customer-tree: unknown option '-s'"},
    {"importWithAnEncoding", {"--import", "a.csv", "--encoding", "windows-1252"}, Action::Import, "a.csv", "", "windows-1252"},
    {"exportWithAnEncodingByAnotherName", {"--encoding=CP1252", "--export", "a.csv"}, Action::Export, "a.csv", "", "CP1252"},
    {"exportWithAByteOrderMark", {"--export", "a.csv", "--bom"}, Action::Export, "a.csv", "", "", true},
    {"exportInUtf16WithAByteOrderMark", {"--export", "a.csv", "--bom", "--encoding", "utf-16le"}, Action::Export, "a.csv",
     "", "utf-16le", true},
    {"unknownEncoding", {"--import", "a.csv", "--encoding", "latin-99"}, Action::Refuse, "",
     "customer-tree: unknown encoding 'latin-99' for --encoding (known are, for example, utf-8, windows-1252, "
     "iso-8859-15, shift_jis and utf-16)"},
    {"emptyEncoding", {"--export", "a.csv", "--encoding="}, Action::Refuse, "",
     "customer-tree: --encoding needs the name of an encoding (utf-8, windows-1252, ...)"},
    {"encodingWithOptionsOfTheConverter", {"--import", "a.csv", "--encoding", "utf-8,swaplfnl"}, Action::Refuse, "",
     "customer-tree: unknown encoding 'utf-8,swaplfnl' for --encoding (known are, for example, utf-8, windows-1252, "
     "iso-8859-15, shift_jis and utf-16)"},
    {"encodingWithoutAFile", {"--encoding", "utf-8"}, Action::Refuse, "", "customer-tree: --encoding goes with --import or --export"},
    {"encodingTwice", {"--import", "a.csv", "--encoding", "utf-8", "--encoding", "utf-16"}, Action::Refuse, "",
     "customer-tree: --encoding given more than once"},
    {"byteOrderMarkOnImport", {"--import", "a.csv", "--bom"}, Action::Refuse, "", "customer-tree: --bom goes with --export"},
    {"byteOrderMarkTheEncodingLacks", {"--export", "a.csv", "--bom", "--encoding", "windows-1252"}, Action::Refuse, "",
     "customer-tree: --bom: windows-1252 has no byte order mark"},
};

// The names become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CommandLineTest, ::testing::ValuesIn(kLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLineHelpTest, shouldListEveryOptionAndTheEnvironmentVariablesRead)
{
    const QString help = CommandLine::HelpText();

    for (const char* text : {"-h, --help", "-v, --version", "--install-change-log", "--export FILE.csv",
                             "--import FILE.csv", "--encoding NAME", "--bom", "CUSTOMER_TREE_ALIASES",
                             "CUSTOMER_TREE_EXIT_WHEN_READY", "CUSTOMER_TREE_TREE_LOG", "PGPASSWORD", "PGPASSFILE",
                             "PGSERVICEFILE", "-style NAME", "-platform NAME", "-reverse", "-qwindowtitle TITLE"})
        EXPECT_TRUE(help.contains(QString::fromUtf8(text))) << text;
    EXPECT_EQ(CommandLine::VersionText(), "customer-tree " CUSTOMER_TREE_VERSION "\n");
}

// The window needs a display unless Qt's own options name one: their values
// are read as Qt reads them, another option's value never taken for one.
TEST(QtOptionsTest, shouldFindThePlatformAndDisplayTheOptionsName)
{
    const QStringList arguments{"customer-tree", "-qwindowtitle", "-platform", "--platform", "vnc", "-display", ":2",
                                "-style=Fusion", "--", "-platform", "xcb"};

    EXPECT_EQ(QtOptions::Value(arguments, "platform"), "vnc");
    EXPECT_EQ(QtOptions::Value(arguments, "display"), ":2");
    EXPECT_EQ(QtOptions::Value(arguments, "style"), "Fusion");
    EXPECT_EQ(QtOptions::Value({"customer-tree", "-platform=vnc"}, "platform"), "") << "Qt takes no '=' there";
    EXPECT_EQ(QtOptions::Value(arguments, "unknown"), "");
}

} // namespace
