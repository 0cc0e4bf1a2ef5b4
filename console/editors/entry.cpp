// The code view's text-entry modes: glyph letters, the puny font, hiragana and katakana typed
// as romaji, and raw character codes typed as two hexadecimal digits with the right alt key.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "console/editors/ctext.h"
#include "console/editors/editors.h"
#include "console/runtime/machine.h"
#include "console/runtime/services.h"
#include "engine/gui.h"
#include "engine/platform/input.h"

// The text-entry modes live with the editors that use them, not in the application record.
int kana_mode = 0;
int kana_katakana = 0;
// The letters of the kana syllable typed so far, such as "ky" on the way to "kya"; empty between
// syllables.
char romaji_buffer[16] = {};
// Switches between 0 and -1: nonzero once the first of the two hexadecimal digits is held in
// hex_code0.
int waiting_for_hex_code = 0;
int hex_code0 = 0;

namespace {

constexpr int kRightAlt = 230;

struct KanaRow {
  const char *romaji;
  uint8_t codes[3];  // 0 ends a shorter row
};

// Codes 154-203 are hiragana (katakana: + 50); 22-24 after a syllable are the small ya, yu,
// yo; 30 and 31 the voiced and semi-voiced marks.
constexpr KanaRow kana_dat[] = {
    {"a", {154}},
    {"i", {155}},
    {"u", {156}},
    {"e", {157}},
    {"o", {158}},
    {"ka", {159}},
    {"ki", {160}},
    {"ku", {161}},
    {"ke", {162}},
    {"ko", {163}},
    {"sa", {164}},
    {"si", {165}},
    {"su", {166}},
    {"se", {167}},
    {"so", {168}},
    {"shi", {165}},
    {"ta", {169}},
    {"ti", {170}},
    {"tu", {171}},
    {"te", {172}},
    {"to", {173}},
    {"chi", {170}},
    {"tsu", {171}},
    {"na", {174}},
    {"ni", {175}},
    {"nu", {176}},
    {"ne", {177}},
    {"no", {178}},
    {"ha", {179}},
    {"hi", {180}},
    {"hu", {181}},
    {"he", {182}},
    {"ho", {183}},
    {"fu", {181}},
    {"ma", {184}},
    {"mi", {185}},
    {"mu", {186}},
    {"me", {187}},
    {"mo", {188}},
    {"ya", {189}},
    {"yu", {190}},
    {"yo", {191}},
    {"ra", {192}},
    {"ri", {193}},
    {"ru", {194}},
    {"re", {195}},
    {"ro", {196}},
    {"wa", {197}},
    {"wo", {198}},
    {"nn", {199}},
    {"ga", {159, 30}},
    {"gi", {160, 30}},
    {"gu", {161, 30}},
    {"ge", {162, 30}},
    {"go", {163, 30}},
    {"za", {164, 30}},
    {"zi", {165, 30}},
    {"zu", {166, 30}},
    {"ze", {167, 30}},
    {"zo", {168, 30}},
    {"ji", {165, 30}},
    {"da", {169, 30}},
    {"di", {170, 30}},
    {"du", {171, 30}},
    {"de", {172, 30}},
    {"do", {173, 30}},
    {"ba", {179, 30}},
    {"bi", {180, 30}},
    {"bu", {181, 30}},
    {"be", {182, 30}},
    {"bo", {183, 30}},
    {"pa", {179, 31}},
    {"pi", {180, 31}},
    {"pu", {181, 31}},
    {"pe", {182, 31}},
    {"po", {183, 31}},
    {"kya", {160, 22}},
    {"kyu", {160, 23}},
    {"kyo", {160, 24}},
    {"sha", {165, 22}},
    {"shu", {165, 23}},
    {"sho", {165, 24}},
    {"sya", {165, 22}},
    {"syu", {165, 23}},
    {"syo", {165, 24}},
    {"cha", {170, 22}},
    {"chu", {170, 23}},
    {"cho", {170, 24}},
    {"nya", {175, 22}},
    {"nyu", {175, 23}},
    {"nyo", {175, 24}},
    {"hya", {180, 22}},
    {"hyu", {180, 23}},
    {"hyo", {180, 24}},
    {"mya", {185, 22}},
    {"myu", {185, 23}},
    {"myo", {185, 24}},
    {"rya", {193, 22}},
    {"ryu", {193, 23}},
    {"ryo", {193, 24}},
    {"gya", {160, 30, 22}},
    {"gyu", {160, 30, 23}},
    {"gyo", {160, 30, 24}},
    {"ja", {165, 30, 22}},
    {"ju", {165, 30, 23}},
    {"jo", {165, 30, 24}},
    {"zya", {165, 30, 22}},
    {"zyu", {165, 30, 23}},
    {"zyo", {165, 30, 24}},
    {"dya", {170, 30, 22}},
    {"dyu", {170, 30, 23}},
    {"dyo", {170, 30, 24}},
    {"bya", {180, 30, 22}},
    {"byu", {180, 30, 23}},
    {"byo", {180, 30, 24}},
    {"pya", {180, 31, 22}},
    {"pyu", {180, 31, 23}},
    {"pyo", {180, 31, 24}},
    {"[", {24}},
    {"]", {25}},
    {"\\", {26}},
    {"/", {27}},
    {",", {28}},
    {".", {29}},
    {"ltsu", {200}},
    {"lya", {201}},
    {"lyu", {202}},
    {"lyo", {203}},
    {"xtsu", {200}},
    {"xya", {201}},
    {"xyu", {202}},
    {"xyo", {203}},
    {"ca", {159}},
    {"cu", {161}},
    {"ce", {162}},
    {"co", {163}},
    {"!", {16}},
    {"@", {17}},
    {"#", {18}},
    {"$", {19}},
    {"%", {20}},
    {"^", {21}},
    {"&", {22}},
    {"*", {23}},
    {"(", {254}},
    {")", {255}},
};
static_assert(sizeof kana_dat / sizeof kana_dat[0] == 146);

// True for a character found among the first three of any row, so it judges the character alone
// and not whether it can follow what romaji_buffer holds. Of the lower-case letters only q and v
// fail; digits and the space fail too.
bool is_romaji(int ch) {
  for (const KanaRow &row : kana_dat) {
    const std::string_view r = row.romaji;
    for (size_t i = 0; i < r.size() && i < 3; i++)
      if ((unsigned char)r[i] == ch && (i == 0 || r.size() > 1)) return true;
  }
  return false;
}

// A code of a kana row as the current mode writes it.
int kana_code(int code, int index) {
  // "ka" is 159, which katakana writes as 209. Codes outside the range, such as the 24 of "[", go
  // out as they are.
  if (index == 0 && code >= 154 && code <= 203) return kana_katakana ? code + 50 : code;
  // 22 to 24 mean the small ya, yu, yo only after a first code, since "&", "*" and "[" have the
  // same numbers at index 0. "kya" is 160, 22: sent as 160, 201 in hiragana and as 210, 251 in
  // katakana.
  if (index > 0 && code >= 22 && code <= 24) return (kana_katakana ? 251 : 201) + code - 22;
  return code;
}

// Goes straight to the plain field handler, with the character in its x argument; a way back
// through enter_typed_character would translate it twice.
void send(guie *e, int ch, int y, int buttons) { vhand_ctextfield(e, ch, y, buttons, KELM_GUI_KEY); }

void romaji_key(guie *e, int ch, int y, int buttons) {
  const size_t len = strlen(romaji_buffer);
  // A doubled consonant writes the small tsu and leaves its letter in the buffer: "kka" sends 200
  // at the second k, then 159 for "ka". The n is excepted because "nn" is a row of its own.
  if (len == 1 && romaji_buffer[0] == ch && ch != 'n') {
    send(e, kana_katakana ? 250 : 200, y, buttons);
    return;
  }
  if (len + 1 < sizeof romaji_buffer) {
    romaji_buffer[len] = (char)ch;
    romaji_buffer[len + 1] = 0;
  }
  // No row is the beginning of a longer one, so a match can be sent at once. The loop may run on
  // with the buffer emptied, as no row has an empty romaji.
  for (const KanaRow &row : kana_dat) {
    if (strcmp(row.romaji, romaji_buffer) != 0) continue;
    romaji_buffer[0] = 0;
    for (int i = 0; i < 3 && row.codes[i]; i++) send(e, kana_code(row.codes[i], i), y, buttons);
  }
  // After a sent syllable the length is 0, which matches the first row, so the loop returns both
  // then and while the letters still begin some row.
  const size_t now = strlen(romaji_buffer);
  for (const KanaRow &row : kana_dat)
    if (strncmp(row.romaji, romaji_buffer, now) == 0) return;
  char text[64];
  snprintf(text, sizeof text, "no char found: %s", romaji_buffer);
  zandev_shell().show_message(text, 600);  // 1,000 ms with the bar's own time
  // Drops the key that failed as well: after "kb" the b has to be typed again to start a syllable.
  romaji_buffer[0] = 0;
}

}  // namespace

