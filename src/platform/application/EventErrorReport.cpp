#include "platform/application/EventErrorReport.h"

#include "platform/application/Exception.h"

#include <atomic>
#include <cstdio>

namespace {

std::atomic<EventErrorReport::Handler> g_handler{nullptr};

void ToErrorStream()
{
    try {
        throw;
    } catch (const EAbort&) {
    } catch (const std::exception& e) {
        std::fprintf(stderr, "customer-tree: %s\n", e.what());
    } catch (...) {
        std::fputs("customer-tree: an error of unknown type\n", stderr);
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
