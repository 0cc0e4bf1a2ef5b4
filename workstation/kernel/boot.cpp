// Start-up, boot sequence, frame loop and exit.
#include "workstation/kernel/boot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "engine/kelm.h"
#include "engine/mem.h"
#include "engine/program.h"
#include "engine/save.h"
#include "engine/services.h"
#include "workstation/kernel/api.h"
#include "workstation/kernel/buffer.h"
#include "workstation/kernel/capture.h"
#include "workstation/kernel/host.h"
#include "workstation/kernel/mem.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/services.h"
#include "workstation/kernel/signals.h"
#include "workstation/kernel/video.h"
#include "workstation/lua/lauxlib.h"
#include "workstation/lua/lmachine.h"
#include "workstation/lua/lua.h"
#include "workstation/lua/lualib.h"

#ifndef TARVOLIN_BUILD_STAMP
#define TARVOLIN_BUILD_STAMP "000000-000000"
#endif

TarvolinConfig config;
AppRun app_run;

namespace {

// ---- stand-ins of the boot services --------------------------------------------------------
// Mounts are refused (-1), every path has the empty extension and the mixer writes silence;
// every other entry does nothing and answers 0 or NULL.
constexpr BootServices kStandins = [] {
  BootServices t = doing_nothing<BootServices>();
  t.mount_ram_folder = [](const char *) { return -1; };
  t.mount_host_path = [](const char *, const char *) { return -1; };
  t.get_ext = [](const char *) { return ""; };
  t.sound_mix = [](int16_t *stream, int frames) { memset(stream, 0, static_cast<size_t>(frames) * 4); };
  return t;
}();
constinit ServiceTable<BootServices> boot_table(kStandins);

Buffer *dat_files[kMaxDatFiles];
int num_dat_files;
Buffer *player_cart;  // an exported player's cart, unpacked at /ram/cart by every boot
// The data file of an exported player ("" for the workstation): a runtime cart that does not
// boot is damage to that file, and the player says which file and how it is mended.
char player_data_path[1024];
// The data files looked for beside the program, named when neither is there.
char dat_path_tried[1024], player_path_tried[1024];
// When no line of the configuration mounts /, what the terminal's first lines say about it.
char drive_notice[3072];
int32_t video_hash0 = -1;
bool machine_initialised;  // the first boot has run: the focus survives reboots
bool first_frame_done;

void copy_bounded(char *dst, size_t size, const char *src) { snprintf(dst, size, "%s", src); }

// ---- kernel services of this layer -----------------------------------------------------------
int apps_may_run() { return config.headless || app_run.boot_finished || boot_get_time() > 1249; }
int half_rate_frame() { return app_run.half_rate_frame; }
[[noreturn]] void fatal_exit(int status);

void install_kernel_services() {
  // The interpreter reads process RAM, and a quit signal stops every call that cannot yield at
  // once, so that the orderly exit is not held up.
  mem_install_interpreter_services();
  tvlua::MachineServices m = tvlua::machine_services;
  m.stop_requested = [] { return kelm_quit_signal() != 0 ? 1 : 0; };
  tvlua::tv_set_machine_services(&m);
  kernel_startup_table().install_entries([](StartupServices &s) {
    s.apply_setting = tarvolin_apply_setting;
    s.apply_settings = tarvolin_apply_settings;
    s.apps_may_run = apps_may_run;
    s.half_rate_frame = half_rate_frame;
    s.fatal_exit = fatal_exit;
  });
  static const SystemApiServices api = {
      .machine_signal = tarvolin_signal,
      .key_name = os_key_from_scancode,
      .key_state = os_key_state,
      .pump_events =
          [] {
            start_frame();
            return os_key_state(224) && os_key_state(228) ? 1 : 0;  // both control keys
          },
      .frame_count = [] { return app_run.frame_count; },
      .boot_time = boot_get_time,
      .build_stamp = TARVOLIN_BUILD_STAMP,
      .headless = &config.headless,
      .half_rate_frame = &app_run.half_rate_frame,
      .boot_finished = &app_run.boot_finished,
      .latch = &app_run.latch,
      .system_source = &app_run.system_source,
      .file_ram_path = config.file_ram_path,
      .drive_notice = drive_notice,
  };
  api_set_services(&api);
}

[[noreturn]] void tarvolin_exit(int status = 0, bool shutdown_frames = true);

// A machine that cannot start, or cannot boot again, says why and ends through the exit, which
// keeps what the user left unsaved (a reboot's failure comes after work was done).
[[noreturn]] void fail(int status, const char *message) {
  printf("%s\n", message);
  fflush(stdout);
  host_debugf("%s\n", message);
  tarvolin_exit(status, false);
}

// An exported player whose data file is damaged names the file and the mend.
[[noreturn]] void fail_damaged_player(const char *damage) {
  char message[1200];
  snprintf(message, sizeof message, "%s is damaged (%s): export the player again", player_data_path, damage);
  fail(1, message);
}

// One bare frame of processes: the root's slice with the whole frame.
void run_process_frame() {
  prepare_processes_for_frame();
  if (root_process != nullptr) run_process_slice(root_process, 1.0);
  update_processes_after_frame();
}

constexpr int64_t kExitWorkerWaitMs = 3000;

// Carts whose write-back failed, copied into the per-user folder's "unsaved" before the file
// tables go; how many.
int keep_unsaved_carts() {
  char folder[1024];
  host_appdata_path("unsaved", folder);
  return boot_services.keep_unsaved_carts(folder);
}

// The desktop keeps the list of files its editors hold unsaved changes of (SYSPATH_UNSAVED_LIST).
// The exit writes back only what was saved; the log names what was not.
void log_unsaved_work() {
  Buffer *b = boot_services.read_file(SYSPATH_UNSAVED_LIST);
  if (b == nullptr) return;
  std::string list(reinterpret_cast<const char *>(b->data), static_cast<size_t>(b->length));
  destroy_buffer(b);
  // a stored text starts with its header line
  if (list.rfind("--[[", 0) == 0) list.erase(0, std::min(list.size(), list.find('\n') + 1));
  for (char &c : list)
    if (c == '\n') c = ' ';
  while (!list.empty() && list.back() == ' ') list.pop_back();
  if (!list.empty()) host_debugf("[tarvolin_exit] unsaved changes not saved: %s\n", list.c_str());
}

// The exit. `shutdown_frames`: a process holding the machine (exclusive) gets frames to finish
// first; not after a fault, where no process can be run any more.
void tarvolin_exit(int status, bool shutdown_frames) {
  host_debug("[tarvolin_exit]\n");
  for (int i = 0; shutdown_frames && i < 120 && app.exclusive_process != EXCLUSIVE_NONE &&
                  get_process(app.exclusive_process) != nullptr;
       i++) {
    host_debug("[tarvolin_exit] waiting for shutdown..\n");
    run_process_frame();
  }
  // Nothing may run on another thread while the program is torn down: the audio thread stops
  // mixing and the network's workers end (a transfer in progress is aborted).
  os_detach_audio();
  host_debug("[tarvolin_exit] ending network workers..\n");
  const int workers_left = net_services.end_network_workers(kExitWorkerWaitMs);
  capture_finish_all();
  // A write the exit cuts short (a copy still going) is ended: its target keeps what it held,
  // and no temporary file stays in the user's folder.
  kelm_save_abandon_all([](const char *target) {
    klog("** unfinished write of %s ended by the exit: it keeps its old contents", target);
  });
  // A process still holding the machine cannot finish now: what it left unsaved is written
  // anyway, since no write-back happens while any process is exclusive.
  app.exclusive_process = EXCLUSIVE_NONE;
  log_unsaved_work();
  host_debug("[tarvolin_exit] flushing dirty mounts..\n");
  boot_services.flush_dirty_mounts_immediately();
  // What could not be written back is kept where the user finds it, and the exit says so.
  if (keep_unsaved_carts() > 0 && status == 0) status = 1;
  boot_services.sync_fs(1);
  host_debug("[tarvolin_exit] freeing sockets..\n");
  net_services.delete_sockets_by_process(0);
  boot_services.sockets_exit();
  host_debug("[tarvolin_exit] closing retrace..\n");
  boot_services.history_close();
  if (workers_left > 0) host_debugf("[tarvolin_exit] %d network workers still running\n", workers_left);
  host_debug("[tarvolin_exit] ok\n");
  fflush(stdout);
  host_close_log();
  // A worker stuck inside the network library would see it torn down by exit's clean-up.
  if (workers_left > 0) _exit(status);
  kelm_end_program(status);  // the program's own end (engine/program.h), installed by its main
}

void fatal_exit(int status) { tarvolin_exit(status, false); }

// The root is the scheduler: once it has stopped (its script ended, or it ran out of memory)
// nothing can run any more, so the machine ends with the reason rather than idling for ever.
// A script that asked for the exit (or a reboot that can go ahead) before it ended has said
// what comes next: the next frame honours the request.
void end_if_root_stopped() {
  if (root_process == nullptr || root_process->state != PROCESS_FINISHED) return;
  if (app_run.exit_requested || (app_run.reboot_requested && app.exclusive_process == EXCLUSIVE_NONE)) return;
  const char *why = root_process->out_of_memory ? "out of memory" : "nothing left to run";
  printf("** /system/boot.lua stopped: %s **\n", why);
  fflush(stdout);
  host_debugf("** /system/boot.lua stopped: %s **\n", why);
  tarvolin_exit(1);
}

// The system cartridge, or the host drive's /system: loads /system/boot.lua into the root.
void boot_system(Process *root) {
  host_debug("looking for /system..\n");
  bool from_host = false;
  if (!config.use_system_rom) {
    Buffer *patch = boot_services.read_file("/system/patch_info.txt");
    if (patch != nullptr) {
      destroy_buffer(patch);
      app_run.system_source = SYSTEM_PATCHED;
      boot_services.shadow_system_patch();
      host_debug(" -> found patched /system\n");
    } else if (Buffer *b = boot_services.read_file("/system/boot.lua"); b != nullptr) {
      destroy_buffer(b);
      app_run.system_source = SYSTEM_FROM_HOST;
      host_debug(" -> found modified /system\n");
      from_host = true;
    } else {
      host_debug(" -> using embedded rom\n");
    }
  }
  if (!from_host) {
    if (num_dat_files < 2) {
      char message[2200];
      snprintf(message, sizeof message, "no data file: neither %s nor a player's %s is there", dat_path_tried,
               player_path_tried);
      fail(1, message);
    }
    boot_services.unpack_rom("/system", get_dat_file(1), 1, app_run.system_source == SYSTEM_PATCHED);
  }
  // A machine that cannot boot has failed: status 1 tells whoever started it, where 0 would
  // read as an orderly exit.
  Buffer *code = boot_services.read_file("/system/boot.lua");
  if (code == nullptr && player_data_path[0] != 0) fail_damaged_player("its runtime cart does not unpack");
  if (code == nullptr) fail(1, "could not find /system/boot.lua");
  host_debug("preparing to boot\n");
  tvlua::lua_State *L = root->L;
  // Loaded whole, not as a C string: a zero byte is the lexer's error, not the end of the
  // script; an empty script would leave the machine idle with nothing to say why.
  const char *text = to_cstr(code);
  const int status = code->length == 0
                         ? (tvlua::lua_pushstring(L, "the file is empty"), LUA_ERRSYNTAX)
                         : tvlua::luaL_loadbuffer(L, text, static_cast<size_t>(code->length), text);
  if (status != LUA_OK && player_data_path[0] != 0)
    fail_damaged_player("its runtime cart's boot.lua does not load");
  if (status != LUA_OK) {
    destroy_buffer(code);
    fail(1, ("error in /system/boot.lua\n" + std::string(tvlua::lua_tostring(L, -1))).c_str());
  }
  tvlua::lua_rotate(L, 1, -1);  // the placeholder chunk below boot.lua is dropped
  tvlua::lua_settop(L, 1);
  destroy_buffer(code);
}

void unpack_exporters() {
  host_debug("[exporters] init\n");
  const int64_t t0 = os_get_time();
  static constexpr struct {
    int record;
    const char *folder;
  } exporters[] = {{2, "/ram/system/exp/exp_bin.tvq.rom"},
                   {3, "/ram/system/exp/exp_html.tvq.rom"},
                   {8, "/ram/system/exp/exp_macsdl.tvq.rom"}};
  boot_services.make_cart_folder("/ram/system");
  boot_services.make_cart_folder("/ram/system/exp");
  for (const auto &e : exporters) {
    boot_services.make_cart_folder(e.folder);
    if (e.record < num_dat_files) boot_services.unpack_rom(e.folder, get_dat_file(e.record), 0, 0);
  }
  host_debugf("[exporters] ok (%lldms)\n", static_cast<long long>(os_get_time() - t0));
}

void expose_file_argument() {
  if (config.file_argument[0] == 0) return;
  // a program or cart named that is not there would leave the machine waiting for nothing
  // (headless, nobody sees its desktop): it says so and ends, as a failed run does
  struct stat st;
  if (stat(config.file_argument, &st) != 0) {
    const int error = errno;
    fprintf(stderr, "tarvolin: cannot run %s: %s\n", config.file_argument, strerror(error));
    fflush(stderr);
    host_debugf("cannot run %s: %s\n", config.file_argument, strerror(error));
    tarvolin_exit(1, false);
  }
  const char *ext = boot_services.get_ext(config.file_argument);
  snprintf(config.file_ram_path, sizeof config.file_ram_path, "/ram/host_argv%s%s", *ext ? "." : "", ext);
  boot_services.expose_file_argument(config.file_argument, config.file_ram_path);
}

}  // namespace

