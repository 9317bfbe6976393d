/*
 * Queues work to a Qt event loop's thread until closed, and parks it afterwards. closed_ is
 * checked under the mutex both in post() and again in run(), so work queued before close() but
 * reached after it is parked too.
 */
#include "Platform/Qt/QtMainExecutor.hpp"

#include <QMetaObject>
#include <QObject>

#include <forward_list>

namespace platform {

QtMainExecutor& QtMainExecutor::open(QObject& context)
{
    // Never freed, like the system clock: kept reachable so that their parked work is no leak.
    static std::mutex registryMutex;
    static auto* const registry = new std::forward_list<QtMainExecutor*>();
    const std::lock_guard lock(registryMutex);
    registry->push_front(new QtMainExecutor(context));
    return *registry->front();
}

QtMainExecutor::QtMainExecutor(QObject& context) : context_(context) {}

void QtMainExecutor::post(Work work)
{
    const std::lock_guard lock(mutex_);
    if (closed_) {
        park(std::move(work));
        return;
    }
    // Queued even from the loop's own thread: a direct call would enter run() while mutex_ is held
    // and deadlock.
    QMetaObject::invokeMethod(
        &context_, [this, work = std::move(work)]() mutable { run(std::move(work)); }, Qt::QueuedConnection);
}

void QtMainExecutor::close()
{
    const std::lock_guard lock(mutex_);
    closed_ = true;
}

void QtMainExecutor::run(Work work)
{
    {
        const std::lock_guard lock(mutex_);
        if (closed_) {
            park(std::move(work));
            return;
        }
    }
    // Runs unlocked, because work may itself call post() or close().
    work();
}

void QtMainExecutor::park(Work work)
{
    parked_.push_back(std::move(work));
}

} // namespace platform
