// The workstation's wiring: the drawing layer and the typed arrays install themselves; the
// engine's log goes to the machine's; the kernel's table gets the file layer (object text,
// paths, mounts, captures' files, MD5), the synthesiser, the network (globals, sockets, score
// channels, sessions) and the host's audio lock; and the file layer's and the boot's tables
// get the data file, mounts, file history, sound device and network frame.
#include "programs/tarvolin_wiring.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/kelm.h"
#include "engine/path.h"
#include "workstation/fs/export.h"
#include "workstation/fs/fsapi.h"
#include "workstation/fs/host_text.h"
#include "workstation/fs/md5.h"
#include "workstation/fs/pdisk.h"
#include "workstation/fs/qoi.h"
#include "workstation/fs/retrace.h"
#include "workstation/fs/services.h"
#include "workstation/fs/vok.h"
#include "workstation/kernel/audioapi.h"
#include "workstation/kernel/boot.h"
#include "workstation/kernel/buffer.h"
#include "workstation/host/host.h"
#include "workstation/kernel/host.h"
#include "workstation/gfx/install.h"
#include "workstation/gfx/lilfont.h"
#include "workstation/gfx/print.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/services.h"
#include "workstation/net/gurl.h"
#include "workstation/net/net.h"
#include "workstation/net/scoresub.h"
#include "workstation/net/session.h"
#include "workstation/net/sockets.h"
#include "workstation/synth/synth.h"
#include "workstation/userdata/userdata.h"

