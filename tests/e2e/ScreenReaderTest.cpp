#include "ProgramOnDisplay.h"
#include "ScreenReader.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <iostream>

// A real screen reader (Orca) hears the real program, driven with keys as a
// user who cannot see the screen would, step by step; Qt's own tree view
// over the same three levels is heard first, for the steps that apply to
// it. What Orca said at each step is printed as a table.

namespace {

struct Step {
    const char* what;
    // xdotool key names; "type:" and a text types it, "focus:" and a window's
    // title gives that window the focus.
    QStringList keys;
    const char* heard;  // words Orca must say (nullptr: whatever it says)
};

class ScreenReaderTest : public ProgramOnADisplay {
protected:
    void SetUp() override
    {
        ProgramOnADisplay::SetUp();
        if (IsSkipped())
            return;
        if (const QString missing = ScreenReader::Missing(); !missing.isEmpty())
            GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/install-deps installs it)";
        reader = std::make_unique<ScreenReader>(sandbox.Folder());
        if (!reader->Start())
            GTEST_SKIP() << "no session for a screen reader: " << reader->Error().toStdString();
        const QProcessEnvironment heard = reader->Environment(sandbox.Environment());
        for (const QString& name : heard.keys())
            sandbox.Set(name, heard.value(name));
    }

    void TearDown() override
    {
        program.reset();
        reader.reset();
        if (!table.isEmpty())
            std::cout << "What the screen reader said:\n" << table.join(QLatin1Char('\n')).toStdString() << std::endl;
    }

    // Presses each step's keys and waits until Orca says its words; a step
    // with no words to wait for is heard up to the next step's words.
    void Run(const QString& view, const std::vector<Step>& steps)
    {
        std::vector<qsizetype> marks;
        for (const Step& step : steps) {
            marks.push_back(reader->Mark());
            for (const QString& key : step.keys) {
                if (key.startsWith(QStringLiteral("focus:")))
                    ASSERT_TRUE(FocusWindow(key.mid(6)));
                else if (key.startsWith(QStringLiteral("type:")))
                    ASSERT_TRUE(display->Type(key.mid(5)));
                else {
                    // One key at a time, as Orca takes them: a flood of
                    // events would have Orca drop some unread.
                    const qsizetype keysBefore = reader->KeysTaken();
                    ASSERT_TRUE(display->Key(key));
                    ASSERT_TRUE(reader->WaitCaughtUp(keysBefore))
                        << view.toStdString() << ", " << step.what << ": Orca did not take " << key.toStdString();
                }
            }
            if (step.heard && !reader->WaitFor(QString::fromUtf8(step.heard), marks.back())) {
                // Orca's own log says where the focus went; the program's
                // output, what it reported.
                const QDir folder(sandbox.Folder());
                QFile::remove(ArtefactPath(QStringLiteral("screen-reader-orca-debug.txt")));
                QFile::copy(folder.filePath(QStringLiteral("orca-debug.txt")),
                            ArtefactPath(QStringLiteral("screen-reader-orca-debug.txt")));
                ADD_FAILURE() << view.toStdString() << ", " << step.what << ": Orca said "
                              << reader->SpokenSince(marks.back()).join(QStringLiteral(" | ")).toStdString()
                              << "\nthe program said:\n" << program->Output()
                              << "\nOrca's log: " << ArtefactPath(QStringLiteral("screen-reader-orca-debug.txt")).toStdString();
            }
        }
        marks.push_back(reader->Mark());
        for (size_t i = 0; i < steps.size(); ++i) {
            QStringList said = reader->Spoken().mid(marks[i], marks[i + 1] - marks[i]);
            said.removeIf([](const QString& words) { return words.endsWith(QLatin1Char(' ')); });
            table << QStringLiteral("| %1 | %2 | %3 |")
                         .arg(view, QString::fromUtf8(steps[i].what),
                              said.isEmpty() ? QStringLiteral("(nothing)") : said.join(QStringLiteral(" / ")));
        }
    }

    bool FocusWindow(const QString& title)
    {
        const std::optional<VirtualDisplay::Window> found = display->FindWindow(title);
        return found && display->Focus(found->id);
    }

    std::unique_ptr<ScreenReader> reader;
    QStringList table;
};

