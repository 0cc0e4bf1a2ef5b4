// Damaged carts of every form the console writes (text, picture, block), each loaded at the
// prompt as a person would, one thing changed, and written back by a command that writes a cart
// over its own file (save, cstore, export under its own name): after every case the original
// bytes are on disk unchanged or in a backup. Whatever the damage, listed or not: the sweep
// looks only at the bytes.
//
// Single-byte damage (a bit flipped, a 0, a 0xFF, a byte deleted, a byte inserted, in turn) at
// every byte of a file's first bytes and of each header line, and at a fixed sample of the
// other positions, and cuts at listed lengths. A damaged cart that a write-back gives back byte
// for byte (damage inside sprite data, say) needs no backup: the person's change is then all
// that is written. One that loads and would not be given back says so at the prompt before
// its "loaded" line.
#include <gtest/gtest.h>
#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "console/carts/cart.h"
#include "console/carts/cart_forms.h"
#include "console/carts/cart_text.h"
#include "console/carts/notes.h"
#include "console/carts/working_cart.h"
#include "console/runtime/machine.h"
#include "console/runtime/run.h"
#include "console/shell/commands.h"
#include "console/shell/tests/console_fixture.h"
#include "engine/gfx.h"
#include "engine/path.h"

namespace {

std::string file_bytes(const std::string &path) { return vt_test::read_file(path); }

// A cut (the file ends before the byte) is made only at the places a form lists.
enum Damage { FLIP, ZERO, FF, DELETE, INSERT, KINDS, CUT = KINDS };
constexpr const char *kDamageName[KINDS + 1] = {"flip", "0", "0xFF", "delete", "insert", "cut"};

std::string damaged(const std::string &s, size_t at, int kind) {
  std::string d = s;
  switch (kind) {
    case FLIP:
      d[at] = (char)(d[at] ^ (1 << (at % 8)));
      break;
    case ZERO:
      d[at] = 0;
      break;
    case FF:
      d[at] = (char)0xFF;
      break;
    case DELETE:
      d.erase(at, 1);
      break;
    case CUT:
      d.resize(at);
      break;
    default:
      d.insert(at, 1, 'x');
      break;
  }
  return d;
}

// A text cart whose damage changed only the web address on its first line, to another that
// could be one: another tool's cart, no damage, and told nothing (a save still keeps it first).
bool only_another_address(const std::string &bad, const std::string &good) {
  const std::string lead = "zandev cartridge // ";
  const size_t bad_end = bad.find('\n'), good_end = good.find('\n');
  if (bad_end == std::string::npos || good_end == std::string::npos || bad.rfind(lead, 0) != 0 ||
      bad.substr(bad_end) != good.substr(good_end) || bad_end <= lead.size())
    return false;
  for (size_t i = lead.size(); i < bad_end; i++)
    if ((unsigned char)bad[i] <= ' ' || (unsigned char)bad[i] >= 0x7f) return false;
  return true;
}

// A small cart with something in every part the forms carry.
zandev_cart *tiny_cart() {
  zandev_cart *c = kelm_create_zandev_cart();
  const char code[] = "-- tiny game\n-- by someone\nx=1\nfunction _draw()\n cls() spr(1,x,8)\nend";
  memcpy(c->code, code, sizeof code);
  for (int y = 0; y < 8; y++)
    for (int x = 8; x < 16; x++) c->gfx->rows[y][x] = (uint8_t)((x + y) & 15);
  c->map->rows[0][0] = 1;
  c->flags[1] = 3;
  c->sfx[0].speed = 8;
  for (int n = 0; n < 4; n++) c->sfx[0].notes[n] = {24 + n, 2, 5, 0, 0};
  c->music[0][0] = 0;
  c->label = kelm_create_bitmap(128, 128, 8);
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) c->label->rows[y][x] = (uint8_t)((x / 16 + y / 16) & 15);
  c->version = KQ_CART_VERSION;
  return c;
}

// The positions a form is damaged at: every byte of its first `head` bytes and of the given
// header ranges, and `sample` others picked with a fixed seed.
std::vector<size_t> positions(size_t size, size_t head, const std::vector<std::pair<size_t, size_t>> &headers,
                              int sample) {
  std::set<size_t> at;
  for (size_t i = 0; i < head && i < size; i++) at.insert(i);
  for (auto [from, to] : headers)
    for (size_t i = from; i < to && i < size; i++) at.insert(i);
  std::mt19937 rng(120);
  for (int i = 0; i < sample; i++) at.insert(rng() % size);
  return {at.begin(), at.end()};
}

