// What a screenshot on the clipboard costs in memory, and what it leaves the engine. Needs Xvfb.
//   screenshotEncodingsAfterTheClipboardIsLost  a 4K screenshot held as PNG, each of its other
//       encodings made once a reader asks for it, and what is left once another client takes the
//       clipboard. The X server and the reader's copies are counted only as this process holds them.
//       encodingsMappedAfterLossMiB: the encodings' own memory still mapped (none once they are
//       freed); allocatorFreeAfterLossMiB: freed memory the allocator keeps for the process's next
//       blocks (glibc's own thresholds: the reader's copies and the encoders' passing buffers).
//   screenshotsTakenOneAfterAnother  30 such screenshots, one after another, each read whole by
//       another process (xclip, which drops what it reads) and then taken: anonAfterNMiB, the
//       anonymous memory this process holds after N of them above what it held before the first.
//       What stays is what the heap keeps of the encoders' passing blocks: 20 MiB at most.
//   smallModelConversionAndLoad/0, /1  a small model (random weights) converted and its three models
//       loaded, as the application does after a download and at every start, without (0) and with (1) such a
//       screenshot put on the clipboard, served and taken first in the same process: the clipboard
//       is to leave the allocator as it found it. minflt: page faults per conversion and load.
// Run each variant in a process of its own (--benchmark_filter), in turns, for the comparison:
// the allocator's own thresholds move with what the process did before.
#include "TestSupport/Desktop/HeldScreenshot.hpp"

#include <benchmark/benchmark.h>

// GoogleTest (through the desktop session) before Xlib, whose None it defines too.
#include "TestSupport/Desktop/ClipboardApplication.hpp"
#include "TestSupport/Desktop/DesktopSession.hpp"

#include "Platform/AppKit/MappedBytes.hpp"
#include "Platform/AppKit/X11Pasteboard.hpp"
#include "Platform/CoreML/MLModel.hpp"
#include "Platform/CoreML/Whisper/WhisperCheckpointGenerator.hpp"
#include "Platform/CoreML/Whisper/WhisperConverter.hpp"
#include "Platform/CoreML/Whisper/WhisperModelKinds.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"

#include <malloc.h>
#include <sys/resource.h>

#include <fstream>
#include <optional>
#include <string>

namespace {

using platform::X11Pasteboard;

constexpr double mebibyte = 1024.0 * 1024.0;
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

double minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_minflt);
}

// What a screenshot on the clipboard cost this process, in bytes.
struct ClipboardMemory {
    double served = 0;     // to the reader, every target
    double held = 0;       // anonymous memory once every target was served
    double afterLoss = 0;  // the same once another client took the clipboard
    double encodingsAfterLoss = 0; // the encodings' own mappings left then
    double allocatorFreeAfterLoss = 0; // freed blocks the allocator keeps then
    bool lost = false;     // whether the owner was told it lost the clipboard
};

// Another client takes the clipboard from `owner`, which put its contents there at `ours`; waits,
// lossLimit at most, until the owner is told and has unmapped what it made of them (the process
// back to `mappedBefore`). False when the owner was never told.
bool takenFrom(X11Pasteboard& owner, platform::Pasteboard::ChangeCount ours, X11Pasteboard& another,
               std::size_t mappedBefore)
{
    another.setString("copied since");
    const auto deadline = desktop_test::Clock::now() + lossLimit;
    while ((owner.changeCount() == ours || platform::MappedBytes::mappedInProcess() > mappedBefore) &&
           desktop_test::Clock::now() < deadline) {
        desktop_test::pauseBetweenLooks(std::chrono::milliseconds(10));
    }
    return owner.changeCount() != ours;
}

// Every target of `contents` read from the clipboard by `xclip` in a process of its own, which
// drops what it reads; false when that did not end within lossLimit per target.
bool readByAnotherProcess(const desktop_test::DesktopSession& desktop, const std::string& xclip,
                          const platform::Pasteboard::Contents& contents)
{
    std::string script;
    for (const auto& representation : contents) {
        script += "'" + xclip + "' -selection clipboard -o -t '" + representation.type + "' >/dev/null; ";
    }
    desktop_test::ChildProcess reader({"/bin/sh", "-c", script}, desktop.environment());
    return reader.readAll(lossLimit * static_cast<int>(contents.size())).has_value();
}

