// The classes of every call a process can make (see sandbox.h).
#include "workstation/kernel/sandbox.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "workstation/kernel/process.h"

using namespace tvlua;

namespace {

using enum CallClass;

// Each row: the global, its class and what it does for a sandboxed caller. Aliases have rows of
// their own, so that each name a process sees is classed.
constexpr ProcessCall kCalls[] = {
    {"deli", own, "the tables it is given"},
    {"add", own, "the tables it is given"},
    {"del", own, "the tables it is given"},
    {"count", own, "the tables it is given"},
    {"time", own, "its own time"},
    {"t", own, "its own time"},
    {"stat", checked,
     "its own status values; of the machine's, no other process's sockets (0), the CPU figures only as its "
     "own (301, 304: the machine's would show the keys typed into other windows), the byte buffers only as "
     "its program tree's (308, 309, for the same reason), of the users only the signed-in one's id (70 lists "
     "it alone) and the name and icon the service publishes for it, and the "
     "person's keys (any key, both control keys, a button held) only while its program tree has the focus"},
    {"date", own, "dates, from the host's clock"},
    {"_kstat", checked, "nothing of the session: neither the login token nor its endpoint (nil)"},
    {"cls", own, "draws on its own display"},
    {"fillp", own, "its own draw state"},
    {"pset", own, "draws on its own display"},
    {"pget", own, "reads its own display"},
    {"fset", own, "its own sprite flags"},
    {"fget", own, "its own sprite flags"},
    {"mset", own, "its own map"},
    {"mget", own, "its own map"},
    {"camera", own, "its own draw state"},
    {"clip", own, "its own draw state"},
    {"rectfill", own, "draws on its own display"},
    {"rect", own, "draws on its own display"},
    {"ovalfill", own, "draws on its own display"},
    {"circfill", own, "draws on its own display"},
    {"oval", own, "draws on its own display"},
    {"circ", own, "draws on its own display"},
    {"rrect", own, "draws on its own display"},
    {"rrectfill", own, "draws on its own display"},
    {"line", own, "draws on its own display"},
    {"tline3d", own, "draws on its own display"},
    {"sspr", own, "draws on its own display"},
    {"spr", own, "draws on its own display"},
    {"_draw_map", own, "draws on its own display"},
    {"blit", own, "copies between its own arrays and display"},
    {"_print_kqscii", own, "prints on its own display"},
    {"_printh", checked,
     "a line on the machine's standard output, which the person reads in the host's terminal: its "
     "controls (C0, DEL, C1) and bytes that are no UTF-8 shown as '?', so it neither moves, clears nor "
     "recolours that terminal"},
    {"printh", checked,
     "a line on the machine's standard output, which the person reads in the host's terminal: its "
     "controls (C0, DEL, C1) and bytes that are no UTF-8 shown as '?', so it neither moves, clears nor "
     "recolours that terminal"},
    {"_count_p", own, "counts its arguments"},
    {"cursor", own, "its own draw state"},
    {"color", own, "its own draw state"},
    {"pal", own, "its own palettes"},
    {"palt", own, "its own palettes"},
    {"note", checked, "the one sound output the person hears: taken only by the audio claims' order"},
    {"sfx", checked, "the one sound output the person hears: taken only by the audio claims' order"},
    {"music", checked, "the one sound output the person hears: taken only by the audio claims' order"},
    {"vok", own, "object text of the values it is given"},
    {"_vok", own, "object text of the values it is given"},
    {"_vok_raw", own, "object text of the values it is given"},
    {"unvok", own, "object text of the values it is given"},
    {"create_delta", own, "deltas of the texts it is given"},
    {"apply_delta", own, "deltas of the texts it is given"},
    {"fetch", checked, "reads /system and its own folder"},
    {"store", checked, "writes only its own folder"},
    {"_fetch_local", checked, "reads /system and its own folder"},
    {"_store_local", checked, "writes only its own folder"},
    {"_cache_store", refused, "writes nothing into the cache every program reads"},
    {"_cache_fetch", checked,
     "the download cache every program shares (what the person fetched): nothing for a sandboxed program"},
    {"_fetch_retrace", checked, "the file history of its own folder, checked on the path the query reads"},
    {"_fetch_retrace_metadata", checked,
     "the file history of its own folder, checked on the path the query reads"},
    {"_list_retrace_by_day", checked,
     "the file history of its own folder, checked on the path the query reads"},
    {"_list_retrace_by_loc", checked,
     "the file history of its own folder, checked on the path the query reads"},
    {"_list_retrace_folder_moment", checked,
     "the file history of its own folder, checked on the path the query reads"},
    {"_retrace_get_attr", checked, "the file history of its own folder, checked on the path the query reads"},
    {"_fetch_remote", checked, "downloads of its own, which never carry the person's token"},
    {"_fetch_remote_result", checked, "only its own downloads"},
    {"_fetch_metadata_from_file", checked, "reads /system and its own folder"},
    {"_store_metadata_str_to_file", checked, "writes only its own folder"},
    {"_ls", checked, "lists /system and its own folder"},
    {"_mkdir", checked, "makes folders only in its own folder"},
    {"_fstat", checked, "/system and its own folder"},
    {"_fid", checked, "/system and its own folder"},
    {"_fullpath", own, "path text"},
    {"ls", checked, "lists /system and its own folder"},
    {"mkdir", checked, "makes folders only in its own folder"},
    {"fstat", checked, "/system and its own folder"},
    {"fullpath", own, "path text"},
    {"_cart_state", checked, "only its own carts"},
    {"_keep", checked, "keeps copies only in its own folder"},
    {"_kept", checked, "only its own files"},
    {"_carts_held", checked, "only its own carts, and no host folder"},
    {"cp", checked, "from /system and its own folder into its own folder"},
    {"_fcopy", checked, "from /system and its own folder into its own folder"},
    {"_fdelete", checked, "deletes only in its own folder"},
    {"pid", own, "its own id"},
    {"_send_message_raw", checked,
     "to any process, marked as sandboxed: the system's programs take no input and carry out no request of "
     "it; sent at the frame's start, so its clock times no other program's slice"},
    {"send_message", checked,
     "to any process, marked as sandboxed: the system's programs take no input and carry out no request of "
     "it; sent at the frame's start, so its clock times no other program's slice"},
    {"_read_message", own, "its own inbox"},
    {"chr", own, "the text it is given"},
    {"ord", own, "the text it is given"},
    {"tokenoid", own, "the text it is given"},
    {"rnd", own, "its own random numbers"},
    {"srand", own, "its own random numbers"},
    {"abs", own, "the numbers it is given"},
    {"sgn", own, "the numbers it is given"},
    {"max", own, "the numbers it is given"},
    {"min", own, "the numbers it is given"},
    {"mid", own, "the numbers it is given"},
    {"sqrt", own, "the numbers it is given"},
    {"cos", own, "the numbers it is given"},
    {"sin", own, "the numbers it is given"},
    {"atan2", own, "the numbers it is given"},
    {"flr", own, "the numbers it is given"},
    {"ceil", own, "the numbers it is given"},
    {"userdata", own, "arrays of its own"},
    {"vec", own, "arrays of its own"},
    {"get", own, "its own arrays"},
    {"set", own, "its own arrays"},
    {"_flip", own, "ends its own slice"},
    {"flip", own, "ends its own slice"},
    {"split", own, "the text it is given"},
    {"_ext", own, "path text"},
    {"_path", own, "path text"},
    {"_hloc", own, "path text"},
    {"_get_userland_clipboard_text", checked,
     "the machine's clipboard, shared by every program: read only while its program tree has the focus, "
     "else \"\""},
    {"_set_userland_clipboard_text", checked,
     "the machine's clipboard, shared by every program: written only while its program tree has the focus"},
    {"_yielded_to_escape_slice", own, "its own threads"},
    {"_create_process_from_code", checked,
     "sandboxed children only, whose program lies in its own folder (any other is refused)"},
    {"_run_process_slice", checked, "only itself and its descendants"},
    {"_kill_process", checked, "only itself and its descendants"},
    {"_close_process_host_resources", checked, "only itself and its descendants"},
    {"_halt", own, "ends itself (its parent is told, as of any end)"},
    {"_mount", refused, "mounts nothing"},
    {"mount", refused, "mounts nothing"},
    {"_set_draw_target", own, "draws into its own arrays"},
    {"_pwd", own, "its own working folder"},
    {"_cd", checked,
     "its own working folder, into /system, its own folder and the folders above it only: no other folder "
     "of the drive is found there"},
    {"pwd", own, "its own working folder"},
    {"cd", checked,
     "its own working folder, into /system, its own folder and the folders above it only: no other folder "
     "of the drive is found there"},
    {"_normalise_userland_path", own, "path text"},
    {"norm", checked,
     "path text, its folding traced on the machine's standard output, which the person reads in the host's "
     "terminal: its controls and bytes that are no UTF-8 shown as '?'"},
    {"_is_well_formed_hub_path", own, "path text"},
    {"load", own, "compiles code into its own state"},
    {"_blit_process_video", checked, "only its own and its descendants' displays"},
    {"_process_state", checked,
     "whether itself or a descendant runs, ended or failed; any other is none (-1)"},
    {"_get_process_display_size", checked, "only its own and its descendants' displays"},
    {"_get_process_list", checked, "only itself and its descendants"},
    {"_process_tree", checked, "only itself and its descendants"},
    {"_share_allows", own, "a rule over the counts it is given"},
    {"_apply_system_settings", refused, "leaves the machine's settings to the person"},
    {"_signal", checked,
     "no captures (screenshot, label, GIF, audio), quit, reboot, export, write-back, desktop mount, "
     "holding the machine alone, nor the system's own boot and window-manager requests; a note of input "
     "only while its program tree has the focus; its sound's priority, its heap, buttons and priority, a "
     "mount hold and the latch act as for any program"},
    {"_warp_mouse", refused, "leaves the pointer to the person"},
    {"_set_spr", own, "its own sprites"},
    {"_map_ram", own, "its own memory"},
    {"_unmap_ram", own, "its own memory"},
    {"_update_buttons", checked,
     "the person's keys and controllers: read only while its program tree has the focus, else none pressed"},
    {"_set_input_focus", refused, "leaves the focus to the person"},
    {"_sandbox_focus_frames", own, "a setting of the desktop's focus"},
    {"_set_host_window_icon", refused, "leaves the host window's icon alone"},
    {"_set_host_window_title", refused, "leaves the host window's title alone"},
    {"_fetch_udat", checked, "a user's name and icon as the service publishes them, nothing of the sessions"},
    {"fetch_udat", checked, "a user's name and icon as the service publishes them, nothing of the sessions"},
    {"_modify_user_session", refused, "changes no account"},
    {"_scoresub", refused, "posts and reads no scores, whose requests go as the person's account"},
    {"_md5", own, "digests of the text it is given"},
    {"_crc", own, "digests of the text it is given"},
    {"_strindex", own, "the text it is given"},
    {"btn", own, "its own buttons, as its last _update_buttons read them"},
    {"btnp", own, "its own buttons, as its last _update_buttons read them"},
    {"peek", own, "its own memory"},
    {"poke", own, "its own memory"},
    {"peek2", own, "its own memory"},
    {"poke2", own, "its own memory"},
    {"peek4", own, "its own memory"},
    {"poke4", own, "its own memory"},
    {"peek8", own, "its own memory"},
    {"poke8", own, "its own memory"},
    {"_ppeek", checked, "only its own and its descendants' memory"},
    {"_ppeek4", checked, "only its own and its descendants' memory"},
    {"memcpy", own, "its own memory"},
    {"memset", own, "its own memory"},
    {"_req_host_clipboard_text", own, "does nothing: reads no clipboard"},
    {"_get_host_clipboard_text", checked,
     "the host's clipboard (what the person copied): read only while its program tree has the focus, else "
     "\"\""},
    {"_set_host_clipboard_text", refused, "writes nothing on the host's clipboard"},
    {"_open_host_path", refused, "opens nothing on the host"},
    {"_create_tcp_socket", checked, "connections of its own, no listener"},
    {"_create_udp_socket", checked, "sockets of its own, no listener"},
    {"_close_socket", checked, "only its own sockets"},
    {"_read_socket", checked, "only its own sockets"},
    {"_sock_status", checked, "only its own sockets"},
    {"_accept_socket", checked, "only its own sockets"},
    {"_write_socket", checked, "only its own sockets"},
};

constexpr const char kRefusal[] = "%s: permission denied: a sandboxed program %s";

template <size_t I>
int refuse(lua_State *L) {
  lua_pushfstring(L, kRefusal, kCalls[I].name, kCalls[I].sandbox);
  return 1;
}

// A call the table does not class: refused all the same.
int refuse_unclassed(lua_State *L) {
  lua_pushstring(L, "permission denied: a sandboxed program may not make a call without a class");
  return 1;
}

template <size_t... I>
constexpr auto make_refusals(std::index_sequence<I...>) {
  return std::array<lua_CFunction, sizeof...(I)>{&refuse<I>...};
}
constexpr auto kRefusals = make_refusals(std::make_index_sequence<std::size(kCalls)>());

}  // namespace

