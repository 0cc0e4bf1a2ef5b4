// zlib streams (deflate) through the PNG library, the zip-writer switches and archives built in
// memory.
#pragma once
#include <cstddef>
#include <cstdint>

// Compresses into a zlib stream (dynamic Huffman blocks, LZ77, window 512 unless changed).
// Returns the library's result code (0 = success); *out is then a block of the engine's
// allocator (free it with kelm_free) holding *out_len bytes.
unsigned kelm_compress(const uint8_t *data, int length, uint8_t **out, int *out_len);
// Inflates a zlib stream; the same result and ownership rules. Output is limited to 1 GiB.
unsigned kelm_decompress(const uint8_t *data, int length, uint8_t **out, int *out_len);
void kelm_set_zlib_window_size(int n);

// One-shot switches read and cleared by the next zip add:
// - executable: the next file entry gets mode 0775 (external attributes 0x81FD0000) instead
//   of 0644 (0x81A40000); folder entries keep their own attributes with 0x01FD0000 added.
// - force: the next add replaces the archive at that path instead of appending to it.
void mz_set_executable_bit_on_next_file();
void mz_set_force_create_new_file();

// Adds one entry (a name ending in "/" with no bytes is a folder entry) to the zip archive
// at zip_path, creating it when missing. The low 4 bits of level_and_flags are the deflate
// level (0 stores). Every entry is recorded as made on UNIX (version made by 0x031E).
// The archive is rebuilt in memory and saved whole through the engine's saver. Returns 1 on
// success, 0 on failure (also when something other than a file stands at zip_path), in which
// case any earlier archive is left as it was.
int mz_zip_add_mem_to_archive_file_in_place(const char *zip_path, const char *name, const void *data,
                                            size_t size, const void *comment, uint16_t comment_size,
                                            unsigned level_and_flags);

// A zip archive built whole in memory, so that it reaches the disk in one save (a new archive
// replaces the old one in one step, never a part of one). Entries get the same attributes and
// versions as above; the executable switch is not read: each add says it.
struct KelmZip;
// A new, empty archive; or, given bytes, the archive they hold (copied), to add to: null when
// they are not one.
KelmZip *kelm_zip_begin(const void *archive = nullptr, size_t size = 0);
// Adds an entry (a name ending in "/" with no bytes is a folder entry; the bytes are copied).
// The low 4 bits of level are the deflate level (0 stores). 1, or 0 when it could not be added
// (the archive is as it was).
int kelm_zip_add(KelmZip *z, const char *name, const void *data, size_t size, unsigned level,
                 bool executable);
// The archive's bytes, with every central directory entry made by UNIX 3.0. Ends the archive
// either way: 1, or 0 when it could not be written out.
int kelm_zip_finish(KelmZip *z, uint8_t **bytes, size_t *size);  // *bytes: free with std::free
// Ends an archive without its bytes.
void kelm_zip_discard(KelmZip *z);