namespace {

void fs_reset() {
  tvfs::pfile_init();
  tvfs::pfile_reset();
}

int mount_ram(const char *path) { return tvfs::mount_ram_folder(path); }
int mount_host(const char *point, const char *host) { return tvfs::mount_host_path(point, host); }

Buffer *read_file(const char *path) {
  tvfs::FileRecord *f = tvfs::pfopen(path, "r");
  if (f == nullptr) return nullptr;
  Buffer *out = create_buffer_2(f->contents != nullptr ? f->contents->length : 0, BUFFER_GROUP_STARTUP);
  if (f->contents != nullptr) bwrite(f->contents->data, 1, f->contents->length, out);
  tvfs::pfclose(f);
  return out;
}

void unpack_rom(const char *folder, Buffer *rom, int mount, int keep_existing) {
  if (mount) tvfs::mount_ram_folder(folder);
  if (rom != nullptr) tvfs::populate_ram_folder_from_tvq_rom_buffer_ex(folder, rom, keep_existing);
}

void make_cart_folder(const char *path) { tvfs::pmkdir(path); }

// Every file below a host-drive folder of /system copied into RAM.
void shadow_folder(const char *path) {
  tvfs::Listing *l = tvfs::create_listing();
  tvfs::pflist(path, nullptr, l);
  for (int i = 0; i < l->count; i++) {
    const char *name = reinterpret_cast<const char *>(l->item[i]->data);
    const size_t n = strlen(name);
    const bool folder = n > 0 && name[n - 1] == '/';
    const std::string child = kelm_join_path(path, std::string_view(name, folder ? n - 1 : n));
    if (folder)
      shadow_folder(child.c_str());
    else
      tvfs::pfshadow(child.c_str());
  }
  tvfs::destroy_listing(l);
}

void shadow_system_patch() { shadow_folder("/system"); }

void expose_file_argument(const char *host_path, const char *ram_path) {
  const int kind = tvfs::tvq_path_kind(host_path);
  if (kind == 0) {
    tvfs::mount_host_path(ram_path, host_path);
    return;
  }
  tvfs::pmkdir(ram_path);
  // a file larger than any cart of its form is no cart: it is not read
  struct stat st;
  if (stat(host_path, &st) == 0 && st.st_size > tvfs::max_cart_file_bytes(kind)) {
    printf("** not a cart (too large): %s\n", host_path);
    return;
  }
  Buffer *b = create_buffer_from_file(host_path);
  if (b == nullptr) return;  // the cart folder stays empty
  b->cursor = 0;
  if (kind == 1) tvfs::populate_ram_folder_from_tvq_buffer(ram_path, b);
  if (kind == 2) tvfs::populate_ram_folder_from_tvq_rom_buffer(ram_path, b);
  if (kind == 3) tvfs::populate_ram_folder_from_tvq_png_buffer(ram_path, b);
  destroy_buffer(b);
}

// An exported player's cart, in whichever form the exporter found the cart file.
void unpack_cart(const char *folder, Buffer *cart) {
  tvfs::mount_ram_folder(folder);
  tvfs::populate_ram_folder_from_player_cart(folder, cart);
}

// The stored volume and swap from the start: the mixer would otherwise stay silent until the
// system applies its settings.
void sound_init() {
  sonq_init(sonq_program_mixer());
  sonq_set_volume(sonq_program_mixer(), config.mute_audio ? 0 : config.volume);
  sonq_set_stereo_swap(sonq_program_mixer(), config.swap_stereo);
}
void sound_volume(int32_t v) { sonq_set_volume(sonq_program_mixer(), v); }
void sound_swap(int32_t f) { sonq_set_stereo_swap(sonq_program_mixer(), f); }
// The synthesiser mixes at most 8,192 frames a call; a larger device buffer takes several.
void sound_mix(int16_t *stream, int frames) {
  for (int done = 0; done < frames; done += SONQ_MAX_MIX_FRAMES)
    sonq_mix(sonq_program_mixer(), stream + 2 * done, std::min(frames - done, SONQ_MAX_MIX_FRAMES));
}

const char *active_session_field(int field) {
  const session *s = get_active_session();
  if (s == nullptr) return nullptr;
  switch (field) {
    case SESSION_USER_ID:
      return s->user_id;
    case SESSION_NAME:
      return s->name;
    case SESSION_DATA:
      return s->data;
    case SESSION_LOGIN_TOKEN:
      return s->login_token;
    case SESSION_ENDPOINT:
      return s->endpoint;
    case SESSION_PUBLIC_NAME:
    case SESSION_PUBLIC_DATA: {
      const char *line = mavuser_published(s->user_id);
      if (line == nullptr) return nullptr;
      static char fields[2][512];
      const char *cur = line;
      get_fragment(line, 80, &cur, fields[0]);  // the date
      get_fragment(line, 80, &cur, fields[0]);
      get_fragment(line, 512, &cur, fields[1]);
      return fields[field == SESSION_PUBLIC_NAME ? 0 : 1];
    }
    default:
      return nullptr;
  }
}

// The captures' files: the bytes stored as the whole file by the file layer's one writer, so
// a file that did not reach the disk (a full disk) is no stored capture.
int write_whole_file(const char *path, const void *data, size_t len, const char *mode) {
  return tvfs::write_whole(path, mode, {{data, len}}).empty() ? 0 : -1;
}

int host_file_of(const char *path, char *out, size_t cap) {
  int kind = 0;
  Buffer *origin = tvfs::resolve_to_origin(path, &kind, 0);
  if (origin == nullptr) return 0;
  const size_t n = static_cast<size_t>(std::max(origin->length, 0));
  const bool host = kind == tvfs::MOUNT_HOST && n > 0 && n < cap;
  if (host) {
    memcpy(out, origin->data, n);
    out[n] = 0;
  }
  destroy_buffer(origin);
  return host ? 1 : 0;
}

uint8_t *qoi_rgba(const uint8_t *rgba, int w, int h, size_t *len) {
  const tvfs::QoiDescription d{static_cast<uint32_t>(w), static_cast<uint32_t>(h), 4, 1};
  return tvfs::qoi_encode(rgba, &d, len);
}

}  // namespace

