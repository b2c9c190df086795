#pragma once
// Collects the message of every event that reaches one logger while the capture lives, for tests that check
// what a component logs.
#include "qcl/Log.h"

#pragma push_macro("UNICODE")
#undef UNICODE
#include <log4cplus/appender.h>
#include <log4cplus/spi/loggingevent.h>
#pragma pop_macro("UNICODE")

#include <mutex>
#include <string>
#include <vector>

namespace TestSupport {

class LogCapture {
public:
    explicit LogCapture(log4cplus::Logger logger) : m_logger(std::move(logger)), m_lines(new Lines) {
        m_appender = log4cplus::SharedAppenderPtr(m_lines);
        m_logger.addAppender(m_appender);
    }
    ~LogCapture() { m_logger.removeAppender(m_appender); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> Messages() const {
        std::lock_guard<std::mutex> lock(m_lines->lock);
        return m_lines->messages;
    }
    // Every message followed by "\n".
    std::string Text() const {
        std::string text;
        for (const std::string& message : Messages())
            text += message + "\n";
        return text;
    }

private:
    class Lines : public log4cplus::Appender {
    public:
        ~Lines() override { destructorImpl(); }
        void close() override {}
        mutable std::mutex lock;
        std::vector<std::string> messages;

    protected:
        void append(const log4cplus::spi::InternalLoggingEvent& event) override {
            std::lock_guard<std::mutex> guard(lock);
            messages.push_back(event.getMessage());
        }
    };

    log4cplus::Logger m_logger;
    Lines* m_lines;
    log4cplus::SharedAppenderPtr m_appender;
};

}  // namespace TestSupport
