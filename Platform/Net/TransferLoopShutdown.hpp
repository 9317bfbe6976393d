#pragma once

#include "Platform/Net/HttpTransferLoop.hpp"

namespace platform {

// Held by main() for the life of the application: on its way out, before static destruction and
// the TLS library's exit handlers, it stops every transfer still in flight and ends the transfer
// thread (see HttpTransferLoop::shutDown).
class TransferLoopShutdown {
public:
    TransferLoopShutdown() = default;
    ~TransferLoopShutdown() { HttpTransferLoop::shared().shutDown(); }
    TransferLoopShutdown(const TransferLoopShutdown&) = delete;
    TransferLoopShutdown& operator=(const TransferLoopShutdown&) = delete;
};

} // namespace platform
