#include "platform/application/EventErrorReport.h"

#include "platform/application/CurrentException.h"
#include "platform/application/ShownText.h"

#include <atomic>
#include <cstdio>

namespace {

std::atomic<EventErrorReport::Handler> g_handler{nullptr};

void ToErrorStream()
{
    try {
        WithCurrentException([](const Exception& e) {
            std::fprintf(stderr, "customer-tree: %s\n", ShownText::Message(e.Message()).toUtf8().constData());
        });
    } catch (...) {
        std::fputs("customer-tree: an error could not be reported\n", stderr);
    }
}

} // namespace

namespace EventErrorReport {

void Current(QObject* sender)
{
    if (const Handler handler = g_handler.load()) {
        handler(sender);
        return;
    }
    ToErrorStream();
}

void SetHandler(Handler handler)
{
    g_handler.store(handler);
}

} // namespace EventErrorReport
