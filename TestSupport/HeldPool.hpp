#pragma once

#include "Platform/Runtime/ThreadPool.hpp"
#include "TestSupport/Gate.hpp"

#include <cstddef>
#include <latch>
#include <memory>

namespace testsupport {

// Every worker of `pool` busy with a job that waits on a gate, as transfers that never end hold
// them, from construction (which returns once each worker has taken its job) until this object
// goes, which lets them all go.
class HeldPool {
public:
    explicit HeldPool(platform::ThreadPool& pool) : gate_(std::make_shared<Gate>())
    {
        const std::size_t workers = pool.threadCount();
        auto holding = std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(workers));
        for (std::size_t worker = 0; worker < workers; ++worker) {
            pool.post([gate = gate_, holding] {
                holding->count_down();
                gate->wait();
            });
        }
        holding->wait();
    }
    ~HeldPool() { gate_->open(); }
    HeldPool(const HeldPool&) = delete;
    HeldPool& operator=(const HeldPool&) = delete;

private:
    std::shared_ptr<Gate> gate_;
};

} // namespace testsupport
