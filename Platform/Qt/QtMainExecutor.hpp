#pragma once

#include "Platform/Runtime/Executor.hpp"

class QObject;

namespace platform {

// The main executor of the desktop application: work posted from any thread runs on the Qt
// event loop's thread, in posting order, so coroutines, timers and published fields behave there
// as they do on the manual executor in tests. Work posted after the loop ended is dropped.
class QtMainExecutor final : public Executor {
public:
    // `context` (normally the application object) must live on the event loop's thread.
    explicit QtMainExecutor(QObject& context);

    void post(Work work) override;

private:
    QObject& context_;
};

} // namespace platform
