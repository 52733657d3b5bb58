#include "tests/helpers/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/text_trim.h"
#include "tests/helpers/temp_dir.h"

namespace {

constexpr auto POLL_INTERVAL = std::chrono::milliseconds(5);

int childrenStarted = 0;

// Children that share a working directory each get capture files of their own.
std::string capturePath(const std::string& directory, int child, const char* stream) {
    return directory + "/child-" + std::to_string(child) + "." + stream;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& command,
                           const std::string& workingDirectory, int outputFd)
    : outputPath(capturePath(workingDirectory, ++childrenStarted, "stdout")),
      errorPath(capturePath(workingDirectory, childrenStarted, "stderr")) {
    std::vector<char*> argv;
    for (const std::string& argument : command) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        const int out = outputFd >= 0
                            ? outputFd
                            : ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        if (::chdir(workingDirectory.c_str()) == 0) {
            ::execvp(argv[0], argv.data());
        }
        ::_exit(127);
    }
}

ChildProcess::~ChildProcess() {
    stop();
}

int ChildProcess::wait(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!ended) {
        int raw = 0;
        const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
        if (done == pid_) {
            ended = true;
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        } else if (done < 0 || std::chrono::steady_clock::now() >= deadline) {
            return -1;
        } else {
            std::this_thread::sleep_for(POLL_INTERVAL);
        }
    }
    return status;
}

void ChildProcess::stop() {
    if (ended || pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGTERM);
    if (wait(STOP_GRACE_MS) == -1 && !ended) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ended = true;
    }
}

void ChildProcess::signal(int signalNumber) const {
    if (!ended && pid_ > 0) {
        ::kill(pid_, signalNumber);
    }
}

std::string ChildProcess::standardOutput() const {
    return readFile(outputPath);
}

std::string ChildProcess::standardError() const {
    return readFile(errorPath);
}

bool ChildProcess::waitForOutput(const std::string& text, int timeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (standardOutput().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
    return true;
}

ProcessOutcome runToEnd(const std::string& program, const std::vector<std::string>& arguments,
                        const std::string& workingDirectory, int timeoutMs) {
    std::vector<std::string> command{program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ChildProcess child(command, workingDirectory);
    const int status = child.wait(timeoutMs);
    return {status, child.standardOutput(), child.standardError()};
}

std::unique_ptr<ChildProcess> startTarnwell(const std::string& directory,
                                            const std::string& iniText, std::string& complaint) {
    std::ofstream(directory + "/test.ini") << iniText;
    auto reflector = std::make_unique<ChildProcess>(
        std::vector<std::string>{tarnwellBinary(), "test.ini"}, directory);
    complaint.clear();
    if (!reflector->waitForOutput("Starting Tarnwell-20161021\n", 10000)) {
        complaint = "no start banner: " + reflector->standardOutput() + reflector->standardError();
    }
    return reflector;
}

std::string tarnwellBinary() {
    const char* path = std::getenv("TARNWELL_BINARY");
    return path != nullptr ? path : "tarnwell";
}

std::string stationBinary() {
    return std::filesystem::path(tarnwellBinary()).replace_filename("tarnwell-station").string();
}

namespace {

// The first of `names` that is a program in a directory of PATH or of `more`; empty for none.
std::string findProgram(std::initializer_list<const char*> names, const std::string& more) {
    const char* path = std::getenv("PATH");
    for (const std::string& directory :
         splitList((path != nullptr ? std::string(path) + ":" : "") + more, ":")) {
        for (const char* name : names) {
            const std::string candidate = directory + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
    }
    return "";
}

}  // namespace

std::string findChromium() {
    if (const char* chosen = std::getenv("TARNWELL_CHROMIUM")) {
        return chosen;
    }
    return findProgram({"chromium", "chromium-browser"}, "");
}

std::string findNatsServer() {
    if (const char* chosen = std::getenv("TARNWELL_NATS_SERVER")) {
        return chosen;
    }
    // Debian installs it in /usr/sbin, which a user's PATH may lack.
    return findProgram({"nats-server"}, "/usr/sbin:/usr/local/sbin");
}
