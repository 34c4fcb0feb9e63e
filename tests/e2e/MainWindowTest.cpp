#include "ProgramSandbox.h"
#include "VirtualDisplay.h"

#include <QApplication>
#include <QColor>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPalette>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QRegularExpression>
#include <QSet>
#include <QStyle>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>

// The real program on the demo database under a real X server: the window
// it opens, read back from the server and from a screenshot of the screen.

namespace {

constexpr int kWaitMs = 30000;
const QRect kFormBounds(231, 135, 528, 355);
// Controls, relative to the window (no frame without a window manager).
const QRect kTreeView(3, 3, 167, 255);
const QRect kCustNoText(240, 23, 54, 18);   // inside DBEdit1's frame
const QRect kNavigator(237, 130, 130, 20);  // five buttons of equal width
const QRect kCompanyEdit(237, 42, 173, 24);  // DBEdit2

using Pixel = std::function<bool(QRgb)>;

int CountPixels(const QImage& image, const QRect& area, const Pixel& wanted)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += wanted(image.pixel(x, y)) ? 1 : 0;
    return count;
}

QRect BoundsOf(const QImage& image, const QRect& area, const Pixel& wanted)
{
    QRect bounds;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (wanted(image.pixel(x, y)))
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

bool Saturated(QRgb pixel)
{
    const QColor colour(pixel);
    return colour.hsvSaturation() > 100 && colour.value() > 60;
}

bool Dark(QRgb pixel)
{
    return QColor(pixel).lightness() < 100;
}

// Insert, Delete, Edit, Post, Cancel: the inside of button index, without its frame.
enum NavigatorButtonIndex { kInsert, kDelete, kEdit, kPost, kCancel };
QRect NavigatorButton(int index)
{
    const int width = kNavigator.width() / 5;
    return QRect(kNavigator.left() + index * width + 3, kNavigator.top() + 3, width - 6, kNavigator.height() - 6);
}

// Runs the real program until the test ends, then terminates it. What it
// prints goes to a file: a pipe nobody reads while the test waits could fill
// and stop the program.
class RunningProgram {
public:
    RunningProgram(const QProcessEnvironment& environment, const QString& outputFile)
        : m_outputFile(outputFile)
    {
        m_process.setProcessEnvironment(environment);
        m_process.setStandardOutputFile(outputFile);
        m_process.setStandardErrorFile(outputFile, QIODevice::Append);
        m_process.start(QStringLiteral(CUSTOMER_TREE_EXE), QStringList{});
        m_process.waitForStarted();
    }
    ~RunningProgram() { Terminate(); }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    bool IsRunning() const { return m_process.state() == QProcess::Running; }
    // Ends it as a session's end would (SIGTERM); true when it was still running.
    bool Terminate()
    {
        if (m_process.state() == QProcess::NotRunning)
            return false;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
        return true;
    }
    // What the system says the process is doing (for failure reports): its
    // scheduler state, the kernel function it waits in, and its threads'
    // stacks where gdb is installed.
    std::string Condition() const
    {
        const qint64 pid = m_process.processId();
        if (pid <= 0)
            return "not running\n";
        std::string condition;
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : status.readAll().split('\n')) {
                if (line.startsWith("State:") || line.startsWith("Threads:"))
                    condition += line.toStdString() + "\n";
            }
        }
        QFile wchan(QStringLiteral("/proc/%1/wchan").arg(pid));
        if (wchan.open(QIODevice::ReadOnly))
            condition += "waits in: " + wchan.readAll().toStdString() + "\n";
        const QString gdb = QStandardPaths::findExecutable(QStringLiteral("gdb"));
        if (!gdb.isEmpty()) {
            QProcess debugger;
            debugger.setProcessChannelMode(QProcess::MergedChannels);
            debugger.start(gdb, {QStringLiteral("-p"), QString::number(pid), QStringLiteral("-batch"),
                                 QStringLiteral("-ex"), QStringLiteral("thread apply all bt 20")});
            if (debugger.waitForFinished(30000))
                condition += debugger.readAll().toStdString();
            else
                debugger.kill();
        }
        return condition;
    }

    std::string Output() const
    {
        QFile file(m_outputFile);
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }

private:
    QProcess m_process;
    QString m_outputFile;
};

QString ArtefactPath(const QString& name)
{
    QDir folder(QCoreApplication::applicationDirPath());
    folder.mkpath(QStringLiteral("e2e-artifacts"));
    return folder.filePath(QStringLiteral("e2e-artifacts/") + name);
}

// Every customer of the database file, each as the texts of its columns,
// ordered by CustNo, read through a connection of the test's own; and which
// column is Company.
struct Customers {
    QList<QStringList> rows;
    int companyColumn = -1;
};

