// Binary cart forms, all resting on one 32 KB block: the .kq.png picture with the block in the
// low bits of its pixels, the raw .kq.rom block, the web address, and plain Lua files; and the
// order in which a file is tried as each of them.
#pragma once

#include <cstdint>

struct KelmBitmap;
struct KelmFile;
struct zandev_cart;
struct CartNotes;

constexpr int KQ_BLOCK_SIZE = 0x8000;
constexpr int KQ_BLOCK_CODE = 0x4300;
constexpr int KQ_BLOCK_CODE_MAX = 0x3D00;  // 15,616 bytes of compressed code
constexpr int KQ_PNG_PAYLOAD = 32800;
constexpr int KQ_PNG_W = 160;
constexpr int KQ_PNG_H = 205;
constexpr int KQ_PNG_LABEL_X = 16;  // the 128x128 label window of a cart picture
constexpr int KQ_PNG_LABEL_Y = 24;
constexpr int KQ_URL_MAX = 2040;
constexpr int KQ_LUA_FILE_MAX = 131071;
constexpr int KQ_FLATTEN_BUFFER = 262144;
// A cart file is read into memory only up to this size: a cart picture is small, and a larger
// file is not one (a .kq.rom needs only its first block).
constexpr int KQ_CART_FILE_MAX = 16 * 1024 * 1024;

// The program's version written into picture carts, and the platform character.
constexpr uint8_t KQ_PROGRAM_VERSION[3] = {0, 2, 7};
constexpr char KQ_PLATFORM_CHAR = 'l';

// Result of a picture-cart read (`png_load_error`).
enum PngLoadError : int {
  PNG_LOAD_OK = 0,
  PNG_LOAD_UNDECODABLE = 1,
  PNG_LOAD_CANNOT_OPEN = 2,
  PNG_LOAD_FUTURE_VERSION = 3,
  PNG_LOAD_CORRUPTED = 4,
  PNG_LOAD_WRONG_SIZE = 5,
};
extern int png_load_error;  // PngLoadError of the last picture-cart read
// Compressed code length of the last block built.
extern int last_save_zandev_cart_32k_ex_comp_len;
// The cart template drawn under picture carts (from the console's data file); null draws a
// plain background.
extern KelmBitmap *zandev_cart_template;

// Every function below that takes a CartNotes record adds to it why it failed and what the
// user should know (see notes.h); null drops them.

// What writing the 32k block gives.
enum CartBlockResult : int {
  CART_BLOCK_OK = 0,
  CART_BLOCK_CODE_TOO_LARGE = 1,  // the compressed code is over 15,616 bytes
  CART_BLOCK_INCLUDE_FAILED = 2,  // an include could not be expanded
};
// A CartBlockResult.
int save_zandev_cart_32k_ex(zandev_cart *cart, uint8_t *block, int flatten, CartNotes *notes);
int save_zandev_cart_32k(zandev_cart *cart, uint8_t *block);  // never flattens
int save_zandev_cart_32k_flattened(zandev_cart *cart, uint8_t *block, CartNotes *notes);
void load_zandev_cart_32k(zandev_cart *cart, const uint8_t *block);

// 0 ok, 1 the file could not be written, 2 the block failed.
int save_zandev_cart_png_ex(zandev_cart *cart, const char *path, int flatten, CartNotes *notes);
int save_zandev_cart_png(zandev_cart *cart, const char *path, CartNotes *notes);
int save_zandev_cart_png_flattened(zandev_cart *cart, const char *path, CartNotes *notes);
zandev_cart *load_zandev_cart_png_from_file(KelmFile *f, CartNotes *notes);
zandev_cart *load_zandev_cart_png(const char *path, CartNotes *notes);

// 0 ok, 1 failure. A path holding "@clip" puts a hex dump of the compressed code on the
// clipboard instead.
int save_zandev_cart_rom_ex(zandev_cart *cart, const char *path, int code_only, CartNotes *notes);
int save_zandev_cart_rom(zandev_cart *cart, const char *path, CartNotes *notes);
zandev_cart *load_zandev_cart_rom(const char *path);

zandev_cart *load_zandev_cart_lua(const char *path);
// Reads up to 131,071 bytes of a text file, detects its byte-order mark, writes units outside
// 8 bits as "_x" + hex bytes, converts glyph escapes and cuts the text at `max_len`
// characters. Returns a new kelm_malloc'd text, or null when the file cannot be read.
char *zandev_read_text_file(const char *path, int max_len);
// The same conversion of a file's first n bytes, already read.
char *zandev_text_from_bytes(const uint8_t *bytes, int n, int max_len);

// Reads the file once and loads it in the form its first bytes show (a picture by its
// signature, a text cart by its header line), else by its name (".rom", ".lua"); a file read
// holds at most 16 MB. Sets png_load_error and cart_load_error as the readers do.
zandev_cart *load_zandev_cart_any_format(const char *path, CartNotes *notes);
// The cart `read` makes of the file at `path`; null when the file does not open or `read` refuses it.
zandev_cart *read_cart_file(const char *path, zandev_cart *(*read)(KelmFile *f, CartNotes *notes),
                            CartNotes *notes);
// Saves the cart in the form its file name asks for: a picture for ".png", the block for
// ".rom" (in letters of either case), else text. 0 saved.
int save_zandev_cart_by_name(zandev_cart *cart, const char *path, CartNotes *notes);

// Whether writing the cart, as it was read from the file at `path`, back there in the form the
// name asks for (save_zandev_cart_by_name) would give the file's bytes: the file and what would
// be written are compared byte for byte. A cart this program wrote reproduces; a file of
// another form or version, other line ends, a wrong size, damage of any kind does not.
bool cart_reproduces_file(zandev_cart *cart, const char *path);

// The web address form: copied to the clipboard when it is short enough; the notes say how it went.
void save_cart_to_url(zandev_cart *cart, CartNotes *notes);
// Builds the address text into out (capacity bytes); returns its length, or -1 when the
// block could not be built.
int zandev_cart_url(zandev_cart *cart, char *out, int capacity, CartNotes *notes);
void load_data_from_url(zandev_cart *cart, const char *code_text, const char *sprite_text);

// Turns the label area of a 160x205 cart picture into an 8-bit label (nearest of the console
// colours 0-15 and 128-143 in the engine palette); null for other sizes.
KelmBitmap *zandev_label_from_cart_picture(KelmBitmap *picture);
