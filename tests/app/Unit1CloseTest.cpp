#include "app/Unit1.h"
#include "platform/gui/MessageDialog.h"
#include "platform/tree/CaptionOrder.h"
#include "support/DatabaseFixture.h"
#include "support/FormTestBase.h"
#include "support/TreeString.h"

#include <QApplication>
#include <QCloseEvent>
#include <QSessionManager>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

// Closing the window, by whatever way, never drops what was typed into the
// record unasked.

namespace {

// Lyon sorts before Paris, so the tree's first leaf, selected on opening, is Beta and not Alpha.
const QList<CustomerRow> kRows = {
    {1, "Alpha", "Paris", "France"},
    {2, "Beta", "Lyon", "France"},
};

// A way the window is asked to close, and whether it then closes (a session
// that ends leaves closing to the quit that follows).
struct CloseWay {
    const char* name;
    std::function<void(TForm1&)> close;
    bool closesWindow;
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a parameter instead
// of its raw bytes.
void PrintTo(const CloseWay& way, std::ostream* os)
{
    *os << way.name;
}

class Unit1CloseTest : public ::testing::TestWithParam<CloseWay>, protected FormTestBase {
protected:
    void Open()
    {
        MessageDialog::Reset();
        OpenForm(kRows);
        form->show();
        // Typing needs a window that is really up, and so does the close request sent to its
        // native handle.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

public:
    using FormTestBase::form;
    // Public because the cases' lambdas work through a Unit1CloseTest reference, which gives a
    // derived test no access to protected members.
    void Click(TNavigateBtn button) { QTest::mouseClick(form->DBNavigator1->Button(button), Qt::LeftButton); }
    void Type(TDBEdit* edit, const QString& text)
    {
        edit->setFocus(Qt::OtherFocusReason);
        edit->selectAll();
        // Clears the field by a key of its own: for an empty text, as in the refused save,
        // keyClicks sends nothing and the old value would stay.
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }
};

TEST_P(Unit1CloseTest, shouldAskToSaveUnsavedChangesAndDoAsAnswered)
{
    struct Case {
        const char* name;
        std::function<void(Unit1CloseTest&)> work;  // on Beta, France/Lyon
        QMessageBox::StandardButton answer;          // NoButton: no question
        bool closes;
        TDataSetState state;
        QList<CustomerRow> stored;
        QStringList errors;
    };
    auto editBeta = [](Unit1CloseTest& t) {
        t.Click(nbEdit);
        t.Type(t.form->DBEdit2, "Beta Bis");
        t.Type(t.form->DBEdit3, "Nice");
    };
    const QList<CustomerRow> edited = {kRows[0], {2, "Beta Bis", "Nice", "France"}};
    // The state tells how far the close got: a save or discard ends in dsBrowse, a cancel or
    // refused save stays in dsEdit. An edit begun without typing raises no question and also stays
    // in dsEdit, although the window closes.
    const Case cases[] = {
        {"edit saved", editBeta, QMessageBox::Save, true, TDataSetState::dsBrowse, edited, {}},
        {"insert saved",
         [](Unit1CloseTest& t) {
             t.Click(nbInsert);
             t.Type(t.form->DBEdit1, "7");
             t.Type(t.form->DBEdit2, "Gamma");
             t.Type(t.form->DBEdit3, "Bern");
             t.Type(t.form->DBEdit4, "Switzerland");
         },
         QMessageBox::Save, true, TDataSetState::dsBrowse,
         {kRows[0], kRows[1], {7, "Gamma", "Bern", "Switzerland"}}, {}},
        {"refused save",
         [](Unit1CloseTest& t) {
             t.Click(nbEdit);
             t.Type(t.form->DBEdit2, "");
         },
         QMessageBox::Save, false, TDataSetState::dsEdit, kRows, {"Table1: Field 'Company' must have a value."}},
        {"edit discarded", editBeta, QMessageBox::Discard, true, TDataSetState::dsBrowse, kRows, {}},
        {"close cancelled", editBeta, QMessageBox::Cancel, false, TDataSetState::dsEdit, kRows, {}},
        {"nothing changed", [](Unit1CloseTest& t) { t.Click(nbEdit); }, QMessageBox::NoButton, true,
         TDataSetState::dsEdit, kRows, {}},
        {"nothing edited", [](Unit1CloseTest&) {}, QMessageBox::NoButton, true, TDataSetState::dsBrowse, kRows, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open();
        c.work(*this);
        const QString typed = form->DBEdit2->text();
        if (c.answer != QMessageBox::NoButton)
            MessageDialog::QueueAnswer(c.answer);
        // Error boxes follow the question, so their answers are queued after it: the refused save
        // needs Save, then Ok.
        for (int i = 0; i < c.errors.size(); ++i)
            MessageDialog::QueueAnswer(QMessageBox::Ok);

        GetParam().close(*form);

        QStringList shown;
        for (const MessageBoxRecord& box : MessageDialog::Shown())
            shown << box.text;
        QStringList expected;
        if (c.answer != QMessageBox::NoButton)
            expected << "Save changes to the record?";
        expected << c.errors;
        EXPECT_EQ(shown, expected);
        EXPECT_EQ(MessageDialog::UnexpectedCount(), 0);
        if (c.answer != QMessageBox::NoButton) {
            const MessageBoxRecord& box = MessageDialog::Shown().first();
            EXPECT_EQ(box.icon, QMessageBox::Question);
            EXPECT_EQ(box.buttons, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
            EXPECT_EQ(box.defaultButton, QMessageBox::Save);
            EXPECT_EQ(box.escapeButton, QMessageBox::Cancel);
        }
        // Both must agree for the window to go: "edit saved" hides it on Quit, but at SessionEnd
        // it stays visible although the record is saved.
        EXPECT_EQ(form->isVisible(), !(c.closes && GetParam().closesWindow));
        EXPECT_EQ(form->Table1->State(), c.state);
        if (c.state != TDataSetState::dsBrowse) {
            EXPECT_EQ(form->DBEdit2->text(), typed) << "still editing what was typed";
        }
        EXPECT_EQ(db->Rows(), c.stored);
    }
}

void CloseLikeTheWindowManager(TForm1& form)
{
    // The window system's close request (its close button, Alt+F4).
    QCloseEvent event;
    // Goes to the native window rather than the widget, the route a real close request takes. It
    // is delivered before sendEvent returns, so an event on the stack will do.
    QCoreApplication::sendEvent(form.windowHandle(), &event);
}

void QuitTheApplication(TForm1&)
{
    // quit() takes effect in the running loop; the loop then ends anyway.
    QTimer quit;
    QTimer stop;
    quit.setSingleShot(true);
    stop.setSingleShot(true);
    QObject::connect(&quit, &QTimer::timeout, [] { QCoreApplication::quit(); });
    QObject::connect(&stop, &QTimer::timeout, [] { QCoreApplication::exit(0); });
    // The window can turn the quit down, as after Cancel, and the loop would then run on; exit()
    // asks no window and ends it. Both timers are local, so neither can fire into the next case.
    quit.start(0);
    stop.start(0);
    QCoreApplication::exec();
}

void EndTheSession(TForm1&)
{
    auto* manager = qApp->findChild<QSessionManager*>();
    ASSERT_NE(manager, nullptr);
    // Runs the connected handlers before returning. Nothing quits afterwards, which is why this
    // way is listed as not closing the window.
    emit qApp->commitDataRequest(*manager);
}

// The names become part of the test names, so they must be unique and hold no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Ways, Unit1CloseTest, ::testing::Values(
    CloseWay{"WindowManager", CloseLikeTheWindowManager, true},
    CloseWay{"CloseMethod", [](TForm1& form) { form.close(); }, true},
    CloseWay{"CloseAllWindows", [](TForm1&) { QApplication::closeAllWindows(); }, true},
    CloseWay{"Quit", QuitTheApplication, true},
    CloseWay{"SessionEnd", EndTheSession, false}
), [](const ::testing::TestParamInfo<CloseWay>& info) { return std::string(info.param.name); });

} // namespace
