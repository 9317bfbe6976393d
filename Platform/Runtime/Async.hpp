#pragma once

// Everything a coroutine-based component needs from the runtime.
//
//     Task<std::string> fetchGreeting(HttpClient& http, Executor& pool)
//     {
//         co_await sleepFor(std::chrono::seconds(5));     // on the task's clock; throws when cancelled
//         auto request = [&http] { return http.get("/hello"); };
//         auto body = co_await withTimeout(std::chrono::seconds(15), runBlocking(pool, std::move(request)));
//         checkCancellation();
//         co_return body;                                  // resumed on the caller's executor
//     }
//
//     auto handle = spawn(MainExecutor::shared(), fetchGreeting(http, ThreadPool::shared()));
//     handle.cancel();                                     // the pending wait ends at once
//
// Tests run the same code on a ManualExecutor with a ManualClock:
//     auto handle = spawn(executor, fetchGreeting(http, pool), clock);
//     executor.runUntilIdle();
//     clock.advance(std::chrono::seconds(5));              // fires the sleep, runs what follows
#include "Platform/Runtime/CancellationError.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Continuation.hpp"
#include "Platform/Runtime/Executor.hpp"
#include "Platform/Runtime/Race.hpp"
#include "Platform/Runtime/ResumeOn.hpp"
#include "Platform/Runtime/RunBlocking.hpp"
#include "Platform/Runtime/Sleep.hpp"
#include "Platform/Runtime/Spawn.hpp"
#include "Platform/Runtime/SpawnNamed.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskContext.hpp"
#include "Platform/Runtime/TaskGroup.hpp"
#include "Platform/Runtime/TaskHandle.hpp"
#include "Platform/Runtime/TimeoutError.hpp"
#include "Platform/Runtime/WithTimeout.hpp"
