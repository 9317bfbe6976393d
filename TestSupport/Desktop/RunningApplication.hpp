#pragma once

// The real application binary started as a person starts it, over a temporary data root, with its
// service on a loopback server.

#include "TestSupport/HttpTestServer.hpp"
#include "TestSupport/TestFiles.hpp"
#include "TestSupport/Desktop/DesktopSession.hpp"
#include "Platform/Foundation/TemporaryDirectory.hpp"

#include <functional>

namespace desktop_test {

// The application binary, which the build puts beside the test programs that start it. Found from
// the running program rather than compiled in, so that the tests' objects do not depend on where
// the checkout lies.
inline std::string applicationBinary()
{
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "tarnwell").string();
}

// The application's environment on `desktop`: its data, settings and home under `root`, its
// service `service`, its sound server at `soundServer`.
inline std::vector<std::string> applicationEnvironment(const DesktopSession& desktop,
                                                       const std::filesystem::path& root,
                                                       const platform::HttpTestServer& service,
                                                       const std::string& soundServer)
{
    std::vector<std::string> environment = desktop.environment();
    const std::vector<std::string> own{
        "TARNWELL_DATA_ROOT=" + (root / "data").string(),
        "XDG_CONFIG_HOME=" + (root / "config").string(),
        "HOME=" + root.string(),
        "TARNWELL_SERVICE_URL=" + service.baseURL(),
        "PULSE_SERVER=" + soundServer,
        "QT_QPA_PLATFORM=xcb",
    };
    environment.insert(environment.end(), own.begin(), own.end());
    return environment;
}

// The application over a temporary data root, its service on a loopback server, no sound server.
class RunningApplication {
public:
    platform::TemporaryDirectory root;
    platform::HttpTestServer service;
    std::unique_ptr<ChildProcess> process;

    // `soundServer`: the sound server's address, none for a machine without one. `extra`: more
    // environment entries, over the others. `launcher`: a command the application is started
    // through, given the application's path as its last argument.
    explicit RunningApplication(const desktop_test::DesktopSession& desktop,
                                const std::optional<std::string>& soundServer = std::nullopt,
                                const std::function<void(platform::HttpTestServer&)>& routes = {},
                                const std::vector<std::string>& extra = {},
                                const std::vector<std::string>& launcher = {})
    {
        if (routes) {
            routes(service);
        }
        std::vector<std::string> environment = applicationEnvironment(
            desktop, root.path(), service,
            soundServer.value_or("unix:" + (root.path() / "no-sound-server").string()));
        // getenv finds the first entry of a name: the extras go first.
        environment.insert(environment.begin(), extra.begin(), extra.end());
        std::vector<std::string> command = launcher;
        command.push_back(applicationBinary());
        process = std::make_unique<ChildProcess>(command, environment);
    }

    // The first line of the application's own standard error (where its system-log lines go)
    // that contains `text`; none when it does not come within `limit`.
    std::optional<std::string> waitForOutput(const std::string& text, std::chrono::milliseconds limit)
    {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            auto line = process->readLine(left);
            if (!line) {
                return std::nullopt;
            }
            said_ += *line + '\n';
            if (line->find(text) != std::string::npos) {
                return line;
            }
        }
        return std::nullopt;
    }

    // Everything the application has said on its own standard error so far, for a failure's message.
    std::string said()
    {
        return said_ + process->unread();
    }

    // Whether the service has heard from the application within `limit`.
    bool serviceReached(std::chrono::milliseconds limit) const
    {
        const auto deadline = Clock::now() + limit;
        while (service.requests().empty() && Clock::now() < deadline) {
            desktop_test::pauseBetweenLooks(std::chrono::milliseconds(50));
        }
        return !service.requests().empty();
    }

    std::string log() const
    {
        return testsupport::readFile(root.path() / "data" / "Kestrane" / "logs" / "kestrane.log");
    }

private:
    std::string said_;
};

} // namespace desktop_test