Customers ReadCustomers(const QString& path)
{
    const QString name = QStringLiteral("e2e-check");
    Customers customers;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        if (db.open()) {
            QSqlQuery query(QStringLiteral("SELECT * FROM CUSTOMER ORDER BY CustNo"), db);
            customers.companyColumn = query.record().indexOf(QStringLiteral("Company"));
            while (query.next()) {
                QStringList row;
                for (int column = 0; column < query.record().count(); ++column)
                    row << query.value(column).toString();
                customers.rows << row;
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    return customers;
}

// The real program on the demo database, on a display of the test's own.
class MainWindowOnARealDisplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString missing;
        if (!VirtualDisplay::Available(&missing))
            GTEST_SKIP() << missing.toStdString() << " is not installed (scripts/install-deps installs it)";
    }

    // Given the demo database where the alias DBDEMOS finds it by default,
    // when the program starts: its window, once the X server shows it.
    void StartOnDemoDatabase()
    {
        ASSERT_TRUE(sandbox.IsValid());
        const ProgramSandbox::Result written = sandbox.Run(QStringLiteral(DEMO_DB_EXE));
        ASSERT_EQ(written.exitCode, 0) << written.output.toStdString();
        ASSERT_TRUE(QFileInfo::exists(sandbox.DefaultDatabasePath())) << written.output.toStdString();
        // A start that never reaches the X server is retried once, on a new
        // server, and reported with the first attempt's state: seen rarely on
        // a loaded machine, before any code of the program's own had run (the
        // server showed not even Qt's own helper windows).
        std::string attempts;
        std::optional<VirtualDisplay::Window> found;
        for (int attempt = 1; attempt <= 2 && !found; ++attempt) {
            display = std::make_unique<VirtualDisplay>();
            ASSERT_TRUE(display->IsRunning()) << display->Error().toStdString();
            sandbox.Set(QStringLiteral("DISPLAY"), display->Display());
            program = std::make_unique<RunningProgram>(
                sandbox.Environment(), QDir(sandbox.Folder()).filePath(QStringLiteral("output-%1.txt").arg(attempt)));
            for (const QDeadlineTimer deadline(kWaitMs); !deadline.hasExpired(); QThread::msleep(100)) {
                ASSERT_TRUE(program->IsRunning()) << "the program ended: " << program->Output();
                found = display->FindWindow(QStringLiteral("Form1"));
                if (found && found->viewable)
                    break;
            }
            if (found && found->viewable)
                break;
            found.reset();
            const QString windows = display->WindowTree();
            attempts += "attempt " + std::to_string(attempt) + ": no window Form1 appeared; the display holds:\n"
                + windows.toStdString() + "the program is:\n" + program->Condition() + "and said:\n"
                + program->Output() + "\n";
            std::cout << attempts << std::flush;
            const QRegularExpressionMatch rootChildren = QRegularExpression(QStringLiteral("(\\d+) child")).match(windows);
            if (rootChildren.hasMatch() && rootChildren.captured(1) != QStringLiteral("0"))
                break;  // the program reached the server, yet shows no window: no second chance
            program.reset();
            display.reset();
        }
        if (!found)
            FAIL() << attempts;
        window = *found;
    }

    // The window as the screen shows it once painted with a company selected
    // (a highlighted row in the tree, a CustNo in DBEdit1), saved under name.
    QImage PaintedWindow(const QString& name)
    {
        const QString artefact = ArtefactPath(name + QStringLiteral("-screen.png"));
        QImage form;
        for (const QDeadlineTimer deadline(kWaitMs); !deadline.hasExpired(); QThread::msleep(200)) {
            const QImage screen = display->Screenshot(artefact);
            if (screen.isNull())
                continue;
            form = screen.copy(window.geometry);
            if (CountPixels(form, kTreeView, Highlight) > 200 && CountPixels(form, kCustNoText, Dark) > 10)
                break;
        }
        const QString windowArtefact = ArtefactPath(name + QStringLiteral(".png"));
        form.save(windowArtefact, "PNG");
        std::cout << "screenshots: " << artefact.toStdString() << ", " << windowArtefact.toStdString() << std::endl;
        return form;
    }

    static bool Highlight(QRgb pixel)
    {
        const QPalette palette = QApplication::style()->standardPalette();
        return (pixel | 0xff000000u) == palette.color(QPalette::Active, QPalette::Highlight).rgb()
            || (pixel | 0xff000000u) == palette.color(QPalette::Inactive, QPalette::Highlight).rgb();
    }

    // A point of the window, on the screen.
    QPoint OnScreen(const QPoint& point) const { return window.geometry.topLeft() + point; }

    // Waits until check holds; false when it never did.
    static bool Eventually(const std::function<bool()>& check)
    {
        for (const QDeadlineTimer deadline(kWaitMs); !deadline.hasExpired(); QThread::msleep(100)) {
            if (check())
                return true;
        }
        return check();
    }

    ProgramSandbox sandbox;
    std::unique_ptr<VirtualDisplay> display;
    std::unique_ptr<RunningProgram> program;  // ends before its display does
    VirtualDisplay::Window window;
};

} // namespace

