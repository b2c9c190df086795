// For the mail tests: base64 bodies, and small POP3 and SMTP servers and clients. The server hands out
// one message on RETR or records each message sent with DATA; the clients speak just enough of each
// protocol. Every wait is bounded.
#pragma once

#include <windows.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace MailTests {

using boost::asio::ip::tcp;

// Sets (or, with a negative value, removes) a DWORD value of the product's machine key.
inline void SetMachineValue(const wchar_t* name, long long value) {
    HKEY key = nullptr;
    // Opens the key, or creates it when it is absent; KEY_SET_VALUE is enough for writing and for
    // deleting a value. When access is denied the function returns silently, and the test goes on
    // with whatever value was there.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", 0, nullptr, 0, KEY_SET_VALUE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    // Zero is a real value and is written, so only a negative number can mean removal. Deleting a
    // value that does not exist returns an error code that is ignored, so removing twice does no
    // harm.
    if (value < 0) {
        RegDeleteValueW(key, name);
    } else {
        const DWORD data = static_cast<DWORD>(value);
        RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
    }
    RegCloseKey(key);
}

// The base64 form, in lines of 76 characters.
inline std::string Base64(const std::string& bytes) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as an addition so that inputs shorter than three bytes do not wrap the unsigned
    // size.
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts keep bytes from 0x80 up from being sign-extended over their neighbours. "ABC"
        // gives 0x414243, which splits into 16, 20, 9 and 3, that is "QUJD".
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0})
            out += digits[(v >> shift) & 63];
    }
    // One or two bytes are left. One gives two digits and two pads ("A" becomes "QQ=="), two give
    // three digits and one pad ("AB" becomes "QUI=").
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=';
        out += '=';
    }
    std::string lines;
    // The last line gets its CR LF too, so 100 bytes (136 digits) come out as lines of 76 and 60.
    // Empty input gives no line.
    for (size_t at = 0; at < out.size(); at += 76)
        lines += out.substr(at, 76) + "\r\n";
    return lines;
}

// Dot-stuffing of a message for the wire, and its end line.
inline std::string Stuffed(const std::string& message) {
    std::string out;
    // The text begins at a line start, so a dot as its very first character is doubled as well.
    bool lineStart = true;
    for (char c : message) {
        if (lineStart && c == '.')
            out += '.';
        out += c;
        lineStart = c == '\n';
    }
    // The closing dot must stand on a line of its own, so "hi" goes out as "hi", CR LF, dot, CR
    // LF. The receiver gets the added line end as part of the message.
    if (!out.empty() && !lineStart)
        out += "\r\n";
    return out + ".\r\n";
}

// Undoes Stuffed for text that ends in the end line, which is cut off by length without a check.
// The CR LF before the closing dot stays, as it belongs to the last line of the message.
inline std::string Unstuffed(const std::string& wire) {
    std::string body = wire.substr(0, wire.size() - 3);  // without ".\r\n"
    std::string out;
    bool lineStart = true;
    for (size_t i = 0; i < body.size(); ++i) {
        // Drops only one dot per line: for "..x" the flag is cleared at the first dot, so the
        // second is kept and ".x" results.
        if (lineStart && body[i] == '.') {
            lineStart = false;
            continue;
        }
        out += body[i];
        lineStart = body[i] == '\n';
    }
    return out;
}

// A server on its own thread; one session per connection.
class MailTestServer {
public:
    // Selects the greeting in Accept and the set of replies in Handle. An Smtp server makes no use
    // of its message text.
    enum class Kind { Pop3, Smtp };

    // For POP3, `message` is what RETR 1 answers (it must end with CR LF).
    // Port 0 takes any free port.
    MailTestServer(Kind kind, std::string message, const std::string& address = "127.0.0.1",
                   unsigned short port = 0)
        : m_kind(kind), m_message(std::move(message)), m_acceptor(m_io) {
        // Takes a numeric IPv4 or IPv6 address; make_address throws on a host name.
        tcp::endpoint endpoint(boost::asio::ip::make_address(address), port);
        m_acceptor.open(endpoint.protocol());
        // Has to be set between open and bind, because it affects how bind treats the address.
        m_acceptor.set_option(tcp::acceptor::reuse_address(true));
        m_acceptor.bind(endpoint);
        m_acceptor.listen();
        // Asked back from the socket, since with port 0 the system picks the number during bind.
        m_port = m_acceptor.local_endpoint().port();
        // Must be queued before the thread starts: run() returns at once when it has no work, and
        // no connection would be served.
        Accept();
        // All handlers run on this one thread, so sessions need no lock; only what the test thread
        // also reads is guarded. Started last, when the other members are ready.
        m_thread = std::thread([this] { m_io.run(); });
    }
    ~MailTestServer() {
        // Makes run() return without waiting for open sessions. The join then guarantees that no
        // handler still uses the members when they are destroyed.
        m_io.stop();
        m_thread.join();
    }
    MailTestServer(const MailTestServer&) = delete;
    MailTestServer& operator=(const MailTestServer&) = delete;

