// Small platform services: the clipboard (also to and from files), worker threads with a
// live count, and opening URLs, files or folders with the desktop's opener.
#pragma once

// Clipboard. Without SDL video (headless) an in-process clipboard stands in.
void kelm_set_clipboard_text(const char* text);
int kelm_set_clipboard_text_preemptive(const char* text);
// A copy of the clipboard text from kelm_malloc (the caller frees it with kelm_free); an
// empty text when there is none.
char* kelm_get_clipboard_text();
int kelm_has_clipboard_text();
int kelm_save_clipboard_to_file(const char* path);    // 0 ok, 1 failure (an atomic save)
int kelm_load_clipboard_from_file(const char* path);  // 0 ok, 1 the file cannot be opened

// Threads are detached on destruction, never joined. kelm_create_thread and
// kelm_create_thread_ex name theirs "kelm_thread"; kelm_create_named_thread takes the name.
struct KelmThread;
using KelmThreadFunc = int (*)(void* arg);
KelmThread* kelm_create_thread(KelmThreadFunc f);
KelmThread* kelm_create_thread_ex(KelmThreadFunc f, void* arg);
KelmThread* kelm_create_named_thread(KelmThreadFunc f, void* arg, const char* name);
int kelm_destroy_thread(KelmThread* t);
// Waits for the thread's end instead of detaching it, then counts it down and frees the
// record; null does nothing. For a program's exit, where no thread may outlive the libraries
// it uses.
void kelm_join_thread(KelmThread* t);
int kelm_num_threads();

// Opens a URL (http/https, escaped) or a path (unchanged) with `xdg-open` in the background.
// The target is passed as one argument with no shell, so a path or URL holding shell
// characters cannot run a command.
void kelm_launch_html(const char* target);
// The escaped form of an http or https URL as `xdg-open` receives it, within `size` bytes.
void kelm_create_osx_launch_html_string(const char* url, char* out, int size);
// The same escape with the bytes of `also_safe` copied as well.
void kelm_escape_url(const char* url, char* out, int size, const char* also_safe);

// Runs a program found on PATH with an argument vector (no shell). wait: 1 waits and returns
// the exit status (-1 when it could not run or ended by a signal); 0 returns 0 once started
// (the child is reaped in the background) or -1.
int kelm_spawn(const char* const* argv, int wait);
