// What a screenshot on the clipboard costs in memory: a 4K screenshot held as PNG, each of its other
// encodings made once a reader asks for it, and what is left once another client takes the
// clipboard. Needs Xvfb; the X server and the reader's copies are counted only as this process
// holds them.
#include "TestSupport/Desktop/HeldScreenshot.hpp"

#include <benchmark/benchmark.h>

// GoogleTest (through the desktop session) before Xlib, whose None it defines too.
#include "TestSupport/Desktop/ClipboardApplication.hpp"
#include "TestSupport/Desktop/DesktopSession.hpp"

#include "Platform/AppKit/X11Pasteboard.hpp"

#include <fstream>
#include <string>

namespace {

using platform::X11Pasteboard;

constexpr double mebibyte = 1024.0 * 1024.0;
// More than this left after the clipboard is lost counts as held for it.
constexpr double retainedBound = 8 * mebibyte;
constexpr auto lossLimit = std::chrono::seconds(10);

// The process's anonymous resident memory, in bytes: its heaps and mappings, not its code.
double anonymousResident()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("RssAnon:")) {
            return std::stod(line.substr(line.find_first_of("0123456789"))) * 1024.0;
        }
    }
    return 0;
}

void screenshotEncodingsAfterTheClipboardIsLost(benchmark::State& state)
{
    std::string whyNot;
    const auto desktop = desktop_test::DesktopSession::start({}, whyNot);
    if (!desktop) {
        state.SkipWithError(("no test desktop: " + whyNot).c_str());
        return;
    }
    for (auto _ : state) {
        const auto screenshot = desktop_test::heldScreenshot(desktop_test::screenshotImage());
        X11Pasteboard owner(desktop->display());
        X11Pasteboard another(desktop->display());
        const double before = anonymousResident();
        const auto ours = owner.setContents(screenshot);
        std::size_t served = 0;
        {
            desktop_test::ClipboardApplication reader(desktop->display(), desktop_test::ClipboardApplication::Kind::background);
            for (const auto& representation : screenshot) {
                served += reader.fetch(representation.type).value_or(std::vector<unsigned char>{}).size();
            }
        }
        const double held = anonymousResident();
        another.setString("copied since");
        const auto deadline = desktop_test::Clock::now() + lossLimit;
        while (owner.changeCount() == ours && desktop_test::Clock::now() < deadline) {
            desktop_test::pauseBetweenLooks(std::chrono::milliseconds(10));
        }
        const double after = anonymousResident();
        state.counters["servedMiB"] = static_cast<double>(served) / mebibyte;
        state.counters["anonHeldMiB"] = (held - before) / mebibyte;
        state.counters["anonAfterLossMiB"] = (after - before) / mebibyte;
        if (owner.changeCount() == ours) {
            state.SkipWithError("the owner was never told it lost the clipboard");
        } else if (after - before > retainedBound) {
            const std::string held = "the screenshot's encodings are still held after the clipboard was lost: " +
                                     std::to_string((after - before) / mebibyte) + " MiB of anonymous memory";
            state.SkipWithError(held.c_str());
        }
    }
}
BENCHMARK(screenshotEncodingsAfterTheClipboardIsLost)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
