// Start-up, the boot sequence (also the reboot), the frame loop and the orderly exit: the
// settings record `config`, the run-time fields of the machine that these and the host layer
// keep, the data file's records, and what the boot needs of the layers above the kernel
// (files and mounts, the synthesiser), installed by the program with boot_set_services.
#pragma once

#include <cstdint>

// Where /system came from at boot (what stat(STAT_SYSTEM_SOURCE) answers).
enum SystemSource : int32_t {
  SYSTEM_FROM_DATA_FILE = 0,  // the system cartridge of the data file
  SYSTEM_FROM_HOST = 1,       // a modified /system on the host drive
  SYSTEM_PATCHED = 2,         // the system cartridge with the host's patches
};

struct Buffer;
namespace tvlua {
struct HostClocks;
}

constexpr const char *kTarvolinVersion = "0.3.0b";
constexpr int kMaxDatFiles = 64;
constexpr uint32_t kMaxDatRecord = 33554432;

// Which renderer the host window asks for (the setting "sdl_render_driver").
enum RenderDriver : int32_t {
  RENDER_DRIVER_DEFAULT = 0,  // the platform's own choice
  RENDER_DRIVER_OPENGL = 1,   // OpenGL, asked for by hint before the window is made
};

struct TarvolinConfig {
  int32_t fullscreen, pixel_perfect, stretch, blit_720p, allow_highdpi;
  int32_t sdl_render_driver;  // RenderDriver
  int32_t fullscreen_window, pixel_scale;
  // A part of the picture shown alone at the largest whole scale the window holds (a player
  // shows its cart's display so); a width or height of 0 shows the whole picture.
  int32_t view_x, view_y, view_w, view_h;
  int32_t retrace, volume, mute_audio, swap_stereo, network_access, battery_saver, deadzone;
  char home[1024];           // "-home": the per-user data folder, empty for the default
  char file_argument[1024];  // the cart or file named on the command line
  char file_ram_path[1200];  // where the file argument is found in the file system
  int32_t use_system_rom;    // "-use_system_rom"
  int32_t headless;          // "-x"
  int32_t display_index;     // "-display", -1 for none
};
extern TarvolinConfig config;

// The pointer lock: what the window manager's mouse-lock flags byte asks for (any other value
// unlocks) and what AppRun::mouse_locked holds.
enum MouseLock : int32_t {
  MOUSE_UNLOCKED = 0,
  MOUSE_LOCKED = 4,  // the pointer is held in place; its moves are summed as relative motion
};

// The fields of the machine's run-time record that start-up, the host layer, input and video
// out keep (the scheduler keeps the exclusive process and the audio owner in `app`). Cleared
// by every boot except `focus`.
struct AppRun {
  int32_t focus;
  uint64_t focus_time;
  int32_t boot_line_colours;  // Signal::boot_line_colours
  int32_t latch;              // Signal::latch, read back by STAT_LATCH
  int32_t video_configured;
  int32_t boot_finished;  // the window manager's picture has been shown
  int32_t wm_ready;       // Signal::wm_ready
  int32_t system_source;  // SystemSource
  int32_t mouse_locked;   // MouseLock
  int32_t locked_acc_x, locked_acc_y;
  int32_t skip_next_locked_move;
  int64_t last_input_time;  // host ms
  int32_t button_held;      // a button was pressed past 64 at the last button update
  int32_t half_rate_frame;
  uint64_t frame_count;
  uint64_t boot_start;  // frame count when the boot screen started; 0 unset
  int32_t reboot_requested;
  int32_t exit_requested;
  int32_t exit_wait;
  // Signal::wm_asks_quit: the window manager asks the user before the machine quits (unsaved work), so
  // the host's quit and window close go to it as a message instead of ending the machine
  int32_t wm_asks_quit;
  // Signal::run_failed: what the machine ran failed, so its exit, when it comes, is no success
  int32_t run_failed;
};
extern AppRun app_run;

