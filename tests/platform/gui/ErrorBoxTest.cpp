#include "MessageBoxTestBase.h"

#include "platform/application/EventErrorReport.h"
#include "platform/data/EDatabaseError.h"
#include "platform/gui/TApplication.h"

#include <QCoreApplication>
#include <QEvent>
#include <stdexcept>

namespace {

// A receiver whose event handler raises, as a tree or navigator handler
// might: each User event runs the next of its raisers.
class RaisingObject : public QObject {
public:
    QList<std::function<void()>> raisers;

    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User && !raisers.isEmpty())
            raisers.takeFirst()();
        return QObject::event(e);
    }
};

void Report(const std::function<void()>& raise)
{
    try {
        raise();
    } catch (...) {
        Application->HandleException(nullptr);
    }
}

} // namespace

TEST(ErrorBoxText, AppendsFullStopOnlyAfterCharactersAboveIt)
{
    const struct {
        QString message;
        QString shown;
    } cases[] = {
        { "Invalid index", "Invalid index." },
        { "Done.", "Done." },
        { "ends with !", "ends with !" },
        { "", "" },
        { "x9", "x9." },
        { "path/", "path/." },   // '/' follows '.' in character order
        { "(draft)", "(draft)" }, // ')' precedes it
        { "Zürich é", "Zürich é." },
    };
    for (const auto& c : cases)
        EXPECT_EQ(TApplication::ErrorBoxText(c.message), c.shown) << c.message.toStdString();
}

TEST(Title, IsFileNameUpToFirstFullStopWithTheRestLowerCase)
{
    const struct {
        QString path;
        QString title;
    } cases[] = {
        { "/usr/bin/customer-tree", "customer-tree" },
        { "/opt/CustTree/Project1.exe", "Project1" },
        { "/x/MyApp.v2.exe", "Myapp" },
        { "/x/CUSTOMER", "Customer" },
        { "/x.d/a", "a" },
        { "/x/.hidden", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(TApplication::TitleFromFileName(c.path), c.title) << c.path.toStdString();
    EXPECT_EQ(Application->Title(), "test_gui");
}

using StandardErrorBox = MessageBoxTest;

TEST_F(StandardErrorBox, ShowsMessageWithErrorIconAndTitleAsCaption)
{
    Report([] { throw EDatabaseError("Table1: Field 'city' not found"); });

    ASSERT_EQ(Shown().size(), 1);
    const MessageBoxRecord& box = Shown().front();
    EXPECT_EQ(box.title, Application->Title());
    EXPECT_EQ(box.text, "Table1: Field 'city' not found.");
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.buttons, QMessageBox::Ok);
}

TEST_F(StandardErrorBox, ReportsEveryKindOfErrorButAbortSilently)
{
    Report([] { throw EAbort(); });
    EXPECT_TRUE(Shown().isEmpty());

    Report([] { throw Exception("Invalid index"); });
    Report([] { throw std::runtime_error("disk full"); });
    Report([] { throw 42; });
    ASSERT_EQ(Shown().size(), 3);
    EXPECT_EQ(Shown()[0].text, "Invalid index.");
    EXPECT_EQ(Shown()[1].text, "disk full.");
    EXPECT_EQ(Shown()[2].text, "Unknown error of type int.");
}

TEST_F(StandardErrorBox, OnExceptionReplacesTheBox)
{
    QStringList seen;
    QObject sender;
    Application->OnException = [&](QObject* from, const Exception& e) {
        EXPECT_EQ(from, &sender);
        seen << e.Message();
    };
    try {
        throw Exception("handled elsewhere");
    } catch (...) {
        Application->HandleException(&sender);
    }
    Application->OnException = nullptr;

    EXPECT_EQ(seen, QStringList { "handled elsewhere" });
    EXPECT_TRUE(Shown().isEmpty());
}

TEST_F(StandardErrorBox, SafetyNetCatchesErrorsEscapingEventHandlersAndGoesOn)
{
    RaisingObject receiver;
    receiver.raisers = {
        [] { throw Exception("Invalid index"); },
        [] { throw EAbort(); },
        [] { throw std::runtime_error("from the standard library"); },
        [] {},
    };

    QEvent sent(QEvent::User);
    EXPECT_NO_THROW(QCoreApplication::sendEvent(&receiver, &sent));
    for (int i = 0; i < 3; ++i)
        QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
    EXPECT_NO_THROW(QCoreApplication::sendPostedEvents(&receiver));

    EXPECT_TRUE(receiver.raisers.isEmpty()) << "an error stopped the events that followed it";
    ASSERT_EQ(Shown().size(), 2);
    EXPECT_EQ(Shown()[0].text, "Invalid index.");
    EXPECT_EQ(Shown()[1].text, "from the standard library.");
}

TEST_F(StandardErrorBox, ReportsWithoutAnApplicationObject)
{
    TApplication* saved = Application;
    Application = nullptr;
    try {
        throw Exception("no application");
    } catch (...) {
        TApplication::HandleCurrentException(nullptr);
    }
    Application = saved;

    ASSERT_EQ(Shown().size(), 1);
    EXPECT_EQ(Shown()[0].text, "no application.");
    EXPECT_EQ(Shown()[0].title, "test_gui");
}

// The layers below the GUI report an error that escaped a handler through
// EventErrorReport: with the Qt application running, the standard box shows
// it with the sender handed on (OnException sees it as TApplication's own).
TEST_F(StandardErrorBox, ShowsTheErrorsTheLayersBelowTheGuiReport)
{
    QObject sender;
    QObject* seen = nullptr;
    Application->OnException = [&](QObject* s, const Exception& e) {
        seen = s;
        Application->ShowException(e);
    };
    try {
        throw EDatabaseError("the follow handler failed");
    } catch (...) {
        EventErrorReport::Current(&sender);
    }
    Application->OnException = nullptr;

    EXPECT_EQ(seen, &sender);
    ASSERT_EQ(Shown().size(), 1);
    EXPECT_EQ(Shown()[0].text, "the follow handler failed.");
}

TEST_F(StandardErrorBox, AFailingHookNeverEscapes)
{
    Application->OnException = [](QObject*, const Exception&) { throw std::runtime_error("hook failed"); };
    try {
        throw Exception("first");
    } catch (...) {
        EXPECT_NO_THROW(TApplication::HandleCurrentException(nullptr));
    }
    Application->OnException = nullptr;
}
