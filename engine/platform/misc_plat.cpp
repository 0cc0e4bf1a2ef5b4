// Clipboard, threads and launching the desktop's opener.
#include "engine/platform/misc_plat.h"

#include <SDL.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "engine/disk.h"
#include "engine/kelm.h"
#include "engine/mem.h"
#include "engine/platform/sdl2_internal.h"
#include "engine/save.h"

// Wraps three system services behind plain functions. Clipboard calls go to SDL once its video is
// running and otherwise to a mutex-guarded string inside the process, and text handed out is a
// fresh block that the caller frees. A thread handle is counted from a successful start until it
// goes to either the destroy or the join call. Launching builds an argument vector, with http and
// https targets escaped first, and starts the program without a shell.
extern char **environ;

struct KelmThread {
  SDL_Thread *thread;
};

namespace {

// Counts handles not yet destroyed or joined, so a thread whose function has already returned
// still counts.
std::atomic<int> num_threads{0};

// The clipboard of runs without SDL video.
std::mutex local_clip_mutex;
std::string local_clip;
bool local_clip_set = false;

// Tested anew on each use, so text stored in the process before video starts is not carried over
// to SDL's clipboard.
bool sdl_clipboard() { return kelm_sdl::video_started; }

char *copy_to_block(const char *text) {
  const size_t n = std::strlen(text);
  // The size is cast to int, so text and terminator must fit one: the longest text accepted is
  // 0x7FFFFFFE bytes, which asks for 0x7FFFFFFF.
  if (n >= 0x7FFFFFFF) return nullptr;
  char *out = static_cast<char *>(kelm_malloc(static_cast<int>(n + 1)));
  if (out) std::memcpy(out, text, n + 1);
  return out;
}

// also_safe must not be null, since strchr reads it for any byte that fails the earlier tests;
// pass "" to add nothing.
bool url_safe(unsigned char c, const char *also_safe) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("&-./:=?_", c) || (c != 0 && std::strchr(also_safe, c));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Clipboard

void kelm_set_clipboard_text(const char *text) {
  if (!text) return;
  if (sdl_clipboard() && SDL_SetClipboardText(text) == 0) return;
  std::lock_guard<std::mutex> lock(local_clip_mutex);
  local_clip = text;
  local_clip_set = true;
}

int kelm_set_clipboard_text_preemptive(const char *) { return 0; }

char *kelm_get_clipboard_text() {
  if (sdl_clipboard()) {
    char *sdl = SDL_GetClipboardText();
    if (sdl) {
      // SDL's text has to go back through SDL_free, so it is copied into a block that the caller
      // can release with kelm_free. A failed copy gives null, not an empty text.
      char *out = copy_to_block(sdl);
      SDL_free(sdl);
      return out;
    }
    return copy_to_block("");
  }
  std::lock_guard<std::mutex> lock(local_clip_mutex);
  return copy_to_block(local_clip.c_str());
}

int kelm_has_clipboard_text() {
  if (sdl_clipboard()) return SDL_HasClipboardText() ? 1 : 0;
  std::lock_guard<std::mutex> lock(local_clip_mutex);
  return local_clip_set && !local_clip.empty() ? 1 : 0;
}

int kelm_save_clipboard_to_file(const char *path) {
  if (!path || !kelm_has_clipboard_text()) return 1;
  char *text = kelm_get_clipboard_text();
  if (!text) return 1;
  const int result = kelm_save_bytes(path, text, std::strlen(text)) == 0 ? 0 : 1;
  kelm_free(text);
  return result;
}

int kelm_load_clipboard_from_file(const char *path) {
  constexpr int kMax = 1048576;
  FILE *f = path ? kelm_open_host_file(path, "rb") : nullptr;
  if (!f) return 1;
  // The read fills at most kMax bytes, so the extra zeroed byte ends the text even when the file
  // is longer and gets cut at 1048576 bytes. A zero byte within the file ends the text earlier.
  char *buf = static_cast<char *>(kelm_calloc(kMax + 1));
  if (!buf) {
    std::fclose(f);
    return 1;
  }
  std::fread(buf, 1, kMax, f);
  std::fclose(f);
  kelm_set_clipboard_text(buf);
  kelm_free(buf);
  return 0;
}

// ---------------------------------------------------------------------------------------
// Threads

KelmThread *kelm_create_thread(KelmThreadFunc f) { return kelm_create_thread_ex(f, nullptr); }

KelmThread *kelm_create_thread_ex(KelmThreadFunc f, void *arg) {
  return kelm_create_named_thread(f, arg, "kelm_thread");
}

KelmThread *kelm_create_named_thread(KelmThreadFunc f, void *arg, const char *name) {
  if (!f) return nullptr;
  auto *t = static_cast<KelmThread *>(kelm_calloc(sizeof(KelmThread)));
  if (!t) return nullptr;
  t->thread = SDL_CreateThread(f, name ? name : "kelm_thread", arg);
  if (!t->thread) {
    kelm_free(t);
    return nullptr;
  }
  // Counted only after the start succeeded, so the new thread may already be running before the
  // count includes it.
  num_threads.fetch_add(1);
  return t;
}

// Frees the record at once while the thread may run on, so whatever arg points to must outlive the
// thread, not the handle. A handle goes to this call or to kelm_join_thread, once, and is invalid
// afterwards.
int kelm_destroy_thread(KelmThread *t) {
  if (!t) return 0;
  SDL_DetachThread(t->thread);
  num_threads.fetch_sub(1);
  kelm_free(t);
  return 0;
}

void kelm_join_thread(KelmThread *t) {
  if (!t) return;
  SDL_WaitThread(t->thread, nullptr);
  num_threads.fetch_sub(1);
  kelm_free(t);
}

int kelm_num_threads() { return num_threads.load(); }

// ---------------------------------------------------------------------------------------
// Launching programs

int kelm_spawn(const char *const *argv, int wait) {
  if (!argv || !argv[0]) return -1;
  pid_t pid = 0;
  // posix_spawnp returns the error number itself instead of setting errno. The child inherits this
  // process's environment.
  const int err = posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char *const *>(argv), environ);
  if (err != 0) return -1;
  if (!wait) {
    // Reap the child whenever it ends, so it never lingers as a zombie.
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return 0;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // An exit status lies in 0 to 255, so -1 cannot be mistaken for one: exit(3) gives 3, death by a
  // signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void kelm_create_osx_launch_html_string(const char *url, char *out, int size) {
  kelm_escape_url(url, out, size, "");
}

void kelm_escape_url(const char *url, char *out, int size, const char *also_safe) {
  if (!out || size <= 0) return;
  out[0] = 0;
  if (!url) return;
  int n = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(url); *p; p++) {
    // With size 8, plain bytes are copied at n = 0 to 3 and the loop stops at n = 4. An escape
    // begun at n = 3 ends at n = 6, leaving space for the final zero. A size of 4 or less yields
    // an empty string.
    if (n + 4 >= size) break;  // room for one more escape and the terminator
    if (url_safe(*p, also_safe)) {
      out[n++] = static_cast<char>(*p);
    } else {
      // Writes three characters and a zero, which the next byte overwrites; a space becomes %20.
      std::snprintf(out + n, 4, "%%%02x", *p);
      n += 3;
    }
  }
  out[n] = 0;
}

void kelm_launch_html(const char *target) {
  if (!target) return;
  std::string arg;
  // The match is case-sensitive and covers these two schemes only; any other target, including
  // other URL schemes, is passed on unchanged.
  if (std::strncmp(target, "http:", 5) == 0 || std::strncmp(target, "https:", 6) == 0) {
    char escaped[1024];
    kelm_create_osx_launch_html_string(target, escaped, sizeof escaped);
    arg = escaped;
  } else {
    arg = target;
  }
  kelm_debugf("launch: [xdg-open \"%.800s\"] ", arg.c_str());
  const char *argv[] = {"xdg-open", arg.c_str(), nullptr};
  // A result of 0 means the opener was started, not that it managed to open the target.
  const int result = kelm_spawn(argv, 0);
  kelm_debugf("result: %d\n", result);
}