// What the boot needs of the file layer and the synthesiser. Every entry has a stand-in that
// says what it does; the program installs the real ones before tarvolin_main.
struct BootServices {
  // Files. fs_reset: the file and mount tables emptied (stand-in: nothing). mount_ram_folder
  // and mount_host_path: 0 on success (stand-ins: refuse, -1). read_file: the whole virtual
  // file in a new Buffer, NULL when it cannot be opened (stand-in: NULL). unpack_rom: a .tvq.rom
  // image unpacked into a RAM folder, created as a mount first when `mount` is set (stand-in:
  // nothing). expose_file_argument: the host file or folder made visible at `ram_path`, as a
  // cart folder when its extension is a cart form (stand-in: nothing). shadow_system_patch:
  // every file of the host drive's /system copied into RAM (stand-in: nothing).
  void (*fs_reset)();
  int (*mount_ram_folder)(const char *path);
  int (*mount_host_path)(const char *mount_point, const char *host_path);
  Buffer *(*read_file)(const char *path);
  void (*unpack_rom)(const char *folder, Buffer *rom, int mount, int keep_existing);
  void (*make_cart_folder)(const char *path);
  // The extension of a host path as the file layer reads it ("tvq.png", "txt", ""); stand-in: "".
  const char *(*get_ext)(const char *path);
  void (*expose_file_argument)(const char *host_path, const char *ram_path);
  void (*shadow_system_patch)();
  // Write-back: of mounts whose delay has passed, of every dirty mount, and the host sync.
  // Stand-ins: nothing is ever dirty.
  void (*flush_dirty_mounts_delayed)();
  void (*flush_dirty_mounts_immediately)();
  void (*sync_fs)(int force);
  // After the last write-back, before the tables are dropped: every cart that could still not
  // be written back is saved as a copy in the host folder and named on standard error; how
  // many there were. Stand-in: 0, nothing is ever dirty.
  int (*keep_unsaved_carts)(const char *host_folder);
  // Forgets the RAM folders of cart mounts that hold no unsaved change; stand-in: nothing.
  void (*delete_clean_ram_mounts)();
  // The file history: opened at every boot, closed at exit. Stand-ins: nothing is recorded.
  void (*history_open)();
  void (*history_close)();
  void (*history_switched_on)();  // records the open event of the day
  // Synthesiser. sound_init: once per run; sound_mix: frames of 16-bit stereo into the stream
  // on the audio thread. Stand-ins: nothing, and silence.
  void (*sound_init)();
  void (*sound_set_volume)(int32_t v);
  void (*sound_set_stereo_swap)(int32_t flag);
  void (*sound_mix)(int16_t *stream, int frames);
  // An exported player's cart (the bytes of a cart file in any of its forms) unpacked into a
  // new RAM folder. Stand-in: nothing, the folder stays missing.
  void (*unpack_cart)(const char *folder, Buffer *cart);
  // Signal::export_players, after every dirty cart mount is written back: the players exported from the
  // parameter block in the calling process's RAM. Stand-in: nothing is exported.
  void (*export_players)();
  // The user sessions and the user-data cache, started by every boot before the root process
  // exists. Stand-in: nothing, no sessions.
  void (*start_sessions)();
  // The network. sockets_init on the first frame, sockets_exit at exit; net_frame after each
  // frame's write-back (score channels, bulk user data, HTTP jobs and their callbacks);
  // refresh_session every 60th frame. Stand-ins: nothing.
  void (*sockets_init)();
  void (*sockets_exit)();
  void (*net_frame)();
  void (*refresh_session)();
};
void boot_set_services(const BootServices *s);  // nullptr restores every stand-in
const BootServices &boot_standin_services();
extern const BootServices &boot_services;  // the table in force; set only through the call above

// The workstation's main: start-up, boot, then frames until the machine exits (the process
// ends with its exit status; this never returns).
[[noreturn]] void tarvolin_main(int argc, char **argv);
// Start-up and the first boot without the frames: what tarvolin_main does before its loop.
void tarvolin_start(int argc, char **argv);
// The host's clocks that the machine's charges follow (a big allocation's host cost, the call
// time limit's clock; see tvlua::HostClocks), installed by every boot's reading of the
// configuration (process_config): the program gives the host's own before it starts the
// machine. A machine started without them (a test that boots it in-process), or whose
// configuration says "host_time 0", runs on the interpreter's own count instead, so that what
// its processes do in a given number of frames is the same on any host.
void tarvolin_use_host_clocks(const tvlua::HostClocks *clocks);

// The pieces of start-up, exposed for tests.
void config_set_defaults();
void process_arguments(int argc, char **argv);
void load_tarvolin_dat_files(const char *path);
// An exported player's data file ("sysrom.dat": a text, the runtime cart, the user's cart when
// one was embedded, 4 and the option value, each length u32 big-endian) as the records the
// boot reads: 0 the text, 1 the runtime cart (booted as /system); the cart is kept for
// /ram/cart. False (nothing loaded) when the file is missing or not of that shape; for a file
// of another shape `why` (when given) says what is wrong with it, and stays null for a missing one.
bool load_player_data(const char *path, const char **why = nullptr);
Buffer *get_dat_file(int index);  // cursor reset to 0; NULL outside the records read
int get_dat_file_count();
void process_config();
void reset_app_state();
void system_frame();
void tarvolin_apply_setting(const char *key, int value);
void tarvolin_apply_settings();

// Machine signals that the start-up and video out answer (user input, quit, reboot, the boot
// screen's flags, the window manager's, the write-backs and the export); 1 when the code was
// one of them.
int tarvolin_signal(int code);
