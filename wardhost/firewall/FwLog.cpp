/*
 * Keeps the firewall's one logger in a function-local static, created on first use. Both functions
 * reach it under g_loggerLock, and GetLogger hands out a copy.
 */
#include "wardhost/firewall/FwLog.h"

#include <mutex>

namespace Firewall {

namespace {

std::mutex g_loggerLock;  // guards g_logger

log4cplus::Logger& Installed() {
    static log4cplus::Logger logger = QCL::Log::Get("firewall");
    return logger;
}

}  // namespace

log4cplus::Logger GetLogger() {
    std::lock_guard<std::mutex> lock(g_loggerLock);
    return Installed();
}

void SetLogger(const log4cplus::Logger& logger) {
    std::lock_guard<std::mutex> lock(g_loggerLock);
    Installed() = logger;
}

}  // namespace Firewall
