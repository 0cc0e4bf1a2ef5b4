// What a host entry is, and the one checked open of host files (see disk.h). Apart from the
// streams, so that whatever reads host files can use it without the rest of the engine.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/disk.h"

namespace {

KelmHostKind kind_of(mode_t m) {
  if (S_ISREG(m)) return KELM_HOST_FILE;
  if (S_ISDIR(m)) return KELM_HOST_FOLDER;
  if (S_ISFIFO(m)) return KELM_HOST_PIPE;
  if (S_ISSOCK(m)) return KELM_HOST_SOCKET;
  return KELM_HOST_DEVICE;  // character and block devices
}

// The open(2) flags of an fopen mode ("r", "wb", "a+", ...).
int open_flags(const char *mode) {
  const bool plus = std::strchr(mode, '+') != nullptr;
  switch (mode[0]) {
    case 'r':
      return plus ? O_RDWR : O_RDONLY;
    case 'w':
      return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    case 'a':
      return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    default:
      return -1;
  }
}

}  // namespace

KelmHostKind kelm_host_kind(const char *path) {
  struct stat st;
  return path && *path && ::stat(path, &st) == 0 ? kind_of(st.st_mode) : KELM_HOST_NONE;
}

const char *kelm_host_kind_name(KelmHostKind kind) {
  static constexpr const char *kNames[] = {"nothing", "file", "folder", "pipe", "socket", "device"};
  return kind >= KELM_HOST_NONE && kind <= KELM_HOST_DEVICE ? kNames[kind] : "nothing";
}

namespace {

// An entry of one kind that the host keeps from being changed: its owner's write bits are
// clear (which holds even for the superuser), or the host refuses this user.
bool read_only(const char *path, bool (*kind)(mode_t)) {
  struct stat st;
  return path && *path && ::stat(path, &st) == 0 && kind(st.st_mode) &&
         ((st.st_mode & 0222) == 0 || ::access(path, W_OK) != 0);
}

}  // namespace

bool kelm_host_file_read_only(const char *path) {
  return read_only(path, [](mode_t m) { return S_ISREG(m); });
}

bool kelm_host_folder_read_only(const char *path) {
  return read_only(path, [](mode_t m) { return S_ISDIR(m); });
}

FILE *kelm_open_host_file(const char *path, const char *mode) {
  const int flags = path && mode ? open_flags(mode) : -1;
  if (flags < 0) return nullptr;
  // Opened without waiting (a pipe with no writer would hold the open until one came), then
  // asked what it is: the descriptor itself, so nothing can be swapped in between.
  const int fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  struct stat st;
  const bool ok = ::fstat(fd, &st) == 0 &&
                  (S_ISREG(st.st_mode) || (S_ISDIR(st.st_mode) && (flags & O_ACCMODE) == O_RDONLY)) &&
                  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0;
  FILE *h = ok ? ::fdopen(fd, mode) : nullptr;
  if (!h) {
    const int error = ok ? errno : ENXIO;
    ::close(fd);
    errno = error;
  }
  return h;
}
