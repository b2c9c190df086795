// A real ServiceRpc server on the Core pipe, in a test of the auxiliary service: it answers the counters,
// the active-threats delta and the options that the auxiliary service asks the core service for.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ServiceRpc.h"
#include "rpc/PipeNames.h"
#include "rpc/Protocol.h"
#include "rpc/TSessionFactory.h"
#include "rpc/TThreadPoolServer.h"
#include "rpc/TWin32PipeClient.h"
#include "rpc/TWin32PipeServer.h"

#include <thrift/transport/TTransportException.h>

namespace CorePeer {

// What the peer answers, and the options written to it.
class CCoreRecord {
public:
    void SetStat(int32_t id, int32_t value) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stats[id] = value;
    }
    // Indexing the map inserts a zero for an id that was never set, so an unknown counter reads as
    // 0 and the method cannot be const.
    int32_t Stat(int32_t id) {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_stats[id];
    }
    void SetActiveThreats(int count) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_activeThreats = count;
    }
    int ActiveThreats() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_activeThreats;
    }
    void SetOption(int32_t id, const std::string& value) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_options[id] = value;
    }
    // An option that was never written reads as an empty string, the same as one written empty.
    std::string Option(int32_t id) {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_options[id];
    }

private:
    // The test's thread sets and reads values while server threads answer calls from them, so each
    // accessor takes the lock and returns a copy.
    std::mutex m_lock;  // guards the three fields below
    std::map<int32_t, int32_t> m_stats;
    int m_activeThreats = 0;
    std::map<int32_t, std::string> m_options;
};

// Holds nothing but the shared record, so handlers made with the same record give the same
// answers. Calls not overridden here fall through to ServiceRpcNull.
class CCoreHandler : public QarvinAV::ServiceRpcNull {
public:
    explicit CCoreHandler(std::shared_ptr<CCoreRecord> record) : m_record(std::move(record)) {}
    int32_t GetStatValue(const int32_t id) override { return m_record->Stat(id); }
    // Reports the threats as keys counted from 1: with a count of 3, the entries 1, 2 and 3 are
    // set to true. The last argument is ignored, so the full set is reported on each call, and
    // another collection id adds nothing to the result.
    void GetCollectionDelta(QarvinAV::CollectionDelta& result, const int64_t collectionId,
                            const int64_t) override {
        // 0x4000000000000001: the active threats.
        if (collectionId == 0x4000000000000001LL)
            for (int i = 0; i < m_record->ActiveThreats(); ++i)
                result.changeList[i + 1] = true;
    }
    // A value written by a client is returned by later GetOption calls and can be checked by the
    // test through the record.
    void SetOption(const QarvinAV::OptionID id, const QarvinAV::RpcString& value) override {
        m_record->SetOption(static_cast<int32_t>(id), value);
    }
    void GetOption(QarvinAV::RpcString& result, const QarvinAV::OptionID id) override {
        result = m_record->Option(static_cast<int32_t>(id));
    }

private:
    std::shared_ptr<CCoreRecord> m_record;
};

// Serves the Core pipe from construction, once it listens, to destruction.
class CCorePeer {
public:
    // Starts serving on a thread of its own, then connects to the pipe as a client to learn when
    // it is ready, so that a test's first call does not race the server's start.
    explicit CCorePeer(std::shared_ptr<CCoreRecord> record) {
        using Factory =
            apache::thrift::server::TSessionFactory_1<QarvinAV::ServiceRpcProcessor, CCoreHandler,
                                                      QarvinAV::ServiceRpcIf, std::shared_ptr<CCoreRecord>>;
        m_server = std::make_shared<QarvinAV::rpc::TThreadPoolServer>(
            std::make_shared<Factory>(std::move(record)),
            std::make_shared<apache::thrift::transport::TWin32PipeServer>(QarvinAV::CorePipeName),
            std::make_shared<QarvinAV::rpc::CBufferedTransportFactory>(),
            QarvinAV::rpc::MakeProtocolFactory(), 2);
        // The thread uses this object through its pointer, so the peer has to stay at one address
        // until the thread is joined.
        m_thread = std::thread([this] { m_server->serve(); });
        // Failed attempts are 25 ms apart, so 400 of them spend about 10 s sleeping.
        for (int attempt = 0; attempt < 400; ++attempt) {
            try {
                // The probe sends no call; leaving the scope destroys it as soon as the connection
                // has succeeded.
                apache::thrift::transport::TWin32PipeClient probe(QarvinAV::CorePipeName);
                return;
            } catch (const apache::thrift::transport::TTransportException&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
        }
    }
    // The server has to be stopped first, because join waits until serve returns. Destroying a
    // thread that is still joinable would end the process.
    ~CCorePeer() {
        m_server->stop();
        m_thread.join();
    }

private:
    std::shared_ptr<QarvinAV::rpc::TThreadPoolServer> m_server;
    std::thread m_thread;
};

}  // namespace CorePeer
