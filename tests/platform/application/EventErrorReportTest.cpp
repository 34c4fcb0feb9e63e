#include "platform/application/EventErrorReport.h"

#include "platform/application/Exception.h"

#include <QObject>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

// Below the GUI an error that escaped a handler goes where the application
// hands it; with no handler, its message goes to the error stream (there may
// be no window to show it in), made safe for a terminal, and never out of
// the report.

namespace {

QObject* g_sender = nullptr;
int g_reports = 0;

void Record(QObject* sender)
{
    g_sender = sender;
    ++g_reports;
}

std::string ReportedWithoutHandler(const std::function<void()>& raise)
{
    ::testing::internal::CaptureStderr();
    try {
        raise();
    } catch (...) {
        EventErrorReport::Current(nullptr);
    }
    return ::testing::internal::GetCapturedStderr();
}

} // namespace

TEST(EventErrorReport, shouldHandTheErrorAndItsSenderToTheHandler)
{
    QObject sender;
    EventErrorReport::SetHandler(&Record);
    try {
        throw Exception("lost");
    } catch (...) {
        EventErrorReport::Current(&sender);
    }
    EventErrorReport::SetHandler(nullptr);

    EXPECT_EQ(g_reports, 1);
    EXPECT_EQ(g_sender, &sender);
}

TEST(EventErrorReport, shouldWriteTheMessageToTheErrorStreamWithoutAHandler)
{
    EXPECT_EQ(ReportedWithoutHandler([] { throw Exception("Table1: Cannot open CUSTOMER"); }),
              "customer-tree: Table1: Cannot open CUSTOMER\n");
    EXPECT_EQ(ReportedWithoutHandler([] { throw std::runtime_error("from the standard library"); }),
              "customer-tree: from the standard library\n");
    EXPECT_EQ(ReportedWithoutHandler([] { throw 42; }), "customer-tree: Unknown error of type int\n");
    // A value inside the message cannot retitle the terminal.
    EXPECT_EQ(ReportedWithoutHandler([] { throw Exception(QStringLiteral("Cannot open \x1b]0;owned\x07")); }),
              "customer-tree: Cannot open \\x1b]0;owned\\x07\n");
    EXPECT_EQ(ReportedWithoutHandler([] { throw EAbort(); }), "");
}