constinit const BootServices &boot_services = boot_table();
void boot_set_services(const BootServices *s) { boot_table.install(s); }
const BootServices &boot_standin_services() { return kStandins; }

void config_set_defaults() {
  config = TarvolinConfig{};
  config.fullscreen = 1;
  config.pixel_perfect = 1;
  config.volume = 192;
  config.network_access = 1;
  config.display_index = -1;
}

void process_arguments(int argc, char **argv) {
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (*a == '&' || *a == '|' || *a == '>') return;
    if (*a != '-') {
      copy_bounded(config.file_argument, sizeof config.file_argument, a);
      continue;
    }
    const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
    if (strncmp(a, "-home", 5) == 0) {
      if (next != nullptr) {
        copy_bounded(config.home, sizeof config.home, next);
        mkdir(config.home, 0755);
      }
    } else if (strncmp(a, "-x", 2) == 0) {
      config.headless = 1;
      continue;
    } else if (strncmp(a, "-use_system_rom", 15) == 0) {
      config.use_system_rom = 1;
      continue;
    } else if (strncmp(a, "-display", 8) == 0) {
      if (next != nullptr) sscanf(next, "%d", &config.display_index);
    }
    i++;  // the option's argument, or the one an unknown option swallows
  }
}

void load_tarvolin_dat_files(const char *path) {
  for (int i = 0; i < num_dat_files; i++) destroy_buffer(dat_files[i]);
  num_dat_files = 0;
  host_debugf("load_tarvolin_dat_files: %s // from: %s\n", "tarvolin.dat", path);
  FILE *f = fopen(path, "rb");
  if (f == nullptr) return;
  while (num_dat_files < kMaxDatFiles) {
    uint8_t len_bytes[4];
    if (fread(len_bytes, 1, 4, f) != 4) break;
    const uint32_t len = (uint32_t{len_bytes[0]} << 24) | (uint32_t{len_bytes[1]} << 16) |
                         (uint32_t{len_bytes[2]} << 8) | len_bytes[3];
    if (len > kMaxDatRecord) break;
    Buffer *b = create_buffer_2(static_cast<int>(len) + 7, BUFFER_GROUP_STARTUP);
    if (fread(b->data, 1, len, f) == len) b->length = static_cast<int32_t>(len);
    dat_files[num_dat_files++] = b;
    if (b->length != static_cast<int32_t>(len)) break;  // cut short: nothing follows
  }
  fclose(f);
}

