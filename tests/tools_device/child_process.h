// A child process with pipes on its standard input, output and error, for driving the
// built tools from tests.
#pragma once

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawn takes the child's environment explicitly; passing environ gives the child this
// process's variables.
extern char** environ;

namespace kivalo::testing {

// Spawns the program once, in the constructor. Output reaches out_ and err_ only while Pump runs,
// and WaitForOutput, FirstLine and Wait call it. A child that Wait never reaped is killed and
// reaped by the destructor.
class ChildProcess {
public:
    using Clock = std::chrono::steady_clock;

    // argv[0] must be a path, because posix_spawn does not search PATH. All six pipe ends are
    // close-on-exec. The dup2 actions give the child descriptors 0, 1 and 2 without that flag, so
    // only those survive the exec.
    explicit ChildProcess(std::vector<std::string> argv) {
        int in[2], out[2], err[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<char*> args;
        for (auto& a : argv) {
            args.push_back(a.data());
        }
        args.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        // The child's ends are closed above so that, once the child has closed its copies, reads
        // here return 0 and Pump can tell the pipe has ended.
        stdin_ = in[1];
        stdout_ = out[0];
        stderr_ = err[0];
        // Non-blocking, so Pump's read of an empty pipe returns at once with EAGAIN instead of
        // waiting. Standard input stays blocking.
        fcntl(stdout_, F_SETFL, O_NONBLOCK);
        fcntl(stderr_, F_SETFL, O_NONBLOCK);
    }
    ~ChildProcess() {
        // status_ is set only by Wait after waitpid has reaped the child. Otherwise the child is
        // still running or not yet reaped, so it is killed and reaped here.
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            int st = 0;
            ::waitpid(pid_, &st, 0);
        }
        for (int fd : {stdin_, stdout_, stderr_}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    bool Started() const { return pid_ > 0; }

    void Write(const std::string& text) {
        [[maybe_unused]] ssize_t n = ::write(stdin_, text.data(), text.size());
    }
    void CloseStdin() {
        if (stdin_ >= 0) {
            ::close(stdin_);
            stdin_ = -1;
        }
    }
    void Signal(int sig) { ::kill(pid_, sig); }

    // Waits until standard output holds `text` (true) or the time is up.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
        auto deadline = Clock::now() + timeout;
        while (out_.find(text) == std::string::npos) {
            // Each round waits up to 20 ms. Once both pipes have ended no more text can arrive, so
            // the loop stops before the deadline and gives the final check.
            if (Clock::now() >= deadline || !Pump(20)) {
                return out_.find(text) != std::string::npos;
            }
        }
        return true;
    }
    // The first line of standard output (without its line end).
    std::optional<std::string> FirstLine(std::chrono::milliseconds timeout) {
        // Any newline means the first line is complete; out_ may already hold more text after it.
        if (!WaitForOutput("\n", timeout)) {
            return std::nullopt;
        }
        return out_.substr(0, out_.find('\n'));
    }
    // Waits for the exit; the exit status, or nullopt on time-out or a signal death.
    std::optional<int> Wait(std::chrono::milliseconds timeout) {
        auto deadline = Clock::now() + timeout;
        // Pumping while polling waitpid keeps both pipes drained, so a child that writes more than
        // a pipe holds is not blocked before it can exit.
        while (!status_) {
            Pump(10);
            int st = 0;
            pid_t r = ::waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                status_ = st;
                break;
            }
            if (Clock::now() >= deadline) {
                return std::nullopt;
            }
        }
        // Pump keeps returning true while a pipe is merely empty (EAGAIN), so this loop drains
        // until both pipes reach end of file and Out and Err are complete.
        while (Pump(0)) {
        }
        // A death by signal leaves status_ set but yields nullopt. A later call skips the wait
        // loop and gives the same result.
        if (!WIFEXITED(*status_)) {
            return std::nullopt;
        }
        return WEXITSTATUS(*status_);
    }
    const std::string& Out() const { return out_; }
    const std::string& Err() const { return err_; }

private:
    // Reads what is there; false when both pipes are at their end.
    bool Pump(int waitMs) {
        // Each pipe is read once per call whatever poll reported; the poll only bounds how long to
        // wait for data.
        pollfd fds[2] = {{stdout_, POLLIN, 0}, {stderr_, POLLIN, 0}};
        ::poll(fds, 2, waitMs);
        bool open = false;
        for (int i = 0; i < 2; ++i) {
            std::string& sink = i == 0 ? out_ : err_;
            char buf[4096];
            // A read of 0 is end of file and leaves the pipe counted as closed. EAGAIN counts as
            // open but empty, and any other error counts as closed.
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sink.append(buf, static_cast<size_t>(n));
                open = true;
            } else if (n < 0 && errno == EAGAIN) {
                open = true;
            }
        }
        return open;
    }

    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    int stderr_ = -1;
    std::string out_;
    std::string err_;
    // Set once the child is reaped; it ends Wait's loop and stops the destructor from killing.
    std::optional<int> status_;
};

} // namespace kivalo::testing
