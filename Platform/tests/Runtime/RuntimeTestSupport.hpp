#pragma once

#include "Platform/Runtime/Async.hpp"
#include "Platform/Runtime/ManualClock.hpp"
#include "Platform/Runtime/ManualExecutor.hpp"
#include "TestSupport/Gate.hpp"
#include "TestSupport/TaskFixture.hpp"

namespace runtime_test {

using TaskTest = testsupport::TaskFixture;
using testsupport::Gate;

} // namespace runtime_test
