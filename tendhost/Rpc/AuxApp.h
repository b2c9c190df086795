// CAuxApp: the auxiliary service's one process-wide object. It owns the AuxServiceRpc server on the Aux
// pipe and its thread, the callback connection to the user interface and the session factory, whose
// components every connection's handler shares. Built when the process starts; the server stops when
// the object goes at process exit.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "rpc/TSessionFactory.h"
#include "rpc/TThreadPoolServer.h"
#include "tendhost/Rpc/AuxRpcHandler.h"
#include "tendhost/Rpc/GuiRpcConnection.h"

class CGuiUpdateForwarder;

class CAuxRpcSessionFactory : public apache::thrift::server::TSessionFactory {
public:
    // Creates the components in their order: the delayed executor first (its thread starts at once).
    explicit CAuxRpcSessionFactory(GUIRPCConnection& guiConnection);
    ~CAuxRpcSessionFactory() override;

    std::shared_ptr<apache::thrift::TProcessor> create(
        std::shared_ptr<apache::thrift::transport::TTransport> transport) override;

    const CAuxComponents& Components() const { return m_components; }

private:
    GUIRPCConnection& m_guiConnection;                 // the application's; outlives the factory
    std::unique_ptr<CGuiUpdateForwarder> m_updateGui;  // outlives the update handler
    CAuxComponents m_components;
};

class CAuxApp {
public:
    // `pipeName`: the Aux pipe; tests serve another name.
    explicit CAuxApp(std::string pipeName);
    ~CAuxApp();
    CAuxApp(const CAuxApp&) = delete;
    CAuxApp& operator=(const CAuxApp&) = delete;

    // Creates and starts the server once; later calls do nothing. Failures to build it propagate.
    void StartServer(unsigned workers);
    GUIRPCConnection& GetGuiConnection() { return m_guiConnection; }
    const std::shared_ptr<CAuxRpcSessionFactory>& SessionFactory() const { return m_sessionFactory; }

private:
    std::string m_pipeName;
    std::mutex m_serverLock;  // guards the server and its thread against two starts at once
    std::unique_ptr<QarvinAV::rpc::TThreadPoolServer> m_server;
    std::thread m_serverThread;  // runs the accept loop
    GUIRPCConnection m_guiConnection;
    std::shared_ptr<CAuxRpcSessionFactory> m_sessionFactory;
};