TEST_F(MainWindowOnARealDisplay, shouldOpenAt231x135WithTheFirstCompanySelectedAndShowNoBox)
{
    ASSERT_NO_FATAL_FAILURE(StartOnDemoDatabase());

    // Then its one top-level window shows at the stored place and size
    EXPECT_EQ(window.geometry, kFormBounds);
    EXPECT_TRUE(display->IsTopLevel(window.id));

    // and, once painted, the tree highlights a company (the third row:
    // country, city, company) and the editor shows its record
    const QImage form = PaintedWindow(QStringLiteral("Form1"));
    ASSERT_EQ(form.size(), kFormBounds.size());

    QSet<QRgb> colours;
    for (int y = 0; y < form.height(); y += 3)
        for (int x = 0; x < form.width(); x += 3)
            colours << form.pixel(x, y);
    EXPECT_GT(colours.size(), 8) << "the window is (nearly) one colour";

    const QRect band = BoundsOf(form, kTreeView, Highlight);
    ASSERT_TRUE(band.isValid()) << "no selection highlight in the tree";
    EXPECT_GE(band.width(), kTreeView.width() / 2) << "the highlight is no row";
    EXPECT_GE(band.top() - kTreeView.top(), band.height() * 3 / 2) << "the selected row is not the third";
    EXPECT_GT(CountPixels(form, kCustNoText, Dark), 10) << "DBEdit1 shows no CustNo";

    // Insert, Delete and Edit are enabled (coloured icons), Post and Cancel not.
    for (int button = 0; button < 5; ++button) {
        const bool enabled = CountPixels(form, NavigatorButton(button), Saturated) > 5;
        EXPECT_EQ(enabled, button < 3) << "navigator button " << button;
    }

    // Finally it is still running (nothing crashed while it was looked at) and
    // never showed a message box.
    EXPECT_TRUE(program->Terminate()) << program->Output();
    EXPECT_TRUE(sandbox.Boxes().isEmpty()) << sandbox.Boxes().front().text.toStdString();
}

// A user's session with the real mouse and keyboard: edit the selected
// company's name, post it, then press Delete: the question is answered as
// Escape would answer it (the box log gives every box its escape button).
TEST_F(MainWindowOnARealDisplay, shouldSaveANameTypedIntoTheWindowAndDeleteNothingUnconfirmed)
{
    ASSERT_NO_FATAL_FAILURE(StartOnDemoDatabase());
    const QString database = sandbox.DefaultDatabasePath();
    ASSERT_EQ(PaintedWindow(QStringLiteral("Form1-before-edit")).size(), kFormBounds.size());
    const Customers before = ReadCustomers(database);
    ASSERT_FALSE(before.rows.isEmpty());
    ASSERT_GE(before.companyColumn, 0);

    // When the user clicks Edit, selects all of Company, types a new name and clicks Post
    ASSERT_TRUE(display->Click(OnScreen(NavigatorButton(kEdit).center())));
    ASSERT_TRUE(display->Click(OnScreen(kCompanyEdit.center())));
    ASSERT_TRUE(display->Key(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(display->Type(QStringLiteral("Zeta Works")));
    ASSERT_TRUE(display->Click(OnScreen(NavigatorButton(kPost).center())));

    // Then one customer, and only its Company, has changed in the database
    QList<QStringList> after;
    const bool changed = Eventually([&] {
        after = ReadCustomers(database).rows;
        return after != before.rows;
    });
    PaintedWindow(QStringLiteral("Form1-after-post"));
    ASSERT_TRUE(changed) << "nothing was written; the program said: " << program->Output();
    ASSERT_EQ(after.size(), before.rows.size());
    QList<int> changedRows;
    for (qsizetype row = 0; row < after.size(); ++row) {
        if (after[row] != before.rows[row])
            changedRows << int(row);
    }
    ASSERT_EQ(changedRows.size(), 1);
    QStringList expected = before.rows[changedRows.front()];
    expected[before.companyColumn] = QStringLiteral("Zeta Works");
    EXPECT_EQ(after[changedRows.front()], expected);

    // When the user clicks Delete, the program asks first; Escape keeps the record
    ASSERT_TRUE(display->Click(OnScreen(NavigatorButton(kDelete).center())));
    ASSERT_TRUE(Eventually([&] { return !sandbox.Boxes().isEmpty(); })) << "no box asked; " << program->Output();
    const QList<MessageBoxRecord> boxes = sandbox.Boxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes.front().title, QStringLiteral("Confirm"));
    EXPECT_EQ(boxes.front().text, QStringLiteral("Delete record?"));
    EXPECT_EQ(boxes.front().answer, QMessageBox::Cancel);
    EXPECT_EQ(ReadCustomers(database).rows, after);

    EXPECT_TRUE(program->Terminate()) << program->Output();
}