TEST_F(ScreenReaderTest, shouldTellWhereTheUserIsWhatOpenedAndWhatFindFound)
{
    // Given the demo customers, the program's window and Orca
    const ProgramSandbox::Result written = sandbox.Run(QStringLiteral(DEMO_DB_EXE), {sandbox.DefaultDatabasePath()});
    ASSERT_TRUE(written.finished && written.exitCode == 0) << written.output.toStdString();
    StartProgram();
    if (!reader->Listen(display->Display()))
        GTEST_SKIP() << "Orca cannot start here: " << reader->Error().toStdString();

    // Qt's own tree view, on Argentina, collapsed.
    {
        RunningProgram plain(sandbox.Environment(), QDir(sandbox.Folder()).filePath(QStringLiteral("plain.txt")),
                             QStringLiteral(PLAIN_TREE_VIEW_EXE));
        ASSERT_TRUE(Eventually([&] { return display->FindWindow(QStringLiteral("PlainTreeView")).has_value(); }));
        Run(QStringLiteral("Qt's tree view"), {
            // Orca says nothing as this second window of its session takes
            // the focus.
            {"the window gets the focus", {QStringLiteral("focus:PlainTreeView")}, nullptr},
            {"a country: Right (expand)", {QStringLiteral("Right")}, nullptr},
            {"Down to a city", {QStringLiteral("Down")}, "Buenos Aires collapsed"},
            {"Right (expand), Down to a company", {QStringLiteral("Right"), QStringLiteral("Down")},
             "Pampa Leather Goods"},
            {"Up, Left (collapse)", {QStringLiteral("Up"), QStringLiteral("Left")}, nullptr},
            {"Down to the next city", {QStringLiteral("Down")}, "Córdoba collapsed"},
        });
    }

    // The program's window, on the first company (Buenos Aires has two).
    Run(QStringLiteral("the program"), {
        {"the window gets the focus", {QStringLiteral("focus:Form1")}, "Pampa Leather Goods. level 3, 1 of 2"},
        {"Down to a company", {QStringLiteral("Down")}, "Río Plata Instruments. level 3, 2 of 2"},
        {"Left to its city", {QStringLiteral("Left")}, "Buenos Aires expanded. level 2, 1 of 4, 2 companies"},
    });
    // What speaks has no size: the window looks the same once it has
    // spoken, back as it was.
    const QImage unspoken = WindowNow(QStringLiteral("screen-reader-before"));
    Run(QStringLiteral("the program"), {
        {"Left (collapse)", {QStringLiteral("Left")}, "collapsed"},
        {"Right (expand)", {QStringLiteral("Right")}, "expanded"},
    });
    const QImage spoken = WindowNow(QStringLiteral("screen-reader-after"));
    EXPECT_FALSE(unspoken.isNull());
    EXPECT_TRUE(unspoken == spoken) << "see the screenshots screen-reader-before.png and -after.png";
    Run(QStringLiteral("the program"), {
        {"Down x3 to the next city", {QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down")},
         "Córdoba collapsed. level 2, 2 of 4, 2 companies"},
        {"Ctrl+F", {QStringLiteral("ctrl+f")}, "Find text"},
        {"type \"tauch\"", {QStringLiteral("type:tauch")}, "2 matches"},
        {"Enter", {QStringLiteral("Return")}, "Rheinufer Tauchsport, Köln, Germany, 1 of 2"},
        {"F3", {QStringLiteral("F3")}, "Zürichsee Tauchschule, Zürich, Switzerland, 2 of 2"},
        {"Escape", {QStringLiteral("Escape")}, "Zürichsee Tauchschule. level 3, 2 of 2"},
        // Tab reaches CustNo, Company, the navigator (Insert); Edit passes
        // the focus on to City as its button turns off.
        {"Edit (Tab x3, Right x2, Enter)",
         {QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Right"),
          QStringLiteral("Right"), QStringLiteral("Return")},
         "City text"},
    });
    // The count was spoken once typing paused, not at each key: "tauch"'s
    // shorter beginnings find more.
    QStringList counts;
    for (const QString& words : reader->SpokenSince(0)) {
        if (words.contains(QStringLiteral("match")))
            counts << words;
    }
    EXPECT_EQ(counts.filter(QStringLiteral("matches.")).size(), 1) << counts.join(QStringLiteral(" | ")).toStdString();

    // When another user changes the record being edited, the notice under
    // the navigator is spoken as it appears.
    const qsizetype beforeChange = reader->Mark();
    QProcess shell;
    shell.start(QStringLiteral("sqlite3"),
                {QStringLiteral("-cmd"), QStringLiteral(".timeout 10000"), sandbox.DefaultDatabasePath(),
                 QStringLiteral("UPDATE CUSTOMER SET Phone = '+41 44 000 0000' WHERE Company = 'Zürichsee Tauchschule'")});
    ASSERT_TRUE(shell.waitForFinished(60000) && shell.exitCode() == 0) << shell.readAllStandardError().toStdString();
    EXPECT_TRUE(reader->WaitFor(QStringLiteral("Another user changed this record"), beforeChange))
        << reader->SpokenSince(beforeChange).join(QStringLiteral(" | ")).toStdString();
    table << QStringLiteral("| the program | another user changes the record being edited | %1 |")
                 .arg(reader->SpokenSince(beforeChange).join(QStringLiteral(" / ")));

    // Cancel shows their version; edited again, it posts. From City, where
    // a button that turns off passes the focus, Shift+Tab reaches the
    // navigator's first button (Insert), and Right passes over those off.
    Run(QStringLiteral("the program"), {
        {"Cancel (Shift+Tab, Right x3, Enter)",
         {QStringLiteral("shift+Tab"), QStringLiteral("Right"), QStringLiteral("Right"), QStringLiteral("Right"),
          QStringLiteral("Return")},
         nullptr},
        {"Edit, Post (Shift+Tab, Right x2, Enter, twice)",
         {QStringLiteral("shift+Tab"), QStringLiteral("Right"), QStringLiteral("Right"), QStringLiteral("Return"),
          QStringLiteral("shift+Tab"), QStringLiteral("Right"), QStringLiteral("Right"), QStringLiteral("Return")},
         "Record saved"},
    });
}

} // namespace
