// The file layer's Lua globals: storing and fetching values, images and raw bytes by virtual
// path, file status, listings, folders, copies and deletions, metadata headers, the per-user
// download cache, binary deltas, the file history and small path-string functions.
//
// None of them raises a Lua error: a missing or wrong-typed argument gives no results, a file
// that is not there gives no results, and the messages are the picture-cart and mkdir texts and
// the reasons of a refusal. Every path is asked about in one place before anything acts on it,
// so each global refuses alike, naming the path as the caller typed it: a name against the
// naming rule ("not a name: a~: use letters, digits, - . _ (no . first)"), a link on a host
// drive, which is never followed nor replaced ("/x is a link: links are not followed"), a
// folder where a file is asked for ("/../.. is a folder (/), not a file"); a write that fails
// says what stands in its way ("could not write file: no folder /a") or the host's reason.
// fetch answers a refusal with nil, nil and the reason (the value's and the metadata's places
// stay nil). Every file record and Buffer a call makes is released before it returns. The one
// exception is a copy: it runs in pieces, its caller yielding between them at the end of its
// slice, and a copy made where the caller cannot yield is ended, as any such call, by the
// slice's wall-clock limit ("cpu limit exceeded").
//
// Safety: the cache components come from processes, so each must be one plain file name
// ([A-Za-z0-9._-], not "." or "..", under 128 characters); anything else is refused and
// nothing is read or written. Cache files are replaced whole (written beside, then renamed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "workstation/lua/lua.h"

struct Buffer;

namespace tvfs {

// The messages of a refused write.
constexpr const char *kRamFull = "not enough room in ram";
constexpr const char *kWriteFailed = "could not write file";

// The one writer of whole files: the pieces, one after another, as the new contents of the
// file at `path` opened with `mode`. "" when written (the close checked: a host file is on the
// disk), else the message of a refusal or failure: a name against the naming rule, a link on
// the path, a host entry that is no file or a read-only file (pdisk_host_obstacle), the RAM
// files are full, or the file could not be written (a folder in its place, no folder to hold
// it, a folder the host keeps from being changed, a full disk; a host file then keeps its old
// bytes).
std::string write_whole(const char *path, const char *mode,
                        std::initializer_list<std::pair<const void *, size_t>> parts);

// Why the file or folder at a path that is there cannot be read ("<path> cannot be read:
// permission denied"), or "" when nothing is there or nothing stands in the way.
std::string unreadable(const char *path);

// Registers the globals in a new process's state (the kernel calls it through its services).
void fs_add_public_c_functions(tvlua::lua_State *L);
// 1 when a sandboxed program whose program path is `home_prog` may write `path`: the path lies
// in its own folder (the cart its program lies in, or its program's folder) and not in /system,
// by the rule every file call of a sandboxed process follows.
int sandbox_may_write(const char *home_prog, const char *path);
// The canonical own folder of a sandboxed program whose program path is `home_prog`, or "" when
// it has none.
std::string sandbox_home(const char *home_prog);

// Converts fetched bytes into Lua values by the name's extension and the bytes' form: decoded
// images as typed arrays (flags bit 0: i32 0xAARRGGBB pixels, else u8 indices into palette
// bank 0; flags bit 1 leaves PNG data undecoded), object text as its value (and metadata
// table), anything else as the raw string and {metadata_format="none"}. Text extensions are
// converted from host text first. Returns the number of values pushed, or -1 with the error
// on top of the stack when the value does not fit in memory: it raises nothing, so a caller
// lets go of the bytes it holds before it raises the error.
int unvok_from_fetched_buffer(tvlua::lua_State *L, Buffer *b, const char *name, int flags);

// 1 when the header should be written in front of the file at `path`: a header asking for
// metadata_format="none" is left out for unsandboxed processes and for known text files.
int should_write_metadata_fragment(const char *header, const char *path);
int is_known_text_filename(const char *path);

// Pixels through palette bank 0 of the current process (0x00RRGGBB at 0x5000 + 4 x (c & 63))
// to RGBA bytes, and back by the nearest bank-0 colour (2 dR^2 + 7 dG^2 + dB^2, first wins).
void convert_bitmap_8_to_32(const uint8_t *pixels, uint8_t *rgba, int64_t n);
void convert_bitmap_32_to_8(const uint8_t *rgba, uint8_t *pixels, int64_t n);

int is_ext_char(int c);  // lower-case letters, digits and 'Z'
const char *strchr0(const char *s, int n, int c);

// 1 for a cache path component a process may name: see the safety note above. With
// `versioned`, exactly one "%d" is also allowed (the version number's place).
int is_cache_component(const char *s, int versioned);

}  // namespace tvfs
