// File streams: one stream type, KelmFile, for disk files and blocks of memory, with
// little-endian typed readers and writers, line reading, LZ4 blocks and whole-file helpers.
// Read-opens of missing files fall back to the virtual disk (engine/vdisk.h).
#pragma once
#include <cstdint>
#include <cstdio>

#include "engine/mem.h"

enum : int32_t { KELM_FILE_DISK = 0, KELM_FILE_MEMORY = 1 };

struct KelmFile {
  int32_t kind;      // KELM_FILE_DISK, KELM_FILE_MEMORY; any other value: every operation is a no-op
  int32_t vdisk;     // 1 for streams owned by the virtual disk
  FILE *handle;      // disk streams
  uint8_t *data;     // memory streams: the bytes
  int32_t size;      // memory streams: bytes of valid content
  int32_t position;  // memory streams: read and write cursor, 0 <= position
  char name[64];     // virtual-disk streams: their key
  int32_t capacity;  // memory streams: non-zero = owns `data` and grows it; 0 = fixed (wrapped)
};

// What a host entry is, links followed. Only files and folders are ever opened: a pipe would
// hold its reader until some writer came, and a device or socket has no bytes of a file.
enum KelmHostKind : int32_t {
  KELM_HOST_NONE = 0,  // nothing there (or it cannot be looked at)
  KELM_HOST_FILE,
  KELM_HOST_FOLDER,
  KELM_HOST_PIPE,
  KELM_HOST_SOCKET,
  KELM_HOST_DEVICE,
};
KelmHostKind kelm_host_kind(const char *path);
// "nothing", "file", "folder", "pipe", "socket", "device".
const char *kelm_host_kind_name(KelmHostKind kind);
// True for a host file that may not be replaced: its owner's write bits are clear, or the host
// refuses this user. A save's rename would take its place whoever asks, so savers refuse it.
bool kelm_host_file_read_only(const char *path);
// The same for a host folder: no new file can be put in it.
bool kelm_host_folder_read_only(const char *path);
// A host file opened with an fopen mode, or null: anything but a file (a folder too, for
// writing) is refused, and the open never waits on a pipe's writer or reader.
FILE *kelm_open_host_file(const char *path, const char *mode);

// Opening and closing. kelm_fopen refuses reserved device names (kelm_is_legal_filename) and
// entries that are no file (kelm_open_host_file), and falls back to the virtual disk for "r"
// modes when nothing is on the host.
KelmFile *kelm_fopen(const char *path, const char *mode);
// A fixed stream over the caller's bytes. Reads and writes stay inside [0, size).
KelmFile *kelm_fopen_memory(void *data, int size);
void kelm_fclose(KelmFile *f);

// Block I/O. Disk: item counts as stdio. Memory: byte counts.
int kelm_fread(void *buffer, int size, int count, KelmFile *f);
int kelm_fwrite(const void *src, int size, int count,
                KelmFile *f);  // null src writes zeros (growable memory)
int kelm_feof(KelmFile *f);
// Only whence 1 (relative) moves; memory positions are clamped to the stream, so a seek can
// never leave a later read or write pointing outside the block.
int kelm_fseek(KelmFile *f, int offset, int whence);
int kelm_fgetc(KelmFile *f);
char *kelm_fgets(char *buffer, int n, KelmFile *f);            // disk keeps the line ending
char *kelm_fgets_sensitive(char *buffer, int n, KelmFile *f);  // LF, CR, CRLF; ending removed
int kelm_fprintf_1d(KelmFile *f, const char *format, int a);
int kelm_fprintf_4x(KelmFile *f, const char *format, int a, int b, int c, int d);
int kelm_fprintf_1s(KelmFile *f, const char *format, const char *text);

// Typed values, little-endian. Readers give 0 (or the low bytes that were left) at the end.
// int8 and int16 readers do not sign-extend.
void kelm_fwrite_uint8(int v, KelmFile *f);
void kelm_fwrite_int8(int v, KelmFile *f);
void kelm_fwrite_uint16(int v, KelmFile *f);
void kelm_fwrite_int16(int v, KelmFile *f);
void kelm_fwrite_uint32(uint32_t v, KelmFile *f);
void kelm_fwrite_int32(int32_t v, KelmFile *f);
void kelm_fwrite_float(float v, KelmFile *f);
int kelm_fread_uint8(KelmFile *f);
int kelm_fread_int8(KelmFile *f);
int kelm_fread_uint16(KelmFile *f);
int kelm_fread_int16(KelmFile *f);
uint32_t kelm_fread_uint32(KelmFile *f);
int32_t kelm_fread_int32(KelmFile *f);
float kelm_fread_float(KelmFile *f);
void kelm_fwrite_int32s(const int32_t *p, int n, KelmFile *f);
void kelm_fread_int32s(int32_t *p, int n, KelmFile *f);
void kelm_fwrite_int16s(const int16_t *p, int n, KelmFile *f);
void kelm_fread_int16s(int16_t *p, int n, KelmFile *f);

// Byte order: the engine's files and its hosts are little-endian, so these are identities.
inline uint32_t kelm_fix_uint32(uint32_t v) { return v; }
inline int32_t kelm_fix_int32(int32_t v) { return v; }
inline uint16_t kelm_fix_uint16(uint16_t v) { return v; }
inline int16_t kelm_fix_int16(int16_t v) { return v; }

// LZ4 block: i32 compressed length c, then c bytes of an LZ4 (HC) block.
// Write returns c, or -1 when the input is too large or the write failed.
int kelm_fwrite_lz4(const void *data, int length, KelmFile *f);
// Returns the decoded length, or -1 for a corrupt or truncated block; the destination is
// then zeroed. Never writes more than `capacity` bytes.
int kelm_fread_lz4(void *dest, int capacity, KelmFile *f);

// The whole file as a new growable memory stream (position at the end), or null.
KelmFile *kelm_load_file(const char *path);
// 0 copied, 1 source cannot be opened, 2 destination cannot be written. The destination is
// saved atomically (engine/save.h), so a failed copy leaves any previous file intact.
int kelm_copy_file(const char *src, const char *dest);

#include "engine/vdisk.h"