    int Port() const { return m_port; }

    // SMTP: the messages received, un-stuffed; false when fewer than `count` arrive within 30 s.
    bool WaitForMessages(size_t count, std::vector<std::string>& messages) {
        std::unique_lock<std::mutex> lock(m_lock);
        const bool ok =
            m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_received.size() >= count; });
        // Copied after a timeout as well, so a failing test can show what did arrive. There may be
        // more than `count` messages.
        messages = m_received;
        return ok;
    }
    // False when fewer than `count` sessions have ended within 30 s.
    bool WaitForClosedSessions(size_t count) {
        // Counts over the server's whole life. A session ends after its QUIT reply is sent, or
        // when a read or write fails, for example because the client hung up.
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_closed >= count; });
    }
    std::vector<std::string> Messages() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_received;
    }

private:
    // The state of one connection. The pending handler holds a shared_ptr to it, so the session
    // lives as long as an operation is queued and its socket closes when the chain of handlers
    // stops.
    struct Session {
        explicit Session(boost::asio::io_context& io) : socket(io) {}
        tcp::socket socket;
        boost::asio::streambuf input;
        // Asio does not copy the data it writes, so the text has to stay here until the write
        // completes.
        std::string output;
        bool inData = false;
    };

    void Accept() {
        auto session = std::make_shared<Session>(m_io);
        m_acceptor.async_accept(session->socket, [this, session](const boost::system::error_code& error) {
            if (error)
                return;
            Send(session, m_kind == Kind::Pop3 ? "+OK test POP3 ready\r\n" : "220 test ESMTP ready\r\n");
            // Queues the next accept, so clients can connect while earlier sessions are still
            // running. After an accept error the chain ends.
            Accept();
        });
    }

    // Each session alternates: Send, then Read, then Handle, which calls Send again. One operation
    // is pending at a time, so `output` is not replaced during a write.
    void Send(const std::shared_ptr<Session>& session, std::string text, bool close = false) {
        session->output = std::move(text);
        boost::asio::async_write(session->socket, boost::asio::buffer(session->output),
                                 [this, session, close](const boost::system::error_code& error, size_t) {
                                     if (error || close) {
                                         // The form with an error code does not throw; an
                                         // exception for a peer already gone would leave run() and
                                         // end the process.
                                         boost::system::error_code ignored;
                                         session->socket.shutdown(tcp::socket::shutdown_both, ignored);
                                         Ended();
                                         return;
                                     }
                                     Read(session);
                                 });
    }

    void Read(const std::shared_ptr<Session>& session) {
        // A message is read as a whole, up to the dot alone on its line; stuffing keeps a dot line
        // inside the message from matching early.
        const char* until = session->inData ? "\r\n.\r\n" : "\r\n";
        boost::asio::async_read_until(session->socket, session->input, until,
                                      [this, session](const boost::system::error_code& error, size_t length) {
                                          if (error) {
                                              Ended();
                                              return;
                                          }
                                          // The read may fetch bytes beyond the delimiter. Only
                                          // `length` bytes are taken, and the rest waits in
                                          // `input` for the next Read.
                                          std::string text(boost::asio::buffers_begin(session->input.data()),
                                                           boost::asio::buffers_begin(session->input.data()) +
                                                               static_cast<std::ptrdiff_t>(length));
                                          session->input.consume(length);
                                          Handle(session, text);
                                      });
    }

    void Ended() {
        {
            // Changed under the lock so that a waiter cannot miss it between testing its condition
            // and going to sleep.
            std::lock_guard<std::mutex> lock(m_lock);
            ++m_closed;
        }
        m_changed.notify_all();
    }

    void Handle(const std::shared_ptr<Session>& session, const std::string& text) {
        if (session->inData) {
            session->inData = false;
            {
                // Stored before the 250 reply goes out, so a client that has seen the reply will
                // find its message in Messages().
                std::lock_guard<std::mutex> lock(m_lock);
                m_received.push_back(Unstuffed(text));
            }
            m_changed.notify_all();
            Send(session, "250 OK queued\r\n");
            return;
        }
        // "retr 1" gives "RETR". The text ends in CR LF, so a verb without arguments is cut at the
        // CR.
        std::string verb = text.substr(0, text.find_first_of(" \r"));
        for (char& c : verb)
            c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        // Any other command, USER and PASS included, is answered with +OK, and the number after
        // RETR is not looked at. The announced size is that of the message before dot-stuffing.
        if (m_kind == Kind::Pop3) {
            if (verb == "RETR")
                Send(session, "+OK " + std::to_string(m_message.size()) + " octets\r\n" + Stuffed(m_message));
            else if (verb == "QUIT")
                Send(session, "+OK bye\r\n", true);
            else
                Send(session, "+OK\r\n");
            return;
        }
        if (verb == "DATA") {
            // Set before Send, because the Read that follows the reply chooses its delimiter by
            // this flag.
            session->inData = true;
            Send(session, "354 go ahead\r\n");
        } else if (verb == "QUIT") {
            Send(session, "221 bye\r\n", true);
        } else {
            Send(session, "250 OK\r\n");
        }
    }

    const Kind m_kind;
    const std::string m_message;
    // Declared before the acceptor that uses it, so it is built first and destroyed after it.
    boost::asio::io_context m_io;
    tcp::acceptor m_acceptor;
    int m_port = 0;
    std::thread m_thread;
    std::mutex m_lock;  // guards m_received and m_closed
    // Shared by both kinds of waiters, hence notify_all: each wakes and tests its own condition.
    std::condition_variable m_changed;
    std::vector<std::string> m_received;
    size_t m_closed = 0;
};