Buffer *get_dat_file(int index) {
  if (index < 0 || index >= num_dat_files) return nullptr;
  dat_files[index]->cursor = 0;
  return dat_files[index];
}

int get_dat_file_count() { return num_dat_files; }

bool load_player_data(const char *path, const char **why) {
  if (why != nullptr) *why = nullptr;
  Buffer *file = create_buffer_from_file(path);
  if (file == nullptr) return false;
  const uint8_t *d = file->data;
  const size_t n = static_cast<size_t>(file->length);
  size_t at = 0;
  const auto u32 = [&](uint32_t *v) {
    if (n - at < 4) return false;
    *v = (uint32_t{d[at]} << 24) | (uint32_t{d[at + 1]} << 16) | (uint32_t{d[at + 2]} << 8) | d[at + 3];
    at += 4;
    return true;
  };
  const auto record = [&]() -> Buffer * {
    uint32_t len = 0;
    if (!u32(&len) || len > kMaxDatRecord || len > n - at) return nullptr;
    Buffer *b = create_buffer_2(static_cast<int>(len) + 7, BUFFER_GROUP_STARTUP);
    memcpy(b->data, d + at, len);
    b->length = static_cast<int32_t>(len);
    at += len;
    return b;
  };
  Buffer *text = record();
  Buffer *runtime = text != nullptr ? record() : nullptr;
  // the cart record is left out when the exporter could not open the cart
  Buffer *cart = runtime != nullptr && n - at != 8 ? record() : nullptr;
  uint32_t four = 0, option = 0;
  const bool ok = runtime != nullptr && (cart != nullptr || n - at == 8) && u32(&four) && four == 4 &&
                  u32(&option) && at == n;
  destroy_buffer(file);
  if (!ok) {
    if (why != nullptr)
      *why = text == nullptr                  ? "its text record is cut short"
             : runtime == nullptr             ? "its runtime record is cut short"
             : cart == nullptr && n - at != 8 ? "its cart record is cut short"
                                              : "it does not end with its option record";
    for (Buffer *b : {text, runtime, cart})
      if (b != nullptr) destroy_buffer(b);
    return false;
  }
  for (int i = 0; i < num_dat_files; i++) destroy_buffer(dat_files[i]);
  dat_files[0] = text;
  dat_files[1] = runtime;
  num_dat_files = 2;
  if (player_cart != nullptr) destroy_buffer(player_cart);
  player_cart = cart;
  return true;
}