// A 4K screenshot put on the clipboard, every target of it read, then the clipboard taken.
ClipboardMemory screenshotOnTheClipboardTaken(const desktop_test::DesktopSession& desktop)
{
    const auto screenshot = desktop_test::heldScreenshot(desktop_test::screenshotImage());
    X11Pasteboard owner(desktop.display());
    X11Pasteboard another(desktop.display());
    ClipboardMemory memory;
    const double before = anonymousResident();
    const std::size_t mappedBefore = platform::MappedBytes::mappedInProcess();
    const auto ours = owner.setContents(screenshot);
    {
        desktop_test::ClipboardApplication reader(desktop.display(), desktop_test::ClipboardApplication::Kind::background);
        for (const auto& representation : screenshot) {
            memory.served += static_cast<double>(reader.fetch(representation.type).value_or(std::vector<unsigned char>{}).size());
        }
    }
    memory.held = anonymousResident() - before;
    memory.lost = takenFrom(owner, ours, another, mappedBefore);
    memory.afterLoss = anonymousResident() - before;
    memory.encodingsAfterLoss = static_cast<double>(platform::MappedBytes::mappedInProcess());
    memory.allocatorFreeAfterLoss = static_cast<double>(mallinfo2().fordblks);
    return memory;
}

void reportClipboard(benchmark::State& state, const ClipboardMemory& memory)
{
    state.counters["servedMiB"] = memory.served / mebibyte;
    state.counters["anonHeldMiB"] = memory.held / mebibyte;
    state.counters["anonAfterLossMiB"] = memory.afterLoss / mebibyte;
    state.counters["encodingsMappedAfterLossMiB"] = memory.encodingsAfterLoss / mebibyte;
    state.counters["allocatorFreeAfterLossMiB"] = memory.allocatorFreeAfterLoss / mebibyte;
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
        const ClipboardMemory memory = screenshotOnTheClipboardTaken(*desktop);
        reportClipboard(state, memory);
        if (!memory.lost) {
            state.SkipWithError("the owner was never told it lost the clipboard");
        }
    }
}
BENCHMARK(screenshotEncodingsAfterTheClipboardIsLost)->Iterations(1)->Unit(benchmark::kMillisecond);

void screenshotsTakenOneAfterAnother(benchmark::State& state)
{
    constexpr int screenshots = 30;
    std::string whyNot;
    const auto desktop = desktop_test::DesktopSession::start({}, whyNot);
    const auto xclip = desktop_test::findExecutable("xclip");
    if (!desktop || !xclip) {
        state.SkipWithError(desktop ? "xclip is not installed" : ("no test desktop: " + whyNot).c_str());
        return;
    }
    const auto screenshot = desktop_test::heldScreenshot(desktop_test::screenshotImage());
    X11Pasteboard owner(desktop->display());
    X11Pasteboard another(desktop->display());
    for (auto _ : state) {
        const double before = anonymousResident();
        const std::size_t mappedBefore = platform::MappedBytes::mappedInProcess();
        for (int taken = 1; taken <= screenshots; ++taken) {
            const auto ours = owner.setContents(screenshot);
            if (!readByAnotherProcess(*desktop, *xclip, screenshot) || !takenFrom(owner, ours, another, mappedBefore)) {
                state.SkipWithError("a screenshot was not read whole, or the owner was never told it was taken");
                return;
            }
            if (taken == 1 || taken == 6 || taken == screenshots) {
                state.counters["anonAfter" + std::to_string(taken) + "MiB"] = (anonymousResident() - before) / mebibyte;
            }
        }
    }
}
BENCHMARK(screenshotsTakenOneAfterAnother)->Iterations(1)->Unit(benchmark::kSecond);

void smallModelConversionAndLoad(benchmark::State& state)
{
    platform::TemporaryDirectory directory{"clipboard-bench"};
    const auto checkpoint = directory / "checkpoint";
    const auto dimensions = platform::WhisperDimensions::ofSize("small").value();
    platform::WhisperCheckpointGenerator{.dimensions = dimensions,
                                         .alignmentHeads = {{dimensions.decoderLayers - 1, 0}}}
        .write(checkpoint);
    std::ofstream(checkpoint / "tokenizer.json") << "{}";
    std::ofstream(checkpoint / "tokenizer_config.json") << "{}";
    platform::registerWhisperModelKinds();
    if (state.range(0) != 0) {
        std::string whyNot;
        const auto desktop = desktop_test::DesktopSession::start({}, whyNot);
        if (!desktop) {
            state.SkipWithError(("no test desktop: " + whyNot).c_str());
            return;
        }
        reportClipboard(state, screenshotOnTheClipboardTaken(*desktop));
    }
    double faults = 0;
    for (auto _ : state) {
        const double faultsBefore = minorFaults();
        {
            const auto variant =
                platform::WhisperConverter{.checkpoint = checkpoint, .tokenizerFolder = std::nullopt}.convert(
                    directory / "models");
            for (const char* model : {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc", "TextDecoder.mlmodelc"}) {
                benchmark::DoNotOptimize(platform::MLModel::load(variant / model));
            }
        }
        faults += minorFaults() - faultsBefore;
        state.PauseTiming();
        std::filesystem::remove_all(directory / "models");
        state.ResumeTiming();
    }
    state.counters["minflt"] = faults / static_cast<double>(state.iterations());
}
BENCHMARK(smallModelConversionAndLoad)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
