#pragma once

#include <memory>

#include "engine/EchoService.h"
#include "tests/support/netns.h"
#include "engine/IcmpEcho.h"
#include "engine/Waker.h"

namespace kestrun::test_support {

// Opens the echo service inside a namespace: the socket keeps it for its life.
class NamespaceEchoFactory final : public EchoServiceFactory {
public:
    explicit NamespaceEchoFactory(NetNamespace& ns) : ns_(ns) {}
    std::unique_ptr<EchoService> Open(const Waker& waker, IpAddress::Family family, int& error) override {
        return ns_.RunInside([&]() -> std::unique_ptr<EchoService> {
            return IcmpEchoService::Open(waker.Fd(), EchoSocketChoice::PingThenRaw, error, family);
        });
    }

private:
    NetNamespace& ns_;
};

}  // namespace kestrun::test_support