namespace {

// The host's clocks the program gave (none: the interpreter's own count stands in), and the
// setting that lets a boot run on its own count all the same ("host_time 0").
const tvlua::HostClocks *program_clocks = nullptr;
int64_t host_time = 1;

// The lines of the configuration that set the machine's limits: "machine_memory_limit BYTES"
// (at least kMachineMemoryLimitMin), "call_time_limit MS" (1 ms to an hour), "host_time"
// (1: the charges follow the host's clocks, 0: the machine's own count), "sandbox_disk_share
// BYTES" and "sandbox_ram_share BYTES" (0 and up) and "sandbox_focus_frames FRAMES" (0 to
// 600). A value outside its range is brought into it, and the log says so.
void read_limit(const char *line) {
  static constexpr struct {
    const char *key;
    int64_t *value;
    int64_t min, max;
  } limits[] = {
      {"machine_memory_limit ", &machine_memory_limit, kMachineMemoryLimitMin, INT64_MAX},
      {"call_time_limit ", &call_time_limit_ms, 1, 3600000},
      {"host_time ", &host_time, 0, 1},
      {"sandbox_disk_share ", &sandbox_disk_share, 0, INT64_MAX},
      {"sandbox_ram_share ", &sandbox_ram_share, 0, INT64_MAX},
      {"sandbox_focus_frames ", &sandbox_focus_frames, 0, 600},
  };
  for (const auto &l : limits) {
    const size_t n = strlen(l.key);
    if (strncmp(line, l.key, n) != 0) continue;
    char *end = nullptr;
    errno = 0;
    const long long v = strtoll(line + n, &end, 10);  // an overlong number stays at its range's end
    if (end == line + n) continue;
    *l.value = std::clamp<int64_t>(v, l.min, l.max);
    if (*l.value != v || errno == ERANGE)
      host_debugf("config: %s%.*s is %s the %s it may be; %lld used\n", l.key,
                  static_cast<int>(end - (line + n)), line + n, v < l.min ? "below" : "above",
                  v < l.min ? "least" : "most", static_cast<long long>(*l.value));
  }
}

}  // namespace

