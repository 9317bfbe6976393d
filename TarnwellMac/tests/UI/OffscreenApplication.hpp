#pragma once

#include <QApplication>

#include <chrono>
#include <functional>

namespace tarnwell::test {

// The one application object widget tests need, on the offscreen platform (no display). It is
// never destroyed: Qt's clean-up at exit runs after the icon caches it reads are gone.
inline QApplication& offscreenApplication()
{
    static int argc = 1;
    static char name[] = "tarnwell-tests";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

// Runs the event loop until `done` holds or `limit` passes; returns whether it held.
inline bool processUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return done();
}

} // namespace tarnwell::test
