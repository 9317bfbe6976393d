#pragma once

// Everything a coroutine-based component needs from the runtime.
#include "Platform/Runtime/CancellationError.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/Race.hpp"
#include "Platform/Runtime/ResumeOn.hpp"
#include "Platform/Runtime/RunBlocking.hpp"
#include "Platform/Runtime/Sleep.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskContext.hpp"
#include "Platform/Runtime/TaskGroup.hpp"
#include "Platform/Runtime/TaskHandle.hpp"
#include "Platform/Runtime/TimeoutError.hpp"
#include "Platform/Runtime/WithTimeout.hpp"