void tarvolin_use_host_clocks(const tvlua::HostClocks *clocks) { program_clocks = clocks; }

void process_config() {
  // the machine's limits: the defaults, unless the file sets them
  const int64_t host = os_host_memory_bytes();
  machine_memory_limit = host > 0 ? std::clamp(host / 2, kMachineMemoryLimitMin, kMachineMemoryLimitMax)
                                  : kMachineMemoryLimitMax;
  call_time_limit_ms = kCallTimeLimitDefaultMs;
  sandbox_disk_share = kSandboxDiskShareDefault;
  sandbox_ram_share = kSandboxRamShareDefault;
  sandbox_focus_frames = kSandboxFocusFramesDefault;
  host_time = 1;
  char path[1024], drive[1024];
  host_appdata_path("tarvolin_config.txt", path);
  host_appdata_path("drive", drive);
  mkdir(drive, 0755);
  FILE *f = fopen(path, "rb");
  if (f == nullptr) {
    host_debugf("writing default config to %s\n", path);
    const std::string text = std::string("# tarvolin config\n\nmount / ") + drive + "\n";
    if (kelm_save_bytes(path, text.data(), text.size()) != 0)
      fail(1, ("ERROR: could not write to " + std::string(path)).c_str());
    f = fopen(path, "rb");
  }
  char line[2048];
  bool root_mounted = false;
  while (f != nullptr && fgets(line, sizeof line, f) != nullptr) {
    read_limit(line);
    if (strncmp(line, "mount ", 6) != 0) continue;
    const char *s = line + 6;
    char point[256];
    size_t n = 0;
    while (s[n] != 0 && s[n] != ' ' && static_cast<unsigned char>(s[n]) >= 32 && s[n] != 127) n++;
    if (n >= sizeof point) continue;  // a mount point beyond 255 characters is refused
    memcpy(point, s, n);
    point[n] = 0;
    s += n;
    while (*s == ' ') s++;
    char host[2048];
    copy_bounded(host, sizeof host, s);
    host[strcspn(host, "\r\n")] = 0;
    host_debugf("mount: [%s] [%s]\n", point, host);
    boot_services.mount_host_path(point, host);
    if ((strcmp(point, "/") == 0 || point[0] == 0) && host[0] != 0) root_mounted = true;
  }
  if (f != nullptr) fclose(f);
  // The default mount line is written only into a missing file, so a file that holds other
  // lines alone leaves the drive out: say so where a person looks, with the line that mounts it.
  drive_notice[0] = 0;
  if (!root_mounted) {
    const std::string what = std::string("no folder is mounted at /: no line of ") + path +
                             " mounts one, so the files in " + drive + " are not here";
    const std::string how = std::string("to mount the drive, add this line to that file: mount / ") + drive;
    fprintf(stderr, "** %s\n** %s\n", what.c_str(), how.c_str());
    host_debugf("%s\n%s\n", what.c_str(), how.c_str());
    copy_bounded(drive_notice, sizeof drive_notice, (what + "\n" + how).c_str());
  }
  tvlua::tv_set_host_clocks(host_time != 0 ? program_clocks : nullptr);
}

