// A real AuxServiceRpc server on the Aux pipe, in the test process, that records the threat names it is
// sent. Names listed as refused are answered with OperationFailed, as a failing auxiliary service would.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AuxServiceRpc.h"
#include "rpc/PipeNames.h"
#include "rpc/Protocol.h"
#include "rpc/TSessionFactory.h"
#include "rpc/TThreadPoolServer.h"
#include "rpc/TWin32PipeServer.h"

namespace AuxPeer {

class CAuxRecord {
public:
    void Add(const std::wstring& name) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_names.push_back(name);
        }
        m_changed.notify_all();
    }
    void Refuse(const std::wstring& name) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_refused.insert(name);
    }
    bool IsRefused(const std::wstring& name) {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_refused.count(name) != 0;
    }
    // Waits up to 30 s for at least `count` names and returns what arrived.
    std::vector<std::wstring> WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_names.size() >= count; });
        return m_names;
    }
    std::vector<std::wstring> Names() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_names;
    }
    // One per accepted connection.
    void Connected() { ++m_connections; }
    int Connections() const { return m_connections; }

private:
    std::mutex m_lock;  // guards the two containers
    std::condition_variable m_changed;
    std::vector<std::wstring> m_names;  // every call in arrival order, refused ones included
    std::set<std::wstring> m_refused;
    std::atomic<int> m_connections{0};
};

class CAuxHandler : public QarvinAV::AuxServiceRpcNull {
public:
    explicit CAuxHandler(std::shared_ptr<CAuxRecord> record) : m_record(std::move(record)) {
        m_record->Connected();
    }
    void AddVirusStat(const std::wstring& threatName) override {
        m_record->Add(threatName);
        if (m_record->IsRefused(threatName)) {
            QarvinAV::OperationFailed failure;
            failure.code = 0;
            failure.description = "refused";
            throw failure;
        }
    }

private:
    std::shared_ptr<CAuxRecord> m_record;
};

// Serves the Aux pipe from construction to destruction.
class CAuxPeer {
public:
    explicit CAuxPeer(std::shared_ptr<CAuxRecord> record) {
        using Factory =
            apache::thrift::server::TSessionFactory_1<QarvinAV::AuxServiceRpcProcessor, CAuxHandler,
                                                      QarvinAV::AuxServiceRpcIf, std::shared_ptr<CAuxRecord>>;
        m_server = std::make_shared<QarvinAV::rpc::TThreadPoolServer>(
            std::make_shared<Factory>(std::move(record)),
            std::make_shared<apache::thrift::transport::TWin32PipeServer>(QarvinAV::AuxPipeName),
            std::make_shared<QarvinAV::rpc::CBufferedTransportFactory>(),
            QarvinAV::rpc::MakeProtocolFactory(), 2);
        m_thread = std::thread([this] { m_server->serve(); });
    }
    ~CAuxPeer() {
        m_server->stop();
        m_thread.join();
    }

private:
    std::shared_ptr<QarvinAV::rpc::TThreadPoolServer> m_server;
    std::thread m_thread;
};

}  // namespace AuxPeer