std::span<const ProcessCall> process_calls() { return kCalls; }

bool sandbox_has_input(const Process *p) {
  if (p == nullptr || !p->sandboxed) return true;
  const Process *focused = get_process(app.focused_process);
  return focused != nullptr && focused->tree == p->tree;
}

int sandbox_refuse_unfocused(lua_State *L, const char *name) {
  lua_pushfstring(L, kRefusal, name, "uses the clipboard only while its window has the focus");
  return 1;
}

const ProcessCall *process_call(const char *name) {
  for (const ProcessCall &c : kCalls)
    if (strcmp(c.name, name) == 0) return &c;
  return nullptr;
}

lua_CFunction sandbox_function(const char *name, lua_CFunction f) {
  if (cproc == nullptr || !cproc->sandboxed) return f;
  const ProcessCall *c = process_call(name);
  if (c == nullptr) return refuse_unclassed;
  return c->cls == CallClass::refused ? kRefusals[static_cast<size_t>(c - kCalls)] : f;
}

namespace {

// The length of the UTF-8 character at the start of `t` (1-4), or 0 when its bytes are none.
size_t utf8_length(std::string_view t) {
  const auto b = [&](size_t i) { return i < t.size() ? static_cast<unsigned char>(t[i]) : 0u; };
  const auto cont = [&](size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return b(i) >= lo && b(i) <= hi;
  };
  const unsigned c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;  // no surrogates
  if (c >= 0xE1 && c <= 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

}  // namespace

std::string sandbox_host_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t n = utf8_length(text.substr(i));
    // U+0080..U+009F, written C2 80..C2 9F, are the same controls as the bytes 0x80..0x9F
    const bool control = (c < 0x20 && c != '\t' && c != '\n') || c == 0x7F ||
                         (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F);
    if (n == 0 || control) {
      out += '?';
      i += n == 0 ? 1 : n;
      continue;
    }
    out.append(text, i, n);
    i += n;
  }
  return out;
}

void host_print(std::string_view text) {
  if (cproc != nullptr && cproc->sandboxed) {
    const std::string shown = sandbox_host_text(text);
    fwrite(shown.data(), 1, shown.size(), stdout);
  } else {
    fwrite(text.data(), 1, text.size(), stdout);
  }
  fflush(stdout);
}

void host_printf(const char *fmt, ...) {
  char line[16384];
  va_list ap;
  va_start(ap, fmt);
  const int n = vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  if (n > 0) host_print(std::string_view(line, std::min(static_cast<size_t>(n), sizeof line - 1)));
}