void tarvolin_apply_setting(const char *key, int value) {
  // How a setting's value is stored.
  enum SettingKind : int {
    SETTING_FLAG = 0,    // 1 when the value is not 0
    SETTING_NUMBER = 1,  // the value as given
    SETTING_VOLUME = 2,  // a level clamped to 0..256 (the volume, the dead zone)
  };
  static constexpr struct {
    const char *key;
    int32_t TarvolinConfig::*field;
    SettingKind kind;
  } settings[] = {
      {"fullscreen", &TarvolinConfig::fullscreen, SETTING_FLAG},
      {"pixel_perfect", &TarvolinConfig::pixel_perfect, SETTING_FLAG},
      {"stretch", &TarvolinConfig::stretch, SETTING_FLAG},
      {"blit_720p", &TarvolinConfig::blit_720p, SETTING_FLAG},
      {"allow_highdpi", &TarvolinConfig::allow_highdpi, SETTING_FLAG},
      {"fullscreen_window", &TarvolinConfig::fullscreen_window, SETTING_FLAG},
      {"pixel_scale", &TarvolinConfig::pixel_scale, SETTING_NUMBER},
      {"sdl_render_driver", &TarvolinConfig::sdl_render_driver, SETTING_NUMBER},
      {"volume", &TarvolinConfig::volume, SETTING_VOLUME},
      {"mute_audio", &TarvolinConfig::mute_audio, SETTING_FLAG},
      {"swap_stereo", &TarvolinConfig::swap_stereo, SETTING_FLAG},
      {"battery_saver", &TarvolinConfig::battery_saver, SETTING_FLAG},
      {"network_access", &TarvolinConfig::network_access, SETTING_FLAG},
      {"deadzone", &TarvolinConfig::deadzone, SETTING_VOLUME},
      {"retrace", &TarvolinConfig::retrace, SETTING_FLAG},
      {"view_x", &TarvolinConfig::view_x, SETTING_NUMBER},
      {"view_y", &TarvolinConfig::view_y, SETTING_NUMBER},
      {"view_w", &TarvolinConfig::view_w, SETTING_NUMBER},
      {"view_h", &TarvolinConfig::view_h, SETTING_NUMBER},
  };
  if (key == nullptr) return;
  for (const auto &s : settings) {
    if (strcmp(key, s.key) != 0) continue;
    const int32_t was = config.*s.field;
    config.*s.field = s.kind == SETTING_FLAG     ? value != 0
                      : s.kind == SETTING_NUMBER ? value
                                                 : std::clamp(value, 0, 256);
    // the day's history starts from what the files hold now, before the first save changes them
    if (s.field == &TarvolinConfig::retrace && was == 0 && config.retrace != 0)
      boot_services.history_switched_on();
    return;
  }
}

