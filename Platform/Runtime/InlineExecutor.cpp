/*
 * Work ends before post() returns, so its exceptions reach the poster.
 */
#include "Platform/Runtime/InlineExecutor.hpp"

namespace platform {

void InlineExecutor::post(Work work)
{
    work();
}

InlineExecutor& InlineExecutor::shared()
{
    static InlineExecutor instance;
    return instance;
}

} // namespace platform