class ConsoleCartDamage : public shell_test::Console {
 protected:
  // A line run at the prompt, and the frame that finishes it.
  void prompt(const std::string &line) {
    run_prompt_line(line.c_str());
    frame();
    pstate.awaiting_answer = false;
  }
  // The working cart as saved: the next load asks nothing.
  void forget_changes() {
    merge_code_from_tabs();
    hash_cart(cart_state.cart, cart_state.saved_cart_hash);
    cart_state.unsaved_asked = 0;
  }
  // A new working cart with no file (a failed load keeps the one before), nothing unsaved and
  // no question waiting.
  void start_over() {
    pstate.awaiting_answer = false;
    cart_state.drive_change_asked = 0;
    forget_changes();
    kelm_destroy_zandev_cart(cart_state.cart);
    cart_state.cart = kelm_create_zandev_cart();
    cart_state.cart_filename[0] = 0;
    forget_changes();
  }
};

enum Write { SAVE, CSTORE, EXPORT, WRITES };
constexpr const char *kWriteName[WRITES] = {"save", "cstore", "export"};

TEST_F(ConsoleCartDamage, EveryWriteBackKeepsTheOriginalBytesOfADamagedCart) {
  boot_to_prompt();
  zandev_cart *c = tiny_cart();
  struct Form {
    const char *name;
    std::string bytes;
    std::vector<size_t> at;
    std::set<size_t> every_kind;  // positions damaged in every way, not one
    std::vector<size_t> cuts;     // lengths the file is cut to
  };
  std::vector<Form> forms = {
      {"t.kq", {}, {}, {}, {}}, {"p.kq.png", {}, {}, {}, {}}, {"r.kq.rom", {}, {}, {}, {}}};
  for (Form &f : forms) {
    const std::string path = root + f.name;
    ASSERT_EQ(save_zandev_cart_by_name(c, path.c_str(), nullptr), 0) << f.name;
    f.bytes = file_bytes(path);
  }
  kelm_destroy_zandev_cart(c);
  // The text cart's header lines (its first, the version line, every section's) whole, with
  // their line ends.
  std::vector<std::pair<size_t, size_t>> text_heads;
  for (size_t at = 0; at < forms[0].bytes.size();) {
    const size_t end = forms[0].bytes.find('\n', at);
    const std::string line = forms[0].bytes.substr(at, end - at);
    if (at == 0 || line.rfind("version", 0) == 0 || line.rfind("__", 0) == 0) {
      text_heads.push_back({at, end + 1});
      // A header's line end, and the version's number, in every way.
      forms[0].every_kind.insert(end);
      if (line[0] == 'v')
        for (size_t i = 8; i < line.size(); i++) forms[0].every_kind.insert(at + i);
      // Cut just after the header line, and just before its line end.
      forms[0].cuts.push_back(end + 1);
      forms[0].cuts.push_back(end);
    }
    if (end == std::string::npos) break;
    at = end + 1;
  }
  forms[0].at = positions(forms[0].bytes.size(), 24, text_heads, 12);
  // The picture's signature and header chunk lie in its first bytes.
  forms[1].at = positions(forms[1].bytes.size(), 40, {}, 12);
  // The block's data starts it; its code starts with a header of its own.
  forms[2].at = positions(forms[2].bytes.size(), 24, {{KQ_BLOCK_CODE, KQ_BLOCK_CODE + 12}}, 16);
  forms[1].cuts = {8, 33, forms[1].bytes.size() / 2, forms[1].bytes.size() - 1};
  // A block cut to the code area's size or less reads as code alone: no cut may pass unsaid.
  forms[2].cuts = {1,      100,    KQ_BLOCK_CODE_MAX - 1, KQ_BLOCK_CODE_MAX, KQ_BLOCK_CODE_MAX + 1, 0x4300,
                   0x4308, 0x6000, KQ_BLOCK_SIZE - 1};

  // Undamaged, each form loads and saves with no backup: this machine's own carts reproduce.
  for (const Form &f : forms) {
    prompt(std::string("load ") + f.name);
    ASSERT_STREQ(kelm_get_filename_without_path(cart_state.cart_filename), f.name);
    EXPECT_EQ(cart_state.cart->not_reproduced, 0) << f.name;
    prompt("save");
    EXPECT_EQ(file_bytes(root + f.name), f.bytes) << f.name;
    EXPECT_TRUE(shell_test::take_backups().empty()) << f.name << ": an ordinary save made a backup";
    forget_changes();
  }

  int cases = 0, loaded = 0, kept = 0;
  std::map<std::string, int> lost;
  std::set<std::string> silent;
  for (const Form &f : forms) {
    const std::string path = root + f.name;
    // Each position with one kind of damage, the kinds in turn; the write-backs in turn too.
    std::vector<std::pair<size_t, int>> damages;
    for (size_t i = 0; i < f.at.size(); i++) {
      if (f.every_kind.count(f.at[i]))
        for (int kind = 0; kind < KINDS; kind++) damages.push_back({f.at[i], kind});
      else
        damages.push_back({f.at[i], (int)(i % KINDS)});
    }
    for (size_t cut : f.cuts) damages.push_back({cut, CUT});
    for (const auto &[at, kind] : damages) {
      {
        const std::string bad = damaged(f.bytes, at, kind);
        if (bad == f.bytes) continue;
        const int how = cases++ % WRITES;
        vt_test::write_file(path, bad);
        forget_changes();
        clear_screen();
        prompt(std::string("load ") + f.name);
        // Whether what was loaded, written back unchanged, gives the file's bytes: then the
        // one change below is all a write-back alters, and the file needs no backup.
        bool faithful = false;
        if (strcmp(kelm_get_filename_without_path(cart_state.cart_filename), f.name) == 0) {
          loaded++;
          const std::string again = root + "again." + f.name;
          faithful = save_zandev_cart_by_name(cart_state.cart, again.c_str(), nullptr) == 0 &&
                     file_bytes(again) == bad;
          ::unlink(again.c_str());
          // A cart that a save would not give back says so where it was loaded, before the line
          // that tells it loaded: how it differs, or that it is not as this console writes it.
          // Every form here can show its damage (the picture by refusing it).
          if (!faithful) {
            const std::vector<std::string> lines = screen_lines();
            bool said = false;
            for (const std::string &l : lines) {
              if (l.rfind("loaded ", 0) == 0) break;
              said = said || !l.empty();
            }
            if (!said && !only_another_address(bad, f.bytes)) {
              char what[96];
              snprintf(what, sizeof what, "%s at %zu %s", f.name, at, kDamageName[kind]);
              silent.insert(what);
            }
          }
          // One thing changed, as in an editor.
          cart_state.cart->gfx->rows[0][0] ^= 1;
          if (how == SAVE) prompt("save");
          if (how == CSTORE) prompt("cstore(0,0,64)");
          if (how == EXPORT) {
            // Asked whether to write over the file: yes.
            run_prompt_line((std::string("export ") + f.name).c_str());
            prompt(std::string("export ") + f.name);
          }
        }
        const std::vector<std::string> made = shell_test::take_backups();
        const bool on_disk = file_bytes(path) == bad;
        bool backed_up = false;
        for (const std::string &b : made) backed_up = backed_up || b == bad;
        kept += !on_disk && backed_up;
        if (!on_disk && !backed_up && !faithful) {
          char what[96];
          snprintf(what, sizeof what, "%s at %zu %s, %s", f.name, at, kDamageName[kind], kWriteName[how]);
          lost[what]++;
        }
        // The next case loads a cart of the same name: this one leaves nothing to ask about.
        start_over();
      }
    }
  }
  std::string first;
  for (auto &[what, n] : lost)
    if (first.size() < 2000) first += what + "\n";
  EXPECT_TRUE(lost.empty()) << lost.size() << " of " << cases << " damaged carts lost:\n" << first;
  first.clear();
  for (const std::string &what : silent)
    if (first.size() < 4000) first += what + "\n";
  EXPECT_TRUE(silent.empty()) << silent.size() << " of " << cases
                              << " damaged carts loaded without a word of it:\n"
                              << first;
  // The sweep reached the writes: most damaged text and block carts load, and were kept first.
  EXPECT_GT(loaded, cases / 3) << cases;
  EXPECT_GT(kept, cases / 6) << cases;
  printf("damage sweep: %d cases, %d loaded, %d kept in a backup\n", cases, loaded, kept);
}

