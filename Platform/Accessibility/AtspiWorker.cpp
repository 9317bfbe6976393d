#include "Platform/Accessibility/AtspiWorker.hpp"

#include <glib.h>

#include <memory>

namespace platform {

AtspiWorker& AtspiWorker::shared()
{
    // Never destroyed: joining it at the process's end would wait for a call the bus leaves
    // unanswered (libdbus waits 25 s), and the end must not.
    static auto* worker = new AtspiWorker;
    return *worker;
}

AtspiWorker::AtspiWorker() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE))
{
    std::promise<void> running;
    thread_ = std::thread([this, &running] {
        g_main_context_push_thread_default(context_);
        running.set_value();
        g_main_loop_run(loop_);
        g_main_context_pop_thread_default(context_);
    });
    running.get_future().wait();
}

AtspiWorker::~AtspiWorker()
{
    post([this] { g_main_loop_quit(loop_); });
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void AtspiWorker::post(std::function<void()> work)
{
    auto* item = new std::function<void()>(std::move(work));
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        item, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

} // namespace platform