void tarvolin_apply_settings() {
  const int32_t bits = config.fullscreen + 2 * config.pixel_perfect + 4 * config.allow_highdpi +
                       8 * config.stretch + 16 * config.fullscreen_window + 32 * config.blit_720p;
  if (bits != video_hash0) {
    os_apply_video_config();
    video_hash0 = bits;
  }
  os_lock_audio();  // the mixer reads both on the audio thread
  boot_services.sound_set_volume(config.mute_audio ? 0 : config.volume);
  boot_services.sound_set_stereo_swap(config.swap_stereo);
  os_unlock_audio();
}

void reset_app_state() {
  capture_finish_all();  // a recording running into a reboot is written, not lost
  const int32_t focus = machine_initialised ? app_run.focus : 0;
  app_run = AppRun{};
  app_run.focus = focus;
  machine_initialised = true;
  processes_init();
  reset_boot_screen();
  boot_services.fs_reset();
  static bool sound_inited;
  if (!sound_inited) boot_services.sound_init();
  sound_inited = true;
  app.audio_owner = AUDIO_OWNER_NONE;
  app.exclusive_process = EXCLUSIVE_NONE;
  app.mirrored_process = MIRRORED_NONE;
  app.focused_process = 0;
  boot_services.mount_ram_folder("/ram");
  boot_services.start_sessions();
  process_config();
  set_big_block_cache_limit();
  host_debug("creating root process..");
  Process *root = create_process_from_code("--[[ :: root process :: ]]", "[root]", "[root]", "", "");
  if (root == nullptr) fail(1, "could not create the root process");
  // The library globals are set once more, so the system's code never finds one of them
  // replaced by a system call of the same name. Protected: a failure must not abort.
  tvlua::lua_pushcfunction(root->L, [](tvlua::lua_State *L) {
    tvlua::luaL_openlibs(L);
    return 0;
  });
  if (tvlua::lua_pcall(root->L, 0, 0, 0) != LUA_OK) fail(1, "could not create the root process");
  boot_system(root);
  host_debug("[retrace] init\n");
  const int64_t t0 = os_get_time();
  boot_services.history_open();
  host_debugf("[retrace] ok (%lldms)\n", static_cast<long long>(os_get_time() - t0));
  unpack_exporters();
  if (player_cart != nullptr) {
    player_cart->cursor = 0;
    boot_services.unpack_cart("/ram/cart", player_cart);
  }
  expose_file_argument();
}

void system_frame() {
  // SIGTERM, SIGINT and SIGHUP take the orderly way out, as closing the window does.
  // Nobody is there to ask, so nothing the user has not saved is saved.
  if (kelm_quit_signal() != 0 && !app_run.exit_requested) {
    host_debugf("quit signal %d: quitting without asking; unsaved changes are not saved\n",
                kelm_quit_signal());
    kelm_quit_signal_taken();
    app_run.exit_requested = 1;
  }
  if (app_run.reboot_requested && app.exclusive_process == EXCLUSIVE_NONE) {
    boot_services.flush_dirty_mounts_immediately();
    keep_unsaved_carts();
    host_debug("--- rebooting ---\n\n");
    reset_app_state();
  }
  if (app_run.exit_requested) {
    const int status = app_run.run_failed != 0 ? 1 : 0;
    if (app.exclusive_process == EXCLUSIVE_NONE) tarvolin_exit(status);
    host_debug("[tarvolin_exit] (waiting for atomic operation to complete)\n");
    if (++app_run.exit_wait > 60) tarvolin_exit(status);
  }
  if (!app_run.video_configured) os_apply_video_config();
  if (!first_frame_done) {
    first_frame_done = true;
    os_system_init();
    boot_services.sockets_init();
  }
  start_frame();
  run_process_frame();
  end_if_root_stopped();
  boot_services.flush_dirty_mounts_delayed();
  boot_services.net_frame();
  boot_services.sync_fs(0);
  app_run.frame_count++;
  end_frame();
  if (app_run.frame_count % 60 == 0) boot_services.refresh_session();
}

