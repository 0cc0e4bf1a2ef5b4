/*
 * Starts a program with a chosen environment, feeds its standard input, gathers both output
 * streams until they close or time runs out, then reaps it and reports how it ended. One poll loop
 * serves all three pipes, so a child that writes much before it has read its input does not stall
 * the exchange. The home folder named in the result is left for the caller to remove.
 */
#include "tests/support/run_program.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace vt_test {

namespace {

struct Pipe {
  // -1 marks an end that is closed or was never opened, which lets close_end run twice and the
  // destructor close just what is left.
  int fd[2] = {-1, -1};
  // Close-on-exec keeps the original descriptors out of the child. If it inherited the write end
  // of its own input, it would never see end of file there.
  bool open() { return pipe2(fd, O_CLOEXEC) == 0; }
  void close_end(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
  ~Pipe() {
    close_end(0);
    close_end(1);
  }
};

}  // namespace

std::string make_temp_dir(const std::string &prefix) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp writes the chosen name over the X's in place; a failure gives an empty string.
  if (!mkdtemp(tmpl.data())) return {};
  return tmpl;
}

void remove_tree(const std::string &path) {
  std::error_code ec;
  // The error_code form does not throw when the removal fails.
  std::filesystem::remove_all(path, ec);
}

std::string read_file(const std::string &path) {
  std::string bytes;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  std::fclose(f);
  return bytes;
}

bool write_file(const std::string &path, const std::string &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Buffered bytes may reach the disk only at the close, so its result counts too, and the file is
  // closed even after a short write.
  return std::fclose(f) == 0 && ok;
}

std::string bin_path(const std::string &name) {
  const char *d = std::getenv("VT_BIN_DIR");
  // A variable that is set but empty counts as unset.
  return std::string(d && *d ? d : VT_DEFAULT_BIN_DIR) + "/" + name;
}

std::string source_path(const std::string &rel) {
  const char *d = std::getenv("VT_SOURCE_DIR");
  return std::string(d && *d ? d : VT_DEFAULT_SOURCE_DIR) + "/" + rel;
}

RunResult run_program(const std::string &program, const RunOptions &opt) {
  RunResult r;
  r.home = opt.home.empty() ? make_temp_dir("vt-home") : opt.home;

  // HOME and every name the options give are replaced; a name alone is removed.
  std::vector<std::string> replaced{"HOME"};
  // Both "A=1" and a bare "A" yield "A": with no '=' substr takes the whole entry.
  for (const auto &e : opt.env) replaced.push_back(e.substr(0, e.find('=')));
  std::vector<std::string> envs;
  for (char **e = environ; *e; ++e) {
    const std::string entry = *e;
    if (std::find(replaced.begin(), replaced.end(), entry.substr(0, entry.find('='))) == replaced.end())
      envs.push_back(entry);
  }
  envs.push_back("HOME=" + r.home);
  for (const auto &e : opt.env)
    if (e.find('=') != std::string::npos) envs.push_back(e);

  // These hold pointers into program, opt.args and envs, so none of those strings may change or
  // move before the spawn.
  std::vector<char *> argv, envp;
  argv.push_back(const_cast<char *>(program.c_str()));
  for (const auto &a : opt.args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  for (auto &e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);

  Pipe in, out, err;
  if (!in.open() || !out.open() || !err.open()) {
    r.exit_status = 127;
    r.err = "pipe failed";
    return r;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in.fd[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err.fd[1], 2);
  if (!opt.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, opt.cwd.c_str());
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent must give up its copies of the child's ends: while it held a write end, the output
  // pipes would never report end of file.
  in.close_end(0);
  out.close_end(1);
  err.close_end(1);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (rc != 0) {
    r.exit_status = 127;
    r.err = std::string("cannot start ") + program + ": " + std::strerror(rc);
    return r;
  }

  // Feed standard input without blocking on a child that does not read it.
  size_t in_off = 0;
  // With nothing to feed, closing at once gives the child end of file on its first read.
  if (opt.stdin_text.empty())
    in.close_end(1);
  else
    fcntl(in.fd[1], F_SETFL, O_NONBLOCK);

  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<long long>(opt.timeout_seconds * 1000));
  bool out_open = true, err_open = true;
  char buf[65536];
  // The end of both streams finishes the loop, not the child's exit, so output still in the pipes
  // is not lost.
  while (out_open || err_open) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) {
      r.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd p[3];
    int n = 0;
    int iout = -1, ierr = -1, iin = -1;
    if (out_open) {
      p[n] = {out.fd[0], POLLIN, 0};
      iout = n++;
    }
    if (err_open) {
      p[n] = {err.fd[0], POLLIN, 0};
      ierr = n++;
    }
    if (in.fd[1] >= 0) {
      p[n] = {in.fd[1], POLLOUT, 0};
      iin = n++;
    }
    // Waits 200 ms at most, or less near the deadline: with 50 ms left it waits 50.
    int pr = poll(p, n, static_cast<int>(left < 200 ? left : 200));
    if (pr < 0 && errno != EINTR) break;
    if (pr <= 0) continue;
    auto drain = [&](int idx, int fd, std::string &dst, bool &open) {
      if (idx < 0 || !(p[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      // A hang-up can arrive while data remain in the pipe, so a stream counts as closed only when
      // read returns 0 or a real error.
      ssize_t k = read(fd, buf, sizeof buf);
      if (k > 0)
        dst.append(buf, static_cast<size_t>(k));
      else if (k == 0 || errno != EINTR)
        open = false;
    };
    drain(iout, out.fd[0], r.out, out_open);
    drain(ierr, err.fd[0], r.err, err_open);
    if (iin >= 0 && (p[iin].revents & (POLLOUT | POLLERR | POLLHUP))) {
      // The pipe may take only part of the text; in_off remembers where the next round resumes.
      ssize_t k = write(in.fd[1], opt.stdin_text.data() + in_off, opt.stdin_text.size() - in_off);
      if (k > 0) in_off += static_cast<size_t>(k);
      if (k < 0 && errno != EAGAIN && errno != EINTR) in_off = opt.stdin_text.size();
      if (in_off >= opt.stdin_text.size()) in.close_end(1);
    }
  }
  int status = 0;
  // A killed child is waited for as well, so it does not remain as a zombie.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A run that timed out reports -1 even if the child managed to exit before the kill reached it.
  if (WIFEXITED(status))
    r.exit_status = r.timed_out ? -1 : WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) {
    r.signal = WTERMSIG(status);
    r.exit_status = -1;
  }
  return r;
}

}  // namespace vt_test
