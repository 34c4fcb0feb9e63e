#include "MessageBoxTestBase.h"

#include "platform/application/TApplication.h"

#include <QApplication>
#include <QTimer>

namespace {

class PlainForm : public QWidget {
public:
    PlainForm() { setWindowTitle("Form1"); }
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