int tarvolin_signal(int code) {
  static constexpr struct {
    Signal code;
    int32_t AppRun::*flag;
  } flags[] = {{Signal::quit, &AppRun::exit_requested},
               {Signal::reboot, &AppRun::reboot_requested},
               {Signal::boot_line_colours, &AppRun::boot_line_colours},
               {Signal::latch, &AppRun::latch},
               {Signal::wm_ready, &AppRun::wm_ready},
               {Signal::wm_asks_quit, &AppRun::wm_asks_quit},
               {Signal::run_failed, &AppRun::run_failed}};
  const auto sig = static_cast<Signal>(code);
  if (sig == Signal::user_input) {
    app_run.last_input_time = os_get_time();
    return 1;
  }
  if (sig == Signal::export_players) {  // the exporter copies cart files: what is only in RAM goes first
    boot_services.flush_dirty_mounts_immediately();
    boot_services.export_players();
    return 1;
  }
  if (sig == Signal::write_back_and_drop ||
      sig == Signal::write_back) {  // now, not when the delay has passed
    boot_services.flush_dirty_mounts_immediately();
    if (sig == Signal::write_back_and_drop) boot_services.delete_clean_ram_mounts();
    return 1;
  }
  for (const auto &f : flags)
    if (f.code == sig) {
      app_run.*f.flag = 1;
      return 1;
    }
  return 0;
}

void tarvolin_start(int argc, char **argv) {
  // a machine started again in the same process (the desktop tests start several) writes its
  // own home's log, not the one an earlier machine left open
  host_close_log();
  kelm_set_argv0(argc > 0 && argv != nullptr && argv[0] != nullptr ? argv[0] : "");
  install_kernel_services();
  capture_install();
  char dat_path[1024];
  host_program_path("tarvolin.dat", dat_path);
  config_set_defaults();
  process_arguments(argc, argv);  // before the first log line: the log follows "-home"
  host_use_home(config.home);
  // No display (a shell over ssh, say): a workstation nobody can see must not run on unseen.
  char why[256];
  if (!config.headless && !os_start_video(why, sizeof why)) {
    fprintf(stderr, "tarvolin: cannot open a window: %s, use -x to run headless\n", why);
    host_debugf("cannot open a window: %s\n", why);
    tarvolin_exit(1, false);
  }
  kelm_set_bad_free_fatal(true);  // a corrupted heap is not survivable
  load_tarvolin_dat_files(dat_path);
  // An exported player has no data file of its own, only the one the exporter wrote beside it;
  // its runtime cart is the system (a /system on the host drive does not replace it).
  char player_path[1024];
  host_program_path("sysrom.dat", player_path);
  const char *damage = nullptr;
  const bool player = num_dat_files == 0 && load_player_data(player_path, &damage);
  snprintf(dat_path_tried, sizeof dat_path_tried, "%s", dat_path);
  snprintf(player_path_tried, sizeof player_path_tried, "%s", player_path);
  player_data_path[0] = 0;
  if (player || damage != nullptr) snprintf(player_data_path, sizeof player_data_path, "%s", player_path);
  if (damage != nullptr) fail_damaged_player(damage);
  if (player) {
    host_debugf("player data: %s\n", player_path);
    config.use_system_rom = 1;
    // the exporter's text names the player's window
    char title[256] = "";
    const Buffer *text = dat_files[0];
    for (int i = 0; i < text->length && i < static_cast<int>(sizeof title) - 1; i++)
      title[i] = text->data[i] < 32 || text->data[i] == 127 ? '_' : static_cast<char>(text->data[i]);
    if (title[0] != 0) os_set_window_title(title);
  }
  srand(static_cast<unsigned>(time(nullptr)));
  host_debugf("booting tarvolin %s\n", kTarvolinVersion);
  host_debugf("build: %s\n", TARVOLIN_BUILD_STAMP);
  reset_app_state();
}

void tarvolin_main(int argc, char **argv) {
  kelm_catch_quit_signals();
  tarvolin_start(argc, argv);
  for (;;) system_frame();
}
