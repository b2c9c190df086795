#pragma once
// Collects the message of every event that reaches one logger while the capture lives, for tests that check
// what a component logs.
#include "qcl/Log.h"

#pragma push_macro("UNICODE")
#undef UNICODE
#include <log4cplus/appender.h>
#include <log4cplus/layout.h>
#include <log4cplus/spi/loggingevent.h>
#include <log4cplus/streams.h>
#pragma pop_macro("UNICODE")

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace TestSupport {

class LogCapture {
public:
    explicit LogCapture(log4cplus::Logger logger) : m_logger(std::move(logger)), m_lines(new Collector) {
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
    // Every event as a log line shows it: "LEVEL - message".
    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> lock(m_lines->lock);
        return m_lines->lines;
    }
    // Messages that contain `text`.
    static size_t Count(const std::vector<std::string>& messages, const std::string& text) {
        return static_cast<size_t>(std::count_if(
            messages.begin(), messages.end(),
            [&](const std::string& message) { return message.find(text) != std::string::npos; }));
    }
    // Index of the first message that contains `text`, or -1.
    static int Find(const std::vector<std::string>& messages, const std::string& text) {
        for (size_t i = 0; i < messages.size(); ++i)
            if (messages[i].find(text) != std::string::npos)
                return static_cast<int>(i);
        return -1;
    }
    // Every message followed by "\n".
    std::string Text() const {
        std::string text;
        for (const std::string& message : Messages())
            text += message + "\n";
        return text;
    }

private:
    class Collector : public log4cplus::Appender {
    public:
        ~Collector() override { destructorImpl(); }
        void close() override {}
        mutable std::mutex lock;
        std::vector<std::string> messages;
        std::vector<std::string> lines;

    protected:
        void append(const log4cplus::spi::InternalLoggingEvent& event) override {
            log4cplus::tostringstream line;
            layout->formatAndAppend(line, event);
            std::string text = line.str();
            if (!text.empty() && text.back() == '\n')
                text.pop_back();
            std::lock_guard<std::mutex> guard(lock);
            messages.push_back(event.getMessage());
            lines.push_back(std::move(text));
        }
    };

    log4cplus::Logger m_logger;
    Collector* m_lines;
    log4cplus::SharedAppenderPtr m_appender;
};

// The RPC handlers' and the server's log lines ("rpc" and "main"), with every level from DEBUG up.
class ServiceLogCapture {
public:
    ServiceLogCapture() : m_rpc(DebugLogger("rpc")), m_main(DebugLogger("main")) {}

    std::vector<std::string> Rpc() const { return m_rpc.Lines(); }
    std::vector<std::string> Main() const { return m_main.Lines(); }
    static size_t Count(const std::vector<std::string>& messages, const std::string& text) {
        return LogCapture::Count(messages, text);
    }
    static int Find(const std::vector<std::string>& messages, const std::string& text) {
        return LogCapture::Find(messages, text);
    }

private:
    static log4cplus::Logger DebugLogger(const char* name) {
        log4cplus::Logger::getRoot().setLogLevel(log4cplus::DEBUG_LOG_LEVEL);
        return QCL::Log::Get(name);
    }

    LogCapture m_rpc;
    LogCapture m_main;
};

}  // namespace TestSupport