int enter_typed_character(guie *e, int ch, int y, int buttons) {
  if (!kelm_get_key_state(kRightAlt)) {
    // Letting go of right alt forgets a first digit, so the next code starts afresh.
    waiting_for_hex_code = 0;
  } else if ((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f')) {
    // '9' then 'a' sends 9 * 16 + 10 = 154. The first digit writes nothing but still counts as
    // handled. This stands before the ctrl test, so a ctrl key held as well does not stop a code.
    const int digit = ch <= '9' ? ch - '0' : ch - 'a' + 10;
    if (waiting_for_hex_code)
      send(e, hex_code0 * 16 + digit, y, buttons);
    else
      hex_code0 = digit;
    waiting_for_hex_code = ~waiting_for_hex_code;
    return 1;
  }
  const bool ctrl = kelm_get_key_state(KELM_KEY_CTRL) != 0;
  // Ctrl keys reach the field untranslated: its ctrl commands fold A-Z to lower case, and a
  // glyph code would leave ctrl+shift+z (redo) and every ctrl+shift+letter running nothing.
  if (ch <= 0 || ctrl) return 0;
  if (kana_mode) {
    // Capitals write the glyph letters here too: 'A' (65) to 'Z' (90) become 128 to 153.
    if (ch >= 'A' && ch <= 'Z') return send(e, ch + 63, y, buttons), 1;
    if (!is_romaji(ch)) {
      // A character outside romaji, such as a space, abandons the unfinished syllable and reaches
      // the field as typed.
      romaji_buffer[0] = 0;
      return 0;
    }
    romaji_key(e, ch, y, buttons);
    return 1;
  }
  // Flipping bit 32 swaps the case: 'a' (97) becomes 'A' (65) and the reverse. Capitals are caught
  // here first, so they give no glyph letters while the puny font is on.
  if (puny_mode && ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z')))
    ch ^= 32;
  else if (ch >= 'A' && ch <= 'Z')
    ch += 63;  // the console's glyph letters
  // Unchanged characters are sent here as well, hence the 1: a 0 would let the caller pass the
  // same character to the field again.
  send(e, ch, y, buttons);
  return 1;
}

void set_text_entry_mode(int mode) {
  // Letters left from the old mode would otherwise join the first key typed in the new one.
  romaji_buffer[0] = 0;
  if (mode == 'p') {
    kana_mode = 0;
    puny_mode = !puny_mode;
  } else {
    // Kana and the puny font exclude each other: each branch switches the other's flag off.
    puny_mode = 0;
    const int katakana = mode == 'k';
    // The key of the mode already on turns kana entry off; the other key only changes the script,
    // so ctrl+j then ctrl+k ends in katakana.
    if (kana_mode && kana_katakana == katakana) {
      kana_mode = 0;
    } else {
      kana_mode = 1;
      kana_katakana = katakana;
    }
  }
}

// Each frame: the code tabs' clipboard encoding follows the puny-font mode.
void update_punycode_encoding() {
  for (int i = 0; i < KQ_CODE_TABS; i++) code_tab(i)->glyph_flag = puny_mode;
}

const char *text_entry_message() {
  if (kana_mode) return kana_katakana ? "katakana mode (ctrl-k)" : "hiragana mode (ctrl-j)";
  return puny_mode ? "puny font mode (ctrl-p)" : nullptr;
}
