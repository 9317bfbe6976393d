#pragma once

#include "Platform/Runtime/Executor.hpp"

namespace platform {

// Runs work at once on the posting thread.
class InlineExecutor final : public Executor {
public:
    void post(Work work) override;
    static InlineExecutor& shared();
};

} // namespace platform
