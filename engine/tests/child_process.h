// A child process started by a test, whose standard output the test reads through a pipe
// while the child runs (servers that print their port, programs that wait for a signal).
#pragma once
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char **environ;

struct ChildProcess {
  pid_t pid = 0;  // 0 when it could not be started
  int out = -1;   // read end of the child's standard output
};

// Starts argv[0], looked up on PATH, with the given entries added to this process's
// environment.
inline ChildProcess start_child(std::vector<std::string> argv, std::vector<std::string> env_added = {}) {
  ChildProcess child;
  int fds[2];
  if (pipe(fds) != 0) return child;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  std::vector<char *> args, env;
  for (std::string &a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (std::string &e : env_added) env.push_back(e.data());
  for (char **e = environ; *e; e++) env.push_back(*e);
  env.push_back(nullptr);
  if (posix_spawnp(&child.pid, args[0], &fa, nullptr, args.data(), env.data()) != 0) child.pid = 0;
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (child.pid)
    child.out = fds[0];
  else
    close(fds[0]);
  return child;
}

// Reads the child's output up to and including the line `line`; false when the output ends
// first.
inline bool wait_for_line(int fd, const std::string &line) {
  std::string got;
  char c;
  while (read(fd, &c, 1) == 1) {
    got += c;
    if (c == '\n') {
      if (got == line + "\n") return true;
      got.clear();
    }
  }
  return false;
}

// Sends `sig` to the child, waits for it to end and closes its output; returns the wait
// status (-1 when the wait failed).
inline int end_child_with_signal(ChildProcess &child, int sig) {
  kill(child.pid, sig);
  int status = 0;
  const bool waited = waitpid(child.pid, &status, 0) == child.pid;
  close(child.out);
  child.out = -1;
  return waited ? status : -1;
}

// Starts a program headless (SDL's dummy video and audio drivers), waits for the line "ready"
// that its script prints, sends it `sig` and reports whether it ended the orderly way: by its
// own exit with status 0, not killed by the signal.
inline std::string ends_orderly_on_signal(std::vector<std::string> argv, int sig) {
  ChildProcess child = start_child(std::move(argv), {"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=dummy"});
  if (child.pid == 0) return "could not start";
  if (!wait_for_line(child.out, "ready")) {
    end_child_with_signal(child, SIGKILL);
    return "ended before it was ready";
  }
  const int status = end_child_with_signal(child, sig);
  if (status == -1) return "could not wait for it";
  if (!WIFEXITED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  if (WEXITSTATUS(status) != 0) return "exit status " + std::to_string(WEXITSTATUS(status));
  return "";
}

// Starts the tests' loopback HTTP server over `root`; `pid` is 0 when it could not be started.
// Returns the port it listens on (0 when it did not say).
inline int start_http_server(const std::string &root, const std::string &script, pid_t &pid) {
  const ChildProcess child = start_child({"python3", script, root});
  pid = child.pid;
  if (child.pid == 0) return 0;
  std::string line;
  char c;
  while (read(child.out, &c, 1) == 1 && c != '\n') line += c;
  close(child.out);
  return std::atoi(line.c_str());
}