void tarvolin_install_services() {
  tvhost::host_install();
  gfx_install();
  userdata_install();
  // the engine's parts the machine runs on (controllers, window, audio) log into its log
  static constexpr KelmLogServices engine_log = {.write = host_debug};
  kelm_set_log_services(&engine_log);
  kernel_net_table().install_entries([](NetServices &n) {
    n.socket_add_public_c_functions = net_add_public_c_functions;  // the network globals
    n.delete_sockets_by_process = delete_sockets_by_process;
    n.remove_scoresub_references = remove_scoresub_references;
    n.update_all_sockets = update_all_sockets;
    n.count_sockets = count_sockets;
    n.count_sockbufs = count_sockbufs;
    n.active_session_field = active_session_field;
    n.loaded_session_user_id = get_session;
    n.end_network_workers = gurl_shutdown;
  });
  gurl_init();
  kernel_file_table().install_entries([](FileServices &k) {
    k.stringify_object = tvfs::stringify_object;
    k.destringify_object = tvfs::destringify_object;
    k.fs_add_public_c_functions = tvfs::fs_add_public_c_functions;
    k.normalise_tarvolin_path = tvfs::normalise_tarvolin_path;
    k.collapse_path = tvfs::collapse_path;
    k.directory_exists = [](const char *path) { return tvfs::pdisk_directory_exists(path, 1); };
    k.count_file_records = tvfs::pdisk_num_pfiles;
    k.convert_host_text = [](const char *text, size_t len, int to_host, std::string &out) {
      if (to_host)
        tvfs::encode_host_text(std::string(text, len).c_str(), out);
      else
        tvfs::decode_host_text({reinterpret_cast<const uint8_t *>(text), len}, out);
    };
    k.mount_p_path = tvfs::mount_p_path_for_process;
    k.file_exists = tvfs::pdisk_file_exists;
    k.capture_write_file = write_whole_file;
    k.sandbox_may_write = tvfs::sandbox_may_write;
    k.sandbox_folder = [](const char *home_prog, char *out, size_t cap) {
      snprintf(out, cap, "%s", tvfs::sandbox_home(home_prog).c_str());
      return out[0] != 0 ? 1 : 0;
    };
    k.capture_host_file = host_file_of;
    k.md5 = tvfs::md5;
  });
  tvfs::pdisk_install_kernel_services();
  kernel_startup_table().install_entries([](StartupServices &c) { c.qoi_encode = qoi_rgba; });
  synth_install();
  audio_install();        // audio ownership, on the host's audio lock
  tvfs::FsServices fs{};  // entries left null keep their stand-ins
  fs.kelm_debug = host_debug;
  fs.get_dat_file = get_dat_file;
  fs.print_kqscii = print_kqscii;
  fs.lil_font_dat = lil_font_dat.data();
  fs.retrace_setting = [] { return static_cast<int>(config.retrace); };
  tvfs::fs_set_services(&fs);
  static constexpr BootServices boot = {
      .fs_reset = fs_reset,
      .mount_ram_folder = mount_ram,
      .mount_host_path = mount_host,
      .read_file = read_file,
      .unpack_rom = unpack_rom,
      .make_cart_folder = make_cart_folder,
      .get_ext = tvfs::get_ext,
      .expose_file_argument = expose_file_argument,
      .shadow_system_patch = shadow_system_patch,
      .flush_dirty_mounts_delayed = tvfs::flush_dirty_mounts_delayed,
      .flush_dirty_mounts_immediately = tvfs::flush_dirty_mounts_immediately,
      .sync_fs = tvfs::sync_fs,
      .keep_unsaved_carts = tvfs::keep_unsaved_carts,
      .delete_clean_ram_mounts = tvfs::delete_clean_ram_mounts,
      .history_open = tvfs::retrace_open,
      .history_close = tvfs::retrace_close,
      .history_switched_on = [] { tvfs::retrace_event(tvfs::RETRACE_OPEN, nullptr, nullptr); },
      .sound_init = sound_init,
      .sound_set_volume = sound_volume,
      .sound_set_stereo_swap = sound_swap,
      .sound_mix = sound_mix,
      .unpack_cart = unpack_cart,
      .export_players = [] { tvfs::do_export(cproc); },
      .start_sessions = mavuser_init,
      .sockets_init = sockets_init,
      .sockets_exit = sockets_exit,
      .net_frame = net_frame,
      .refresh_session = [] { update_session(get_active_session()); },
  };
  boot_set_services(&boot);
}
