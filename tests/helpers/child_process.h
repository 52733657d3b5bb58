#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

// A program started with its standard output and error captured in files, ended by its pid.
// The destructor kills it if it still runs, so no test leaves a process behind.
class ChildProcess {
  public:
    // With `outputFd` at 0 or above, standard output goes to that descriptor, not to a file.
    ChildProcess(const std::vector<std::string>& command, const std::string& workingDirectory,
                 int outputFd = -1);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Waits up to `timeoutMs` for the program to end; its exit status, or -1 when it still
    // runs (or ended by a signal).
    int wait(int timeoutMs);
    // Sends SIGTERM, then SIGKILL if it has not ended within STOP_GRACE_MS, and reaps it. The
    // grace is long because what a stop writes (the history file, flushed to disk) is under
    // test, and a loaded machine under the sanitizers can take more than a second for it.
    void stop();
    void signal(int signalNumber) const;

    std::string standardOutput() const;
    std::string standardError() const;
    // Waits up to `timeoutMs` for `text` to appear on standard output.
    bool waitForOutput(const std::string& text, int timeoutMs) const;

  private:
    static constexpr int STOP_GRACE_MS = 10'000;

    pid_t pid_ = -1;
    bool ended = false;
    int status = -1;
    std::string outputPath;
    std::string errorPath;
};

// What a program that ran to its end left: its exit status (-1 when it did not end in time)
// and its standard output and error.
struct ProcessOutcome {
    int status;
    std::string out;
    std::string err;
};

// Runs `program` with `arguments` in `workingDirectory`, waiting up to `timeoutMs` for it.
ProcessOutcome runToEnd(const std::string& program, const std::vector<std::string>& arguments,
                        const std::string& workingDirectory, int timeoutMs);

// Starts tarnwell on `iniText`, written as test.ini in `directory`, and waits up to 10 s for
// its start banner; the process, and in `complaint` what it wrote when the banner never came.
std::unique_ptr<ChildProcess> startTarnwell(const std::string& directory,
                                            const std::string& iniText, std::string& complaint);

// The browser to load the dashboard in: TARNWELL_CHROMIUM, or chromium on the PATH; empty when
// there is none.
std::string findChromium();
// The NATS server for the cluster tests: TARNWELL_NATS_SERVER, or nats-server on the PATH or in
// /usr/sbin; empty when there is none.
std::string findNatsServer();

// The paths of the binaries under test: TARNWELL_BINARY, and tarnwell-station beside it.
std::string tarnwellBinary();
std::string stationBinary();
