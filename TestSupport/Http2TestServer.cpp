#include "TestSupport/Http2TestServer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <vector>

extern char** environ;

namespace platform::testing {
namespace {

namespace fs = std::filesystem;

// nghttpd prints "IPv4: listen 127.0.0.1:0" once its socket listens.
constexpr std::string_view kListening = ": listen ";
// A busy two-CPU machine starts it in well under this.
constexpr int kStartLimitMs = 30'000;

// Starts `argv` with its standard output and error on `output` (when given, else /dev/null), in a
// group of its own, killed when this process dies; its process id, or -1 when it could not start.
pid_t spawn(const std::vector<std::string>& argv, int output)
{
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int target = output >= 0 ? output : nowhere;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls until exec.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::setpgid(0, 0);
        ::dup2(target, STDOUT_FILENO);
        ::dup2(target, STDERR_FILENO);
        ::execvpe(args.front(), args.data(), environ);
        ::_exit(127);
    }
    ::close(nowhere);
    return pid;
}

// The exit status of `pid` once it ends; -1 when it did not exit normally.
int waitForExit(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The next line of `fd` within `timeoutMs`; nothing at its end, or when none comes in time.
std::optional<std::string> readLine(int fd, int timeoutMs)
{
    std::string line;
    char c = 0;
    while (true) {
        pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
        if (::poll(&ready, 1, timeoutMs) <= 0 || ::read(fd, &c, 1) != 1) return std::nullopt;
        if (c == '\n') return line;
        line += c;
    }
}

// The inodes of the sockets process `pid` holds.
std::set<std::string> socketsOf(pid_t pid)
{
    std::set<std::string> inodes;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::string target = fs::read_symlink(entry.path(), error).string();
        if (!error && target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
    }
    return inodes;
}

// The port of the IPv4 TCP socket process `pid` listens on; 0 when it has none.
int listeningPort(pid_t pid)
{
    constexpr std::string_view listenState = "0A";
    const auto sockets = socketsOf(pid);
    std::ifstream table("/proc/" + std::to_string(pid) + "/net/tcp");
    std::string line;
    std::getline(table, line); // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if (state == listenState && sockets.contains(inode)) {
            return std::stoi(local.substr(local.find(':') + 1), nullptr, 16);
        }
    }
    return 0;
}

} // namespace

Http2TestServer::Http2TestServer()
{
    fs::create_directories(documents());
    if (!makeCertificate() || !makeCertificateFolder()) {
        skipReason_ = "openssl could not make a test certificate (scripts/setup installs openssl)";
        return;
    }
    start();
}

Http2TestServer::~Http2TestServer()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        waitForExit(pid_);
    }
}

std::string Http2TestServer::url(const std::string& name) const
{
    return "https://127.0.0.1:" + std::to_string(port_) + "/" + name;
}

std::string Http2TestServer::log() const
{
    const std::lock_guard guard(lock_);
    return log_;
}

bool Http2TestServer::makeCertificate()
{
    const pid_t openssl =
        spawn({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
               "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
               (folder_ / "key.pem").string(), "-out", certificate().string()},
              -1);
    return openssl > 0 && waitForExit(openssl) == 0;
}

bool Http2TestServer::makeCertificateFolder()
{
    fs::create_directories(certificateFolder());
    fs::copy_file(certificate(), certificateFolder() / certificate().filename());
    const pid_t openssl = spawn({"openssl", "rehash", certificateFolder().string()}, -1);
    return openssl > 0 && waitForExit(openssl) == 0;
}

void Http2TestServer::start()
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        skipReason_ = "no pipe for nghttpd's output";
        return;
    }
    pid_ = spawn({"nghttpd", "--verbose", "--no-content-length", "--address=127.0.0.1",
                  "--htdocs=" + documents().string(), "0", (folder_ / "key.pem").string(), certificate().string()},
                 out[1]);
    ::close(out[1]);
    std::optional<std::string> line;
    while (pid_ > 0 && (line = readLine(out[0], kStartLimitMs)) && line->find(kListening) == std::string::npos) {
        log_ += *line + "\n";
    }
    port_ = line && pid_ > 0 ? listeningPort(pid_) : 0;
    if (port_ == 0) {
        skipReason_ = "nghttpd did not listen (scripts/setup installs nghttp2-server): " + log_;
        ::close(out[0]);
        return;
    }
    reader_ = std::jthread([this, output = out[0]] { drain(output); });
}

void Http2TestServer::drain(int output)
{
    char buffer[4096];
    ssize_t count = 0;
    while ((count = ::read(output, buffer, sizeof buffer)) > 0) {
        const std::lock_guard guard(lock_);
        log_.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(output);
}

} // namespace platform::testing
