#pragma once
// A program run by a test as another user, with a user, group, supplementary groups and environment of
// the test's choosing (no account is needed): the stand-in for a logged-on user's process. Killed and
// reaped when the object goes.
//
// Switching a child to another user has no Windows form: Linux calls that set up the scenario.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace TestSupport {

class CUserProcess {
public:
    // Starts `program` with `arguments` as `uid`:`gid` with `groups` and exactly `environment`
    // ("NAME=value"); its output and errors go to `output` when given (the file must exist and be writable
    // by that user). Pid() is 0 when the fork failed.
    CUserProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments, uid_t uid,
                 gid_t gid, const std::vector<gid_t>& groups, const std::vector<std::string>& environment,
                 const std::filesystem::path& output = {}) {
        std::vector<std::string> args{program.string()};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env = environment;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string path = program.string();
        const std::string outputPath = output.string();
        pid_t child = fork();
        if (child == 0) {
            // Only async-signal-safe calls between fork and exec.
            if (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
                _exit(98);
            if (!outputPath.empty()) {
                int fd = open(outputPath.c_str(), O_WRONLY | O_TRUNC);
                if (fd < 0)
                    _exit(97);
                dup2(fd, 1);
                dup2(fd, 2);
            }
            execve(path.c_str(), argv.data(), envp.data());
            _exit(99);
        }
        m_pid = child > 0 ? child : 0;
    }
    ~CUserProcess() {
        if (m_pid == 0)
            return;
        kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
    CUserProcess(const CUserProcess&) = delete;
    CUserProcess& operator=(const CUserProcess&) = delete;

    pid_t Pid() const { return m_pid; }
    // Waits for the program to end by itself; its exit status, or -1.
    int Wait() {
        int status = 0;
        if (m_pid == 0 || waitpid(m_pid, &status, 0) != m_pid)
            return -1;
        m_pid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Lets other users reach a file below the test's folder: every folder above it gets the search right.
    static void OpenPathToOthers(const std::filesystem::path& path, const std::filesystem::path& top) {
        namespace fs = std::filesystem;
        for (fs::path p = path; !p.empty() && p != top && p != p.root_path(); p = p.parent_path())
            fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
    }

private:
    pid_t m_pid = 0;
};

}  // namespace TestSupport
