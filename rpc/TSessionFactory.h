// Per-connection session factories: every accepted connection gets a new handler and processor.
#pragma once

#include <thrift/TProcessor.h>
#include <thrift/transport/TTransport.h>

#include <memory>
#include <type_traits>

namespace apache::thrift::server {

class TSessionFactory {
public:
    virtual ~TSessionFactory() = default;
    // Called on the accept-loop thread once per accepted connection with its bare pipe transport.
    virtual std::shared_ptr<TProcessor> create(std::shared_ptr<transport::TTransport> transport) = 0;
};

// A handler built from the connection's transport, or default-constructed when it takes none.
template <class Processor, class Handler, class If>
class TSessionFactory_0 : public TSessionFactory {
public:
    std::shared_ptr<TProcessor> create(std::shared_ptr<transport::TTransport> transport) override {
        std::shared_ptr<If> handler;
        if constexpr (std::is_constructible_v<Handler, std::shared_ptr<transport::TTransport>>)
            handler = std::make_shared<Handler>(transport);
        else
            handler = std::make_shared<Handler>();
        return std::make_shared<Processor>(handler);
    }
};

// The same with one stored value that every new handler receives (the core service's kernel).
template <class Processor, class Handler, class If, class Arg>
class TSessionFactory_1 : public TSessionFactory {
public:
    explicit TSessionFactory_1(Arg arg) : m_arg(std::move(arg)) {}

    std::shared_ptr<TProcessor> create(std::shared_ptr<transport::TTransport> transport) override {
        std::shared_ptr<If> handler;
        if constexpr (std::is_constructible_v<Handler, std::shared_ptr<transport::TTransport>, const Arg&>)
            handler = std::make_shared<Handler>(transport, m_arg);
        else
            handler = std::make_shared<Handler>(m_arg);
        return std::make_shared<Processor>(handler);
    }

private:
    Arg m_arg;
};

}  // namespace apache::thrift::server
