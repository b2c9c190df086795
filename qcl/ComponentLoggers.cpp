/*
 * Keeps one replaceable logger for each of three components behind their SetLogger and GetLogger
 * functions. Each pair works on its own function-local static holder, which returns the installed
 * logger or, before that, looks one up by the fallback name.
 */
#include "qcl/ComponentLoggers.h"

#include <mutex>
#include <optional>

namespace {

// One installed logger; set once by the set-up before other threads run, read from any thread after.
class CInstalledLogger {
public:
    explicit CInstalledLogger(const char* fallback) : m_fallback(fallback) {}
    void Set(const log4cplus::Logger& logger) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_logger = logger;
    }
    log4cplus::Logger Get() {
        std::lock_guard<std::mutex> lock(m_lock);
        // The fallback is looked up anew on each call and not stored, so a later Set still takes
        // effect.
        return m_logger ? *m_logger : QCL::Log::Get(m_fallback);
    }

private:
    // Only the pointer is kept, so the name must outlive the holder; the string literals passed
    // below do.
    const char* m_fallback;
    std::mutex m_lock;  // guards m_logger
    std::optional<log4cplus::Logger> m_logger;
};

// Built on first use, so it works even when called during another file's static initialization.
CInstalledLogger& FilemonLogger() {
    static CInstalledLogger logger("filemon");
    return logger;
}
CInstalledLogger& FirewallLogger() {
    static CInstalledLogger logger("firewall");
    return logger;
}
CInstalledLogger& WebFilterLogger() {
    static CInstalledLogger logger("webfilter");
    return logger;
}

}  // namespace

namespace Filemon {
void SetLogger(const log4cplus::Logger& logger) {
    FilemonLogger().Set(logger);
}
log4cplus::Logger GetLogger() {
    return FilemonLogger().Get();
}
}  // namespace Filemon

namespace Firewall {
void SetLogger(const log4cplus::Logger& logger) {
    FirewallLogger().Set(logger);
}
log4cplus::Logger GetLogger() {
    return FirewallLogger().Get();
}
}  // namespace Firewall

namespace WebFilter {
void SetLogger(const log4cplus::Logger& logger) {
    WebFilterLogger().Set(logger);
}
log4cplus::Logger GetLogger() {
    return WebFilterLogger().Get();
}
}  // namespace WebFilter
