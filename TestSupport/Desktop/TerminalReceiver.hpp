#pragma once

// The program a test runs inside a terminal emulator: it reads the terminal's input raw (no line
// editing, no echo) and writes the first `length` bytes to a file, so that the test sees exactly
// what a paste typed there.

#include "TestSupport/Desktop/DesktopSession.hpp"
#include "TestSupport/TestFiles.hpp"

#include "Platform/Foundation/TemporaryDirectory.hpp"

namespace desktop_test {

class TerminalReceiver {
public:
    explicit TerminalReceiver(std::size_t length) : length_(length) {}

    // The shell command line for the terminal to run.
    std::string command() const
    {
        return "stty raw -echo; head -c " + std::to_string(length_) + " > " + file().string();
    }

    // What arrived, once `length` bytes did or `limit` passed.
    std::string waitForInput(std::chrono::milliseconds limit) const
    {
        const auto deadline = Clock::now() + limit;
        while (testsupport::readFile(file()).size() < length_ && Clock::now() < deadline) {
            desktop_test::pauseBetweenLooks(std::chrono::milliseconds(50));
        }
        return testsupport::readFile(file());
    }

private:
    std::filesystem::path file() const { return folder_.path() / "received"; }

    std::size_t length_;
    platform::TemporaryDirectory folder_;
};

} // namespace desktop_test
