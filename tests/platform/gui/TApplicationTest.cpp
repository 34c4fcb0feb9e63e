#include "MessageBoxTestBase.h"

#include "platform/controls/TForm.h"
#include "platform/gui/TApplication.h"

#include <QApplication>
#include <QTimer>

namespace {

class PlainForm : public QWidget {
public:
    PlainForm() { setWindowTitle("Form1"); }
};

// Refuses to close the first time it is asked.
class ReluctantForm : public TForm {
public:
    ReluctantForm()
    {
        OnCloseQuery = [this](QObject*, bool& canClose) {
            canClose = ++asked > 1;
            if (!canClose)
                QTimer::singleShot(0, [] { QCoreApplication::exit(4); });
        };
    }
    int asked = 0;
};

class FailingForm : public QWidget {
public:
    FailingForm() { throw Exception("Table1: Table 'CUSTOMER' not found"); }
};

} // namespace

using ApplicationObject = MessageBoxTest;

TEST_F(ApplicationObject, FirstFormCreatedIsTheMainFormAndRunShowsItUntilClosed)
{
    TApplication application;
    EXPECT_EQ(Application, &application);
    PlainForm* form1 = nullptr;
    PlainForm* form2 = nullptr;
    application.CreateForm(form1);
    application.CreateForm(form2);
    ASSERT_NE(form1, nullptr);
    EXPECT_EQ(application.MainForm(), form1);

    bool shownWhileRunning = false;
    QTimer::singleShot(0, form1, [&] {
        shownWhileRunning = form1->isVisible();
        form1->close();
    });
    QTimer guard;  // a loop that does not end fails the test instead of hanging it
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(10000);

    EXPECT_EQ(application.Run(), 0);
    EXPECT_TRUE(shownWhileRunning);
}

// The loop may be ended with the main form still open: the form still gets
// its say, and the program runs on for as long as it stays open.
TEST_F(ApplicationObject, ALoopEndedWithTheMainFormOpenRunsOnWhileTheFormRefusesToClose)
{
    TApplication application;
    ReluctantForm* form = nullptr;
    application.CreateForm(form);
    QTimer::singleShot(0, [] { QCoreApplication::exit(3); });
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [&] { form->OnCloseQuery = nullptr; QCoreApplication::exit(99); });
    guard.start(10000);

    EXPECT_EQ(application.Run(), 4);
    EXPECT_EQ(form->asked, 2);
    EXPECT_FALSE(form->isVisible());
}

TEST_F(ApplicationObject, AFormThatFailsToCreateLeavesNoFormAndRaises)
{
    TApplication application;
    FailingForm* form = nullptr;
    EXPECT_THROW(application.CreateForm(form), Exception);
    EXPECT_EQ(form, nullptr);
    EXPECT_EQ(application.MainForm(), nullptr);
}

TEST(ApplicationObjectNesting, TheOuterApplicationComesBack)
{
    TApplication* outer = Application;
    {
        TApplication inner;
        EXPECT_EQ(Application, &inner);
    }
    EXPECT_EQ(Application, outer);
}
