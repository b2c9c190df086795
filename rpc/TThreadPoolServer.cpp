/*
 * Accepts clients on the thread that calls serve and gives each connection a pool worker for its
 * whole life. Each turn wraps the client in transports and protocols, takes a slot for the peer's
 * user, builds a processor for this connection and schedules the task, which serves messages until
 * the client ends or fails. The slot travels with the task and gives its count back when the last
 * copy goes. stop sets m_stop and interrupts accept; serve then closes the listener and winds down
 * the pool.
 */
#include "rpc/TThreadPoolServer.h"

#include "qcl/Log.h"
#include "rpc/TWin32PipeServer.h"

#include <thrift/TOutput.h>
#include <thrift/concurrency/Exception.h>
#include <thrift/transport/TTransportException.h>

#include <chrono>
#include <string>

namespace QarvinAV::rpc {

using apache::thrift::GlobalOutput;
using apache::thrift::TException;
using apache::thrift::TProcessor;
using apache::thrift::protocol::TProtocol;
using apache::thrift::transport::TTransport;
using apache::thrift::transport::TTransportException;

namespace {

void Log(const std::string& text) {
    GlobalOutput(text.c_str());
}

// A failure that repeats turn after turn (a pipe that cannot be made, descriptors run out) is logged
// once per interval, with the count of the turns it was left out.
class CRepeatedFailureLog {
public:
    // The same text at 0, 3, 6 and 11 seconds is logged at 0, counted twice, then logged again at
    // 11 after a line saying it repeated 2 times. A different text is logged at once and also
    // brings out the pending count.
    void operator()(const std::string& text) {
        auto now = std::chrono::steady_clock::now();
        if (text == m_last && now - m_logged < kInterval) {
            ++m_left;
            return;
        }
        if (m_left > 0)
            Log("TThreadPoolServer: the last failure repeated " + std::to_string(m_left) + " times");
        Log(text);
        m_last = text;
        m_logged = now;
        m_left = 0;
    }

private:
    static constexpr std::chrono::seconds kInterval{10};
    std::string m_last;
    std::chrono::steady_clock::time_point m_logged;
    unsigned long m_left = 0;
};

}  // namespace

TThreadPoolServer::Executor::Executor(unsigned workers) : m_pool(workers) {}

bool TThreadPoolServer::Executor::execute(std::shared_ptr<TProcessor> processor,
                                          std::shared_ptr<TProtocol> input, std::shared_ptr<TProtocol> output,
                                          std::shared_ptr<void> slot) {
    // The body never uses slot; capturing it ties the user's count to the life of the task.
    return m_pool.schedule([processor, input, output, slot] { serveClient(processor, input, output); });
}

void TThreadPoolServer::Executor::serveClient(std::shared_ptr<TProcessor> processor,
                                              std::shared_ptr<TProtocol> input,
                                              std::shared_ptr<TProtocol> output) {
    try {
        for (;;) {
            if (!processor->process(input, output, nullptr))
                break;
            // Waits for the next message's first bytes. A client that leaves between messages ends
            // the loop here, without being logged as a failure.
            if (!input->getTransport()->peek())
                break;
        }
    } catch (const TTransportException& e) {
        Log(std::string("TThreadPoolServer client died: ") + e.what());
    } catch (const TException& e) {
        Log(std::string("TThreadPoolServer exception: ") + e.what());
    } catch (...) {
        Log("TThreadPoolServer uncaught exception.");
    }
    // Input and output close in separate blocks, so that a failure of the first does not skip the
    // second.
    try {
        input->getTransport()->close();
    } catch (const TTransportException& e) {
        Log(std::string("TThreadPoolServer input close failed: ") + e.what());
    }
    try {
        output->getTransport()->close();
    } catch (const TTransportException& e) {
        Log(std::string("TThreadPoolServer output close failed: ") + e.what());
    }
}

// With 8 workers and a reserve of 2, one ordinary user may hold 7 connections and all ordinary
// users together 8, while the pool has 10 threads; the other 2 stay free for service users.
// TServer gets an empty processor because each connection brings its own.
TThreadPoolServer::TThreadPoolServer(
    std::shared_ptr<apache::thrift::server::TSessionFactory> sessionFactory,
    std::shared_ptr<apache::thrift::transport::TServerTransport> serverTransport,
    std::shared_ptr<apache::thrift::transport::TTransportFactory> transportFactory,
    std::shared_ptr<apache::thrift::protocol::TProtocolFactory> protocolFactory, unsigned workers,
    unsigned reserve)
    : TServer(std::shared_ptr<TProcessor>(), serverTransport, transportFactory, protocolFactory),
      m_perUserCap(workers > 1 ? workers - 1 : 1),
      m_usersCap(workers),
      m_executor(std::make_unique<Executor>(workers + reserve)),
      m_sessionFactory(std::move(sessionFactory)) {}

TThreadPoolServer::~TThreadPoolServer() {
    // The connections go first: they borrow the server transport's interrupt event.
    m_executor.reset();
    m_sessionFactory.reset();
}

void TThreadPoolServer::serve() {
    try {
        serverTransport_->listen();
    } catch (const TTransportException& e) {
        // serve returns normally here, so its caller learns of a failed listen only from the log.
        Log(std::string("TThreadPoolServer::serve() listen(): ") + e.what());
        return;
    }

    std::shared_ptr<TTransport> client, inputTransport, outputTransport;
    std::shared_ptr<TProtocol> inputProtocol, outputProtocol;
    auto closeTurn = [&] {
        if (inputTransport)
            inputTransport->close();
        if (outputTransport)
            outputTransport->close();
        if (client)
            client->close();
    };
    // Closing a half-built turn must not throw out of the handlers below.
    auto closeTurnQuietly = [&] {
        try {
            closeTurn();
        } catch (const TException&) {
        }
    };

    CRepeatedFailureLog logFailure;
    while (!m_stop) {
        // Lets go of the previous turn's objects before blocking in accept; otherwise an ended
        // connection would be kept alive until the next client came.
        client.reset();
        inputTransport.reset();
        outputTransport.reset();
        inputProtocol.reset();
        outputProtocol.reset();
        try {
            client = serverTransport_->accept();
            inputTransport = inputTransportFactory_->getTransport(client);
            outputTransport = outputTransportFactory_->getTransport(client);
            inputProtocol = inputProtocolFactory_->getProtocol(inputTransport);
            outputProtocol = outputProtocolFactory_->getProtocol(outputTransport);
            std::shared_ptr<void> slot;
            // The slot is taken before the session is created, so a refused client costs no
            // handler or processor.
            if (!TakeUserSlot(client, slot)) {
                closeTurnQuietly();
                continue;
            }
            std::shared_ptr<TProcessor> processor = m_sessionFactory->create(client);
            // A full pool is turned into an exception so that the handler below closes the client
            // and logs it.
            if (!m_executor->execute(processor, inputProtocol, outputProtocol, std::move(slot)))
                throw apache::thrift::concurrency::TooManyPendingTasksException();
        } catch (const TTransportException& e) {
            closeTurnQuietly();
            // An accept interrupted by stop is the normal way out and is not logged; the loop test
            // then ends serve.
            if (!(m_stop && e.getType() == TTransportException::INTERRUPTED))
                logFailure(std::string("TThreadPoolServer: TServerTransport died on accept: ") + e.what());
        } catch (const TException& e) {
            closeTurnQuietly();
            logFailure(std::string("TThreadPoolServer: Caught TException: ") + e.what());
        } catch (const std::string& s) {
            closeTurnQuietly();
            Log("TThreadPoolServer: Unknown exception: " + s);
            break;
        }
    }
    client.reset();
    inputTransport.reset();
    outputTransport.reset();
    inputProtocol.reset();
    outputProtocol.reset();

    if (m_stop) {
        try {
            serverTransport_->close();
        } catch (const TException& e) {
            Log(std::string("TThreadPoolServer: Exception shutting down: ") + e.what());
        }
        // The accept loop is over by now, so this thread adds no task while the pool is cleared
        // and waited for.
        m_executor->clear();
        m_executor->wait();
        // Cleared last, so that serve can be called again. A stop that comes before the loop makes
        // serve end without accepting anyone.
        m_stop = false;
    }
}

// Returns true with an empty slot for service users and for transports that do not tell their
// peer; neither is counted.
bool TThreadPoolServer::TakeUserSlot(const std::shared_ptr<TTransport>& client, std::shared_ptr<void>& slot) {
    auto* peer = dynamic_cast<apache::thrift::transport::TWin32PipePeer*>(client.get());
    if (!peer || Platform::IsServiceUser(peer->Peer().uid))
        return true;
    const DWORD uid = peer->Peer().uid;
    std::lock_guard<std::mutex> lock(m_usersLock);
    unsigned& held = m_userConnections[uid];
    // With 4 workers the caps are 3 and 4: a user holding 3 is refused a fourth, and once another
    // user holds 1, the total of 4 refuses that one's second too.
    if (held >= m_perUserCap || m_usersHeld >= m_usersCap) {
        const std::string line =
            "TThreadPoolServer refused a client: pid = " + std::to_string(peer->Peer().pid) +
            ", uid = " + std::to_string(uid) +
            (held >= m_perUserCap
                 ? " holds " + std::to_string(held) + " connections already"
                 : ": the users hold " + std::to_string(m_usersHeld) + " connections already");
        // The lookup above made a zero entry for a new user; removing it keeps only users with
        // open connections in the map.
        if (held == 0)
            m_userConnections.erase(uid);
        QCL_LOG_WARN(QCL::Log::Get("rpc"), line);
        Log(line);
        return false;
    }
    ++held;
    ++m_usersHeld;
    // The slot lives in the worker's task; the server outlives it (its destructor ends the pool first).
    slot = std::shared_ptr<void>(nullptr, [this, uid](void*) {
        std::lock_guard<std::mutex> guard(m_usersLock);
        --m_usersHeld;
        auto it = m_userConnections.find(uid);
        if (it != m_userConnections.end() && --it->second == 0)
            m_userConnections.erase(it);
    });
    return true;
}

void TThreadPoolServer::stop() {
    // Set before the interrupt, so that the accept it wakes already finds m_stop true.
    m_stop = true;
    serverTransport_->interrupt();
}

}  // namespace QarvinAV::rpc