// The sweep's writes again, with another program's change to the file between the load and the
// write (another run's cstore(), an editor elsewhere): whichever way the working cart is written
// over its file, the other program's version is on disk afterwards or in a backup. A person who
// can answer is asked first (no, Enter and Escape write nothing); yes, or a run no one watches,
// keeps the drive's version before the save. A cart's own cstore() changes only its own bytes
// of what is there, and the save after it still finds the other program's change.
TEST_F(ConsoleCartDamage, AnotherProgramsChangeBeforeEachWriteIsKept) {
  boot_to_prompt();
  constexpr const char *kMarker = "-- another program's line";
  zandev_cart *c = tiny_cart();
  struct Form {
    const char *name;
    std::string bytes, other;
  };
  std::vector<Form> forms = {{"t.kq", {}, {}}, {"p.kq.png", {}, {}}, {"r.kq.rom", {}, {}}};
  for (Form &f : forms) {
    const std::string path = root + f.name;
    ASSERT_EQ(save_zandev_cart_by_name(c, path.c_str(), nullptr), 0) << f.name;
    f.bytes = file_bytes(path);
  }
  strcat(c->code, "\n");
  strcat(c->code, kMarker);
  for (Form &f : forms) {
    const std::string path = root + f.name;
    ASSERT_EQ(save_zandev_cart_by_name(c, path.c_str(), nullptr), 0) << f.name;
    f.other = file_bytes(path);
  }
  kelm_destroy_zandev_cart(c);
  // Whether bytes, read as a cart of the form's name, hold the other program's line.
  const auto holds_other = [&](const Form &f, const std::string &bytes) {
    const std::string probe = root + "probe." + f.name;
    vt_test::write_file(probe, bytes);
    zandev_cart *read = load_zandev_cart_any_format(probe.c_str(), nullptr);
    const bool held = read && strstr(read->code, kMarker);
    kelm_destroy_zandev_cart(read);
    ::unlink(probe.c_str());
    return held;
  };
  enum Way {
    SAVE_YES,
    SAVE_NO,
    SAVE_ENTER,
    SAVE_ESCAPE,
    SAVE_BY_NAME_YES,
    EDITOR_YES,
    EDITOR_NO,
    NO_ONE_TO_ASK,
    CSTORE_THEN_SAVE,
    EXPORT_OVER_ITSELF,
    WAYS
  };
  constexpr const char *kWay[WAYS] = {"save, y",      "save, n",   "save, enter", "save, escape",
                                      "save NAME, y", "editor, y", "editor, n",   "save() headless",
                                      "cstore, save", "export"};
  const auto typed = [&](const std::string &line) {
    enter(line);
    settle();
  };
  const auto asked_on_screen = [&] {
    return screen_text().find("changed on the drive") != std::string::npos;
  };
  int cases = 0, asked = 0;
  std::map<std::string, int> lost, wrong;
  for (const Form &f : forms) {
    const std::string path = root + f.name;
    // As written, and damaged at a few places of its first bytes.
    std::vector<std::string> variants = {f.bytes};
    for (size_t at : {size_t{5}, size_t{30}, f.bytes.size() / 2})
      variants.push_back(damaged(f.bytes, at, FLIP));
    for (size_t v = 0; v < variants.size(); v++)
      for (int way = 0; way < WAYS; way++) {
        char what[96];
        snprintf(what, sizeof what, "%s, %s, %s", f.name, v ? "damaged" : "as written", kWay[way]);
        SCOPED_TRACE(what);
        vt_test::write_file(path, variants[v]);
        forget_changes();
        shell_test::take_backups();
        clear_screen();
        typed(std::string("load ") + f.name);
        if (strcmp(kelm_get_filename_without_path(cart_state.cart_filename), f.name) != 0) continue;
        cases++;
        // The person's change, unsaved; then another program writes its version of the file.
        cart_state.cart->gfx->rows[0][0] ^= 1;
        vt_test::write_file(path, f.other);
        clear_screen();
        bool written = true;  // whether the working cart ends up in the file
        switch (way) {
          case SAVE_YES:
          case SAVE_NO:
          case SAVE_ENTER:
          case SAVE_ESCAPE:
          case SAVE_BY_NAME_YES:
            typed(way == SAVE_BY_NAME_YES ? std::string("save ") + f.name : "save");
            asked += asked_on_screen();
            EXPECT_TRUE(asked_on_screen()) << screen_text();
            EXPECT_EQ(file_bytes(path), f.other) << "written before the answer";
            if (way == SAVE_YES || way == SAVE_BY_NAME_YES) {
              type("y");
              settle();
            } else {
              written = false;
              if (way == SAVE_NO) type("n");
              if (way == SAVE_ENTER) press(40);
              if (way == SAVE_ESCAPE) press(41);
              settle();
              EXPECT_NE(screen_text().find("cancelled"), std::string::npos) << screen_text();
            }
            break;
          case EDITOR_YES:
          case EDITOR_NO:
            press(41);  // to the code editor
            ctrl(22);   // ctrl-s
            EXPECT_STREQ(shell.message_text, "file changed on drive. save? y/n");
            EXPECT_EQ(file_bytes(path), f.other) << "written before the answer";
            type(way == EDITOR_YES ? "y" : "n");
            written = way == EDITOR_YES;
            press(41);  // back to the prompt
            settle();
            break;
          case NO_ONE_TO_ASK:
            // A headless save() takes the cart data from memory: the change is made there too.
            typed("poke(0," + std::to_string(zandev_cart_peek(cart_state.cart, 0)) + ")");
            clear_screen();
            pstate.exec_mode = EXEC_HEADLESS;
            run_prompt_line("save()");
            frame();
            pstate.exec_mode = EXEC_INTERACTIVE;
            break;
          case CSTORE_THEN_SAVE:
            // The store changes its own bytes of what is there: the other program's line stays.
            typed("cstore(0,0,64)");
            EXPECT_TRUE(holds_other(f, file_bytes(path))) << "cstore wrote over another program's change";
            typed("save");
            EXPECT_TRUE(asked_on_screen()) << screen_text();
            type("y");
            settle();
            break;
          case EXPORT_OVER_ITSELF:
            typed(std::string("export ") + f.name);
            type("y");  // over the file: yes
            settle();
            break;
        }
        const std::vector<std::string> made = shell_test::take_backups();
        bool kept = holds_other(f, file_bytes(path));
        for (const std::string &b : made) kept = kept || holds_other(f, b);
        if (!kept) lost[what]++;
        // The answer is what happened: the person's change is in the file, or nothing was written.
        zandev_cart *now = load_zandev_cart_any_format(path.c_str(), nullptr);
        // (The working cart's pixel now: a cstore() puts memory's bytes over its first ones.)
        const bool has_change =
            now && now->gfx->rows[0][0] == cart_state.cart->gfx->rows[0][0] && !strstr(now->code, kMarker);
        kelm_destroy_zandev_cart(now);
        if (written != has_change) wrong[what]++;
        if (!written && file_bytes(path) != f.other) wrong[what]++;
        start_over();
      }
  }
  std::string first;
  for (auto &[what, n] : lost) first += what + "\n";
  EXPECT_TRUE(lost.empty()) << lost.size() << " of " << cases << " lost another program's version:\n"
                            << first;
  first.clear();
  for (auto &[what, n] : wrong) first += what + "\n";
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << cases << " did other than the answer:\n" << first;
  EXPECT_GE(cases, 3 * WAYS) << "the sweep reached the writes";
  printf("another program's change: %d cases, %d asked\n", cases, asked);
}

// The carts that come with the console are as it writes them: each loads without a note, so
// a note at a load always means something.
TEST(ConsoleOwnCarts, LoadWithoutANote) {
  std::vector<std::string> carts = {"data/zandev/boot.kq"};
  for (const char *folder : {"data/zandev/demos/", "data/zandev/preload/"})
    if (DIR *d = opendir(vt_test::source_path(folder).c_str())) {
      while (dirent *e = readdir(d))
        if (strstr(e->d_name, ".kq")) carts.push_back(std::string(folder) + e->d_name);
      closedir(d);
    }
  ASSERT_GT(carts.size(), 10u);
  for (const std::string &cart : carts) {
    CartNotes notes;
    zandev_cart *c = load_zandev_cart_any_format(vt_test::source_path(cart).c_str(), &notes);
    ASSERT_NE(c, nullptr) << cart;
    std::string said;
    for (int i = 0; i < notes.count; i++) said += std::string(cart_note_text(notes, i)) + "\n";
    EXPECT_EQ(said, "") << cart;
    EXPECT_TRUE(cart_reproduces_file(c, vt_test::source_path(cart).c_str())) << cart;
    kelm_destroy_zandev_cart(c);
  }
}

}  // namespace