// A client connection whose every step is bounded; a step that fails or times out leaves `failed` set.
class MailTestClient {
public:
    MailTestClient(const std::string& address, int port) : m_socket(m_io) {
        tcp::endpoint endpoint(boost::asio::ip::make_address(address), static_cast<unsigned short>(port));
        bool done = false;
        // The handlers of this class capture locals by reference. That works because Run does not
        // return before the handler has run or the operation was cancelled.
        m_socket.async_connect(endpoint, [&](const boost::system::error_code& error) {
            done = true;
            failed = !!error;
        });
        Run(done);
    }

    void Send(const std::string& text) {
        // A failure sticks, so callers can run through a whole dialogue and look at `failed` once
        // at the end.
        if (failed || text.empty())
            return;
        bool written = false;
        boost::asio::async_write(m_socket, boost::asio::buffer(text),
                                 [&](const boost::system::error_code& error, size_t) {
                                     written = true;
                                     failed = failed || !!error;
                                 });
        Run(written);
    }

    // Sends `text` (when not empty) and reads up to and with `until`; the text read.
    std::string Exchange(const std::string& text, const std::string& until = "\r\n") {
        Send(text);
        if (failed)
            return std::string();
        bool read = false;
        size_t length = 0;
        // Bytes received beyond `until` stay in m_input, and the next Exchange gets them first.
        boost::asio::async_read_until(m_socket, m_input, until,
                                      [&](const boost::system::error_code& error, size_t n) {
                                          read = true;
                                          length = n;
                                          failed = failed || !!error;
                                      });
        Run(read);
        if (failed)
            return std::string();
        std::string out(boost::asio::buffers_begin(m_input.data()),
                        boost::asio::buffers_begin(m_input.data()) + static_cast<std::ptrdiff_t>(length));
        m_input.consume(length);
        return out;
    }

    bool failed = false;

private:
    void Run(bool& done) {
        // An io_context that ran out of work stays stopped, and without this the next run call
        // would return at once.
        m_io.restart();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done && std::chrono::steady_clock::now() < deadline)
            m_io.run_one_for(std::chrono::milliseconds(100));
        if (!done) {
            failed = true;
            // Closing cancels the pending operation. Its handler still refers to the caller's
            // locals, so it has to run before the caller returns.
            boost::system::error_code ignored;
            m_socket.close(ignored);
            m_io.restart();
            m_io.run_for(std::chrono::seconds(1));  // lets the cancelled handler run
        }
    }

    boost::asio::io_context m_io;
    tcp::socket m_socket;
    boost::asio::streambuf m_input;
};

// Logs in, fetches message 1 and quits; the message un-stuffed, empty on any failure.
inline std::string Pop3Retrieve(const std::string& address, int port) {
    MailTestClient client(address, port);
    // Sends nothing and reads the greeting, which the server sends first.
    client.Exchange("");
    client.Exchange("USER dave\r\n");
    client.Exchange("PASS secret\r\n");
    // The reply is read in two parts, the status line and then the text up to the end line, so the
    // status does not end up in the message.
    std::string status = client.Exchange("RETR 1\r\n");
    std::string wire = client.Exchange("", "\r\n.\r\n");
    client.Exchange("QUIT\r\n");
    if (client.failed || status.rfind("+OK", 0) != 0)
        return std::string();
    return Unstuffed(wire);
}

// Sends one message up to its end line; with `awaitReply` also reads the reply to it and quits, else the
// connection is just closed. The reply, empty without one.
inline std::string SmtpSend(const std::string& address, int port, const std::string& message,
                            bool awaitReply) {
    MailTestClient client(address, port);
    client.Exchange("");
    client.Exchange("EHLO client\r\n");
    client.Exchange("MAIL FROM:<carol@example.org>\r\n");
    client.Exchange("RCPT TO:<dave@example.net>\r\n");
    // Waits for the 354 reply before the message is sent.
    client.Exchange("DATA\r\n");
    if (!awaitReply) {
        client.Send(Stuffed(message));
        return std::string();
    }
    std::string reply = client.Exchange(Stuffed(message));
    // The reply is already stored, so a failure while quitting does not change the result.
    client.Exchange("QUIT\r\n");
    return reply;
}

}  // namespace MailTests
