// Lists, items, favourites, list images, labels and the id and URL rules of the browser.
#include <filesystem>

#include "console/browser/tests/browser_fixture.h"
#include "engine/tests/save_fault.h"
#include "console/carts/working_cart.h"
#include "engine/kelm.h"
#include "engine/stable.h"

namespace browser_test {
namespace {

TEST(BrowserText, CleaningTitlesAndAuthors) {
  struct Case {
    const char *in, *title, *author;
  } cases[] = {
      {"Hello World  ", "hello world", "hello_world"},
      {"A|B", "a_b", "a_b"},
      {"tab\there\x1b!", "tab here !", "tab_here__"},
      {"caf\xc3\xa9", "caf  ", "caf__"},
      {"Some Very Long Author Name", "some very long author name", "some_very_long_a"},
      {"Sixteen Letters!", "sixteen letters!", "sixteen_letters_"},    // the longest author
      {"Seventeen Letters", "seventeen letters", "seventeen_letter"},  // a letter past it
      {" ", "", ""},                                                   // a blank alone: nothing is left
      // each end of the letters and digits, and the character either side of it
      {"@AZ[", "@az[", "_az_"},
      {"`az{", "`az{", "_az_"},
      {"/09:", "/09:", "_09_"},
      // control characters 1-15 and escape, and bytes past 127, become blanks in a title
      {"\x01\x0f\x10\x1b\x7f\x80\xff", "  \x10 \x7f  ", "_______"},
  };
  for (const Case &c : cases) {
    char t[128], a[128];
    snprintf(t, sizeof t, "%s", c.in);
    snprintf(a, sizeof a, "%s", c.in);
    sanitise_title_string(t);
    sanitise_author_string(a);
    EXPECT_STREQ(t, c.title) << c.in;
    EXPECT_STREQ(a, c.author) << c.in;
  }
  const std::string id255(255, 'i'), id256(256, 'i');  // the longest id kept whole, and one cut
  EXPECT_EQ(strip_lid_version(id255.c_str()), id255);
  EXPECT_EQ(strip_lid_version(id256.c_str()), id255);
  EXPECT_STREQ(strip_lid_version("abc-12"), "abc");
}

TEST(BrowserText, IdsAndQueryValues) {
  const std::string longest(63, 'x'), long_id(64, 'x');
  for (const char *good : {"abc", "a-1_B", "12345", longest.c_str()})
    EXPECT_TRUE(browse_valid_id(good)) << good;
  for (const char *bad : {"", "../x", "a b", "a/b", "a.b", "a%2f", long_id.c_str()})
    EXPECT_FALSE(browse_valid_id(bad)) << bad;
  char out[64];
  browse_url_encode("zap & co=1+2/?", out, sizeof out);
  EXPECT_STREQ(out, "zap%20%26%20co%3D1%2B2%2F%3F");
  browse_url_encode("abc&", out, 6);  // no room for the whole escape: cut before it
  EXPECT_STREQ(out, "abc");
}

TEST_F(Browser, CachePathsKeepIdsInsideTheCache) {
  EXPECT_EQ(std::string(get_hub_cart_filename("12345")), home + "hub/1/12345.kq.png");
  EXPECT_EQ(std::string(get_hub_cart_filename("42")), home + "hub/0/42.kq.png");
  EXPECT_EQ(std::string(get_hub_cart_filename_nfo("12345")), home + "hub/1/temp-12345.nfo");
  EXPECT_EQ(std::string(get_hub_cart_filename("abc-2")), home + "hub/carts/abc-2.kq.png");
  EXPECT_EQ(std::string(get_hub_cart_filename_nfo("abc-2")), home + "hub/carts/temp-abc-2.nfo");
  EXPECT_TRUE(std::filesystem::is_directory(home + "hub/1"));
  for (const char *bad : {"", "../../etc/passwd", "a/b"}) EXPECT_STREQ(get_hub_cart_filename(bad), "") << bad;
  EXPECT_EQ(get_platform_char(), 'l');
}

TEST_F(Browser, LocalListHeadersFilteringAndOrder) {
  browse_init();
  populate_browse_list_from_directory(&list(0), "");
  EXPECT_EQ(titles(0), std::vector<std::string>{"[cache]"});
  EXPECT_EQ(list(0).has_header, 1);

  const std::string big(100, 'x');
  write(root + "zeta.kq", big);
  write(root + "Alpha.kq.png", big);
  write(root + "tiny.kq", std::string(64, 'x'));  // 64 bytes or less: hidden
  write(root + ".hidden.kq", big);
  write(root + "notes.txt", big);
  std::filesystem::create_directories(root + "games");
  clear_browse_list(&list(0));
  populate_browse_list_from_directory(&list(0), "");
  EXPECT_EQ(titles(0), (std::vector<std::string>{"[cache]", "games", "Alpha", "zeta"}));
  EXPECT_EQ(list(0).items[1].icon, 181);
  EXPECT_EQ(list(0).items[2].icon, 180);
  EXPECT_EQ(list(0).items[3].icon, 177);
  EXPECT_STREQ(list(0).items[2].file_name, "Alpha.kq.png");

  // A cart in both forms: two rows that say which file each is, not two of the same title.
  write(root + "zeta.kq.png", big);
  clear_browse_list(&list(0));
  populate_browse_list_from_directory(&list(0), "");
  EXPECT_EQ(titles(0), (std::vector<std::string>{"[cache]", "games", "Alpha", "zeta.kq", "zeta.kq.png"}));
  EXPECT_STREQ(list(0).items[4].file_name, "zeta.kq.png");
  std::filesystem::remove(root + "zeta.kq.png");
  // In a folder too, each row says the file's own name, without its folder.
  write(root + "games/zeta.kq", big);
  write(root + "games/zeta.kq.png", big);
  clear_browse_list(&list(0));
  populate_browse_list_from_directory(&list(0), "games/");
  EXPECT_EQ(titles(0), (std::vector<std::string>{"[refresh]", "..", "zeta.kq", "zeta.kq.png"}));
  // A folder named as the header stays after it.
  std::filesystem::create_directories(root + "[cache]");
  clear_browse_list(&list(0));
  populate_browse_list_from_directory(&list(0), "");
  ASSERT_GE(list(0).count, 2);
  EXPECT_STREQ(list(0).items[0].file_name, "");
  EXPECT_STREQ(list(0).items[1].file_name, "[cache]");
  std::filesystem::remove_all(root + "[cache]");

  // The cache view: ids from the file names, newest first.
  write(home + "hub/carts/old-1.kq.png", big);
  write(home + "hub/carts/new-1.kq.png", big);
  std::filesystem::last_write_time(home + "hub/carts/old-1.kq.png",
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(5));
  clear_browse_list(&list(0));
  populate_browse_list_from_directory(&list(0), "[cache]/");
  EXPECT_EQ(titles(0), (std::vector<std::string>{"[refresh]", "..", "new-1", "old-1"}));
  EXPECT_STREQ(list(0).items[2].lid, "new-1");
  EXPECT_STREQ(list(0).items[2].file_name, "[cache]/new-1.kq.png");
}

// Each bound of the lists at it and one past: the smallest file listed, the longest file name
// listed and read from the favourites, the shortest id a cached cart's name gives, the list's
// last item and its most items, the selection's last place.
TEST_F(Browser, ListsAtEachBoundAndOnePast) {
  browse_init();
  const std::string name127 = std::string(124, 'n') + ".kq", name128 = std::string(125, 'n') + ".kq";
  write(root + "small.kq", std::string(65, 'x'));  // 64 bytes are hidden
  write(root + name127, std::string(100, 'x'));
  write(root + name128, std::string(100, 'x'));
  clear_browse_list(&list(0));
  populate_browse_list_from_directory(&list(0), "");
  std::vector<std::string> files;
  for (int i = 0; i < list(0).count; i++) files.push_back(list(0).items[i].file_name);
  EXPECT_EQ(files, (std::vector<std::string>{"", name127, "small.kq"}));

  write(home + "hub/carts/a.kq.png", std::string(100, 'x'));
  clear_browse_list(&list(0));
  populate_browse_list_from_directory(&list(0), "[cache]/");
  ASSERT_EQ(list(0).count, 3);
  EXPECT_STREQ(list(0).items[2].lid, "a");
  // Cached carts a second apart, newest first, whatever order the folder gives them in.
  const auto now = std::filesystem::file_time_type::clock::now();
  for (int k = 0; k < 4; k++) {
    const std::string cached = home + "hub/carts/t" + std::to_string(k) + ".kq.png";
    write(cached, std::string(100, 'x'));
    std::filesystem::last_write_time(cached, now - std::chrono::hours(1) + std::chrono::seconds(k));
  }
  clear_browse_list(&list(0));
  populate_browse_list_from_directory(&list(0), "[cache]/");
  EXPECT_EQ(titles(0), (std::vector<std::string>{"[refresh]", "..", "a", "t3", "t2", "t1", "t0"}));

  // A cart's title is its name without ".kq.png", but for a name that is ".kq" alone.
  std::filesystem::create_directories(root + "t");
  write(root + "t/a.kq.png", std::string(100, 'x'));
  write(root + "t/.kq.png", std::string(100, 'x'));
  clear_browse_list(&list(0));
  populate_browse_list_from_directory(&list(0), "t/");
  EXPECT_EQ(titles(0), (std::vector<std::string>{"[refresh]", "..", "a"}));
  const browse_item *bare = browse_toggle_favourite_ingame("", "t/.kq.png");
  ASSERT_NE(bare, nullptr);
  EXPECT_STREQ(bare->title, ".kq");

  // A favourite's file name is kept to 127 characters.
  const std::string longer = std::string(130, 'f');
  write(home + "favourites.txt", "|||0|x|" + name127 + "|whole\n|||0|x|" + longer + "|cut\n");
  clear_browse_list(&list(1));
  reload_favourites();
  ASSERT_EQ(list(1).count, 2);
  EXPECT_EQ(std::string(list(1).items[0].file_name), name127);
  EXPECT_EQ(std::string(list(1).items[1].file_name), longer.substr(0, 127));
  EXPECT_STREQ(list(1).items[1].title, "cut");
  // The category field, read into 128 characters: 127 are kept, a longer one is cut.
  write(home + "favourites.txt",
        "|||7" + std::string(126, ' ') + "|x|c7.kq|c7\n|||8" + std::string(127, ' ') + "|x|c8.kq|c8\n");
  clear_browse_list(&list(1));
  reload_favourites();
  ASSERT_EQ(list(1).count, 2);
  EXPECT_EQ(list(1).items[0].catsub, 7);
  EXPECT_EQ(list(1).items[1].catsub, 8);
  EXPECT_STREQ(list(1).items[1].title, "c8");
  // The first 2048 lines of the file are read, the rest not.
  write(home + "favourites.txt", std::string(2047, '\n') + "|||0|x|last.kq|last\n|||0|x|past.kq|past\n");
  clear_browse_list(&list(1));
  reload_favourites();
  EXPECT_EQ(titles(1), std::vector<std::string>{"last"});
  write(home + "favourites.txt", "|||0|x|" + name127 + "|whole\n|||0|x|" + longer + "|cut\n");
  clear_browse_list(&list(1));
  reload_favourites();

  browse_list_record &l = list(1);
  EXPECT_STREQ(get_browse_item(&l, 0)->title, "whole");
  EXPECT_STREQ(get_browse_item(&l, l.count - 1)->title, "cut");
  EXPECT_STREQ(get_browse_item(&l, -1)->title, "");
  EXPECT_STREQ(get_browse_item(&l, l.count)->title, "");
  l.sel = l.count;
  clamp_browse_sel(&l);
  EXPECT_EQ(l.sel, l.count - 1);
  list_index = LIST_FAVOURITES;  // entering the browser puts the shown list's selection back in it
  l.sel = l.count;
  browse_enter();
  EXPECT_EQ(l.sel, l.count - 1);

  // An answered id of two characters is taken; one of a single character is none.
  struct Answer {
    const char *text, *lid;
  } answers[] = {{"lid ab\ntitle two\n", "ab"}, {"lid a\ntitle one\n", ""}};
  for (const Answer &a : answers) {
    write(home + "answer.nfo", a.text);
    KelmStringTable *t = kelm_load_stable_config((home + "answer.nfo").c_str());
    browse_item it{};
    set_item_from_nfo(&it, t);
    EXPECT_STREQ(it.lid, a.lid) << a.text;
    kelm_destroy_stable(t);
  }

  clear_browse_list(&l);
  for (int i = 0; i < kBrowseMaxItems; i++) ASSERT_NE(add_browse_item(&l, 0), nullptr) << i;
  EXPECT_EQ(add_browse_item(&l, 0), nullptr);
  EXPECT_EQ(l.count, kBrowseMaxItems);
  clear_browse_list(&l);

  // Shutting down destroys the labels of every list, the first and the last.
  const int items = kelm_items_created;
  for (int i : {0, 15}) ASSERT_NE(add_browse_item(&list(i), 0), nullptr);
  for (int i : {0, 15}) list(i).items[0].label = kelm_create_bitmap(128, 128, 8);
  browse_shutdown();
  EXPECT_EQ(kelm_items_created, items);
}

// A list of 64 rows fills its storage and the first word of its collision flags, and a
// favourite that is no cart is read alone into a list of room for one: every pass over a list
// stops at its last item.
TEST_F(Browser, ListsFullToTheirStorage) {
  browse_init();
  for (int i = 0; i < 63; i++) write(root + "cart" + std::to_string(100 + i) + ".kq", std::string(100, 'x'));
  clear_browse_list(&list(0));
  populate_browse_list_from_directory(&list(0), "");
  ASSERT_EQ(list(0).count, 64);
  EXPECT_EQ(list(0).capacity, 64);
  EXPECT_STREQ(list(0).items[63].title, "cart162");
  write(home + "favourites.txt", "||m1|0|x|games/other.kq|mid without lid\n");
  clear_browse_list(&list(1));
  reload_favourites();
  EXPECT_EQ(list(1).count, 0);
  EXPECT_EQ(list(1).capacity, 1);
}

// Leaves a non-zero pattern on the stack where the next call's locals will lie.
[[gnu::noinline]] void dirty_stack() {
  volatile unsigned char junk[16384];
  for (auto &b : junk) b = 0x5A;
}

// With no carts root there is no folder to list: the list holds its header entries only,
// and no listing handle is opened or closed (none was ever made from the stack's leftovers).
TEST_F(Browser, LocalListWithoutARootListsNoFolder) {
  browse_init();
  write(root + "zeta.kq", std::string(100, 'x'));
  pstate.root_path[0] = 0;
  for (int i = 0; i < 3; i++) {
    clear_browse_list(&list(0));
    dirty_stack();
    populate_browse_list_from_directory(&list(0), "");
    EXPECT_EQ(titles(0), std::vector<std::string>{"[cache]"});
  }
}

TEST_F(Browser, FavouritesFileRoundTripAndMerge) {
  write(home + "favourites.txt",
        "|abc-1                |                     |0      |Some One!        |                     |My "
        "Game\n"
        "|abc-1 ||0|x||duplicate\n"
        "not a favourite line\n"
        "|||0|x|games/local.kq|Local\n"
        "|||0|x||no id and no file\n"
        "||m1|0|x|games/other.kq|mid without lid\n"
        "|../../evil|||x||escaping id\n");
  browse_init();
  ASSERT_EQ(titles(1), (std::vector<std::string>{"my game", "local"}));
  const browse_item &a = list(1).items[0];
  EXPECT_STREQ(a.lid, "abc-1");
  EXPECT_STREQ(a.author, "some_one_");
  EXPECT_EQ(a.kind, ITEM_CART);
  EXPECT_EQ(a.icon, 176);
  EXPECT_EQ(list(1).items[1].icon, 177);

  reload_favourites();  // reading again merges
  EXPECT_EQ(list(1).count, 2);

  snprintf(list(1).items[1].title, 128, "%s", "a|b");
  sanitise_title_string(list(1).items[1].title);
  save_browse_favourites();
  const std::string text = read_text(home + "favourites.txt");
  EXPECT_EQ(text.substr(0, text.find('\n') + 1),
            "|abc-1                |                     |0      |some_one_        |                     |my "
            "game\n");
  EXPECT_NE(text.find("|games/local.kq       |a_b\n"), std::string::npos);

  EXPECT_TRUE(is_favourite("abc-1", ""));
  EXPECT_TRUE(is_favourite("", "games/local.kq"));
  EXPECT_FALSE(is_favourite("", "games/other.kq"));
}

TEST_F(Browser, AFavouritesFileThatCannotBeWrittenKeepsItsOldContentAndSaysSo) {
  const std::string file = home + "favourites.txt";
  write(file, "|abc-1 |||x||My Game\n");
  browse_init();
  ASSERT_EQ(list(1).count, 1);
  list_index = LIST_FAVOURITES;
  list(1).sel = 0;
  messages.clear();
  {
    SaveFault fault;
    browse_toggle_favourite();  // removed from the list in memory
    EXPECT_EQ(SaveFault::failed, 1);
  }
  EXPECT_EQ(list(1).count, 0);
  EXPECT_EQ(read_text(file), "|abc-1 |||x||My Game\n");
  EXPECT_EQ(messages, std::vector<std::string>{"could not save favourites"});
  std::vector<std::string> left;  // no temporary file beside it
  for (const auto &e : std::filesystem::directory_iterator(home)) left.push_back(e.path().filename());
  EXPECT_EQ(std::count(left.begin(), left.end(), "favourites.txt"), 1);
  EXPECT_EQ(std::count_if(left.begin(), left.end(),
                          [](const std::string &n) { return n.rfind("favourites.txt", 0) == 0; }),
            1);
  save_browse_favourites();  // the disk is back: the next save writes the list as it is
  EXPECT_EQ(read_text(file), "");
  EXPECT_EQ(messages.size(), 1u);
}

TEST_F(Browser, ToggleRemovesAndReAddsAtTopWithSavedLabel) {
  write_list_image(home + "hub/new.pip.png", {cart_cell(1), cart_cell(2)});
  browse_init();
  list_index = LIST_NEW;
  list(2).sel = 2;
  make_item_label(&list(2).items[2]);
  ASSERT_NE(list(2).items[2].label, nullptr);
  browse_toggle_favourite();
  ASSERT_EQ(list(1).count, 1);
  EXPECT_STREQ(list(1).items[0].lid, "game2-1");
  EXPECT_EQ(list(2).items[2].is_fav, 1);
  const std::string saved = home + "hub/labels/game2-1.png";
  ASSERT_TRUE(std::filesystem::exists(saved));
  EXPECT_NE(read_text(home + "favourites.txt").find("game2-1"), std::string::npos);

  browse_toggle_favourite();
  EXPECT_EQ(list(1).count, 0);
  EXPECT_EQ(list(2).items[2].is_fav, 0);
  EXPECT_EQ(read_text(home + "favourites.txt"), "");

  // Again: at the top, and the label already saved is kept as it is.
  list(2).sel = 1;
  browse_toggle_favourite();
  list(2).sel = 2;
  write(saved, "keep me");
  browse_toggle_favourite();
  EXPECT_EQ(titles(1), (std::vector<std::string>{"game 2", "game 1"}));
  EXPECT_EQ(read_text(saved), "keep me");

  // Not a cart: nothing happens.
  list(2).sel = 0;
  browse_toggle_favourite();
  EXPECT_EQ(list(1).count, 2);
}

TEST_F(Browser, FavouriteWithoutALabelYetShowsItsCartsLabel) {
  // A local picture cart favourited before its label was made (as the pause menu does for the
  // running cart): the favourite gets the cart's label when shown, not a black picture.
  KelmBitmap *pic = kelm_create_bitmap(160, 205, 32);
  for (int y = 0; y < 205; y++)
    for (int x = 0; x < 160; x++)
      put32(pic, x, y, x >= 16 && x < 144 && y >= 24 && y < 152 ? colour_rgb(9) : 0xFF000000u);
  kelm_save_png((root + "mine.kq.png").c_str(), pic);
  kelm_destroy_bitmap(pic);
  browse_init();
  populate_browse_list_from_directory(&list(0), "");
  list_index = LIST_LOCAL;
  list(0).sel = 1;
  ASSERT_STREQ(list(0).items[1].file_name, "mine.kq.png");
  ASSERT_EQ(list(0).items[1].label, nullptr);
  browse_toggle_favourite();
  ASSERT_EQ(list(1).count, 1);
  browse_item &fav = list(1).items[0];
  EXPECT_EQ(fav.label, nullptr);
  make_item_label(&fav);
  ASSERT_NE(fav.label, nullptr);
  EXPECT_EQ(fav.label->rows[0][0], 9);
  EXPECT_EQ(fav.label->rows[127][127], 9);
  // From the pause menu, for a cart from the library: no label saved for it in the cache.
  browse_toggle_favourite_ingame("lib-1", "");
  EXPECT_FALSE(std::filesystem::exists(home + "hub/labels/lib-1.png"));
}

TEST_F(Browser, ListImagePagesHeadersAndLoadMore) {
  std::vector<Cell> full;
  for (int i = 0; i < 32; i++) full.push_back(cart_cell(i));
  full[5].lid = "";           // the first number stands in
  full[6].lid = "../../bad";  // not an id: the number too
  full[7].title = "UPPER|Case";
  const std::string page = dir + "/page.png";
  write_list_image(page, full);
  browse_init();
  browse_list_record &l = list(2);
  ASSERT_EQ(populate_browse_list_from_png_file(&l, page.c_str(), 0), 0);
  ASSERT_EQ(l.count, 34);
  EXPECT_STREQ(l.items[0].title, "[update]");
  EXPECT_EQ(l.items[0].kind, ITEM_UPDATE);
  EXPECT_EQ(l.has_header, 1);
  EXPECT_EQ(l.items[33].kind, ITEM_LOAD_MORE);
  EXPECT_STREQ(l.items[1].lid, "game0-1");
  EXPECT_STREQ(l.items[1].mid, "50");
  EXPECT_EQ(l.items[1].catsub, 3);
  EXPECT_STREQ(l.items[1].author, "author_0");
  EXPECT_STREQ(l.items[6].lid, "1005");
  EXPECT_STREQ(l.items[7].lid, "1006");
  EXPECT_STREQ(l.items[8].title, "upper_case");
  ASSERT_NE(l.items[1].label, nullptr);
  EXPECT_EQ(l.items[1].label->rows[10][10], 8);

  // A second page that is not full: appended, and "[load more]" goes away.
  std::vector<Cell> part(full.begin(), full.begin() + 20);
  write_list_image(page, part);
  ASSERT_EQ(populate_browse_list_from_png_file(&l, page.c_str(), 1), 0);
  EXPECT_EQ(l.count, 53);
  EXPECT_EQ(l.items[52].kind, ITEM_CART);
  EXPECT_EQ(l.has_header, 0);

  // A fresh page of 20: no "[load more]"; the search list's header.
  ASSERT_EQ(populate_browse_list_from_png_file(&list(7), page.c_str(), 0), 0);
  EXPECT_EQ(list(7).count, 21);
  EXPECT_STREQ(list(7).items[0].title, "[search]");
  EXPECT_EQ(list(7).items[0].kind, ITEM_SEARCH);

  // Wrong size, smaller or bigger (a bigger one is never decoded): only the header, even on a
  // filled list; missing picture: a filled list stays as it is.
  const std::string good = dir + "/good.png";
  write_list_image(good, part);
  for (const auto &[w, h] : {std::pair{1024, 543}, std::pair{1025, 544}, std::pair{1024, 545}}) {
    ASSERT_EQ(populate_browse_list_from_png_file(&list(3), good.c_str(), 0), 0);
    write_list_image(page, full, w, h);
    EXPECT_EQ(populate_browse_list_from_png_file(&list(3), page.c_str(), 0), 2) << w << "x" << h;
    EXPECT_EQ(titles(3), std::vector<std::string>{"[update]"});
  }
  EXPECT_EQ(populate_browse_list_from_png_file(&l, (dir + "/none.png").c_str(), 0), 1);
  EXPECT_EQ(l.count, 53);
  EXPECT_EQ(populate_browse_list_from_png_file(&list(4), (dir + "/none.png").c_str(), 0), 1);
  EXPECT_EQ(titles(4), std::vector<std::string>{"[update]"});
}

TEST_F(Browser, LabelPaletteGivesAlternateColoursFreeSlots) {
  browse_item it{};
  it.label = kelm_create_bitmap(128, 128, 8);
  memset(it.label->data, 3, 128 * 128);
  memset(it.label->data, 140, 100);  // alternate colour 12; colour 12 unused
  extract_label_palette(&it);
  EXPECT_EQ(it.alt_slot[12], 12);
  EXPECT_EQ(it.label_pal[12], 140);
  EXPECT_EQ(it.label_pal[3], 3);
  uint8_t before[16];
  memcpy(before, it.label_pal, 16);
  extract_label_palette(&it);  // computed once
  EXPECT_EQ(memcmp(before, it.label_pal, 16), 0);

  // Colour 12 in use too: the least used slot other than 0, 1, 6 and 7 (slot 2, unused).
  browse_item both{};
  both.label = kelm_create_bitmap(128, 128, 8);
  memset(both.label->data, 3, 128 * 128);
  memset(both.label->data, 140, 100);
  memset(both.label->data + 100, 12, 100);
  memset(both.label->data + 200, 0, 10);
  extract_label_palette(&both);
  EXPECT_EQ(both.alt_slot[12], 2);
  EXPECT_EQ(both.label_pal[2], 140);
  KelmBitmap *screen = kelm_create_bitmap(128, 128, 8);
  draw_browse_label(&both, screen);
  EXPECT_EQ(screen->rows[0][0], 2);
  EXPECT_EQ(screen->rows[0][100], 12);
  kelm_destroy_bitmap(screen);
  kelm_destroy_bitmap(it.label);
  kelm_destroy_bitmap(both.label);
}

TEST_F(Browser, LabelsFromCacheThenSavedLabel) {
  // Not cached and no saved label: none; a saved label serves an uncached favourite.
  EXPECT_EQ(create_label_from_cart_lid("gone-1"), nullptr);
  KelmBitmap *pic = kelm_create_bitmap(128, 128, 32);
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) put32(pic, x, y, colour_rgb(x < 64 ? 9 : 137));
  kelm_save_png((home + "hub/labels/gone-1.png").c_str(), pic);
  kelm_destroy_bitmap(pic);
  KelmBitmap *label = create_label_from_cart_lid("gone-1");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->rows[5][5], 9);
  EXPECT_EQ(label->rows[5][100], 137);
  kelm_destroy_bitmap(label);
  // A picture of another size is no cart label.
  write_list_image(home + "hub/carts/odd-1.kq.png", {}, 161, 205);
  EXPECT_EQ(create_label_from_cart_lid("odd-1"), nullptr);
  EXPECT_EQ(create_label_from_cart_lid("../x"), nullptr);
}

// The browser's copies into items and ids at each end and one past: an id's version taken off
// (a 255-byte buffer), an item put before the first cart of a list that is full to its
// storage or to its most items, a favourite taken out of a full list at its first and last
// place, and a cached cart's id read from its file name.
TEST_F(Browser, ItemCopiesFillTheirDestinationsAtTheirEndsAndOnePast) {
  for (const size_t n : {254, 255, 256}) {
    const std::string lid(n, 'v');
    EXPECT_EQ(std::string(strip_lid_version((lid + "-3").c_str())), lid.substr(0, 255)) << n;
  }

  browse_list_record &l = list(3);
  const auto add = [&](int insert, const char *title) {
    browse_item *it = add_browse_item(&l, insert);
    if (!it) return false;
    snprintf(it->title, sizeof it->title, "%s", title);
    it->kind = ITEM_CART;
    return true;
  };
  // The list holds 7 of its 8, then 8 of 8: the insert fills its last place, then grows it.
  clear_browse_list(&l);
  ASSERT_TRUE(add(0, "[header]"));
  for (const char *t : {"a", "b", "c", "d", "e"}) ASSERT_TRUE(add(0, t));
  l.items[0].kind = ITEM_FOLDER;
  ASSERT_EQ(l.capacity, 8);
  ASSERT_TRUE(add(1, "f"));
  ASSERT_TRUE(add(1, "g"));
  EXPECT_EQ(l.count, 8);
  EXPECT_EQ(l.capacity, 8);
  ASSERT_TRUE(add(1, "h"));
  EXPECT_EQ(l.capacity, 16);
  EXPECT_EQ(titles(3), (std::vector<std::string>{"[header]", "h", "g", "f", "a", "b", "c", "d", "e"}));
  // One short of the most items, then the most: the last insert moves every item but the first.
  clear_browse_list(&l);
  for (int i = 0; i < kBrowseMaxItems - 1; i++) ASSERT_NE(add_browse_item(&l, 0), nullptr) << i;
  l.items[0].kind = ITEM_CART;
  snprintf(l.items[kBrowseMaxItems - 2].title, sizeof l.items[0].title, "last");
  ASSERT_TRUE(add(1, "first"));
  EXPECT_EQ(l.count, kBrowseMaxItems);
  EXPECT_STREQ(l.items[0].title, "first");
  EXPECT_STREQ(l.items[kBrowseMaxItems - 1].title, "last");
  EXPECT_FALSE(add(1, "past"));
  EXPECT_STREQ(l.items[0].title, "first");
  clear_browse_list(&l);

  // Favourites full to their storage (4 of 4): the last one taken out, then the first.
  browse_init();
  clear_browse_list(&list(1));
  for (const char *lid : {"f1", "f2", "f3", "f4"})
    ASSERT_NE(browse_toggle_favourite_ingame(lid, ""), nullptr);
  ASSERT_EQ(list(1).count, list(1).capacity);
  const auto lids = [&] {
    std::vector<std::string> v;
    for (int k = 0; k < list(1).count; k++) v.push_back(list(1).items[k].lid);
    return v;
  };
  EXPECT_EQ(lids(), (std::vector<std::string>{"f4", "f3", "f2", "f1"}));
  EXPECT_EQ(browse_toggle_favourite_ingame("f1", ""), nullptr);
  EXPECT_EQ(browse_toggle_favourite_ingame("f4", ""), nullptr);
  EXPECT_EQ(lids(), (std::vector<std::string>{"f3", "f2"}));

  // A cached cart's id is its file name without ".kq.png": 63 characters are an id, 64 none.
  // The item's file name ("[cache]/" and the name, 127 characters at most) bounds the id read
  // below the item's id field, so the largest name listed gives 112 characters and the next
  // one is not listed at all.
  struct Cached {
    size_t id;
    bool listed, an_id;
  } cached[] = {{63, true, true}, {64, true, false}, {112, true, false}, {113, false, false}};
  for (const Cached &c : cached) {
    SCOPED_TRACE(c.id);
    std::filesystem::remove_all(home + "hub/carts");
    std::filesystem::create_directories(home + "hub/carts");
    const std::string id(c.id, 'i');
    write(home + "hub/carts/" + id + ".kq.png", std::string(100, 'x'));
    clear_browse_list(&list(0));
    populate_browse_list_from_directory(&list(0), "[cache]/");
    ASSERT_EQ(list(0).count, c.listed ? 3 : 2);
    if (!c.listed) continue;
    const browse_item &it = list(0).items[2];
    EXPECT_EQ(std::string(it.lid), c.an_id ? id : "");
    EXPECT_STREQ(it.mid, "");
    EXPECT_EQ(std::string(it.file_name), "[cache]/" + id + ".kq.png");
  }
}

// A label is a 128x128 window of a picture: the window one short of the picture's right and
// bottom edges, at them, and one past (refused: it would read past the rows' ends).
TEST_F(Browser, ALabelWindowFillsItsRowsAtThePicturesEdgesAndOnePast) {
  KelmBitmap *pic = kelm_create_bitmap(200, 150, 32);
  for (int y = 0; y < 150; y++)
    for (int x = 0; x < 200; x++) put32(pic, x, y, colour_rgb(x == 199 || y == 149 ? 12 : 3));
  for (const int past : {-1, 0, 1}) {
    SCOPED_TRACE(past);
    const int x0 = 72 + past, y0 = 22 + past;
    KelmBitmap *label = label_from_region(pic, x0, y0);
    ASSERT_EQ(label != nullptr, past < 1);
    if (!label) continue;
    EXPECT_EQ(label->rows[127][127], past == 0 ? 12 : 3);
    EXPECT_EQ(label->rows[0][0], 3);
    kelm_destroy_bitmap(label);
  }
  // Each edge alone, the far ones and the near ones: one past is refused.
  for (const auto &[x, y] : {std::pair{73, 0}, {0, 23}, {-1, 0}, {0, -1}})
    EXPECT_EQ(label_from_region(pic, x, y), nullptr) << x << "," << y;
  KelmBitmap *corner = label_from_region(pic, 0, 0);
  ASSERT_NE(corner, nullptr);
  EXPECT_EQ(corner->rows[0][0], 3);
  kelm_destroy_bitmap(corner);
  kelm_destroy_bitmap(pic);
}

// A local cart's path is its carts root and file name joined into a path buffer: a path of
// the buffer's size or longer names no file (refused, not cut), so neither a label is looked
// for nor a cart loaded from a shorter path that the cut would give.
TEST_F(Browser, ALocalCartsPathFillsItsBufferAtItsEndsAndOnePast) {
  std::string deep = root;
  while (deep.size() < 900) deep += std::string(99, 'd') + "/";
  ASSERT_LT(deep.size(), sizeof pstate.root_path);
  std::filesystem::create_directories(deep);
  snprintf(pstate.root_path, sizeof pstate.root_path, "%s", deep.c_str());
  for (const size_t length : {KELM_PATH_MAX - 2, KELM_PATH_MAX - 1, KELM_PATH_MAX, KELM_PATH_MAX + 1}) {
    SCOPED_TRACE(length);
    const bool fits = length < static_cast<size_t>(KELM_PATH_MAX);
    browse_item item{};
    item.kind = ITEM_CART;
    const std::string name(length - deep.size(), 'c');
    ASSERT_LT(name.size(), sizeof item.file_name);
    snprintf(item.file_name, sizeof item.file_name, "%s", name.c_str());
    std::vector<char> out(KELM_PATH_MAX + 1, '#');  // one byte past the buffer, watched
    EXPECT_EQ(local_cart_path(&item, out.data()), fits);
    EXPECT_EQ(std::string(out.data()), fits ? deep + name : "");
    EXPECT_EQ(out[KELM_PATH_MAX], '#');
    // The label's sources change when the cart's file appears, only where its path fits.
    const uint64_t without = label_sources_stamp(&item);
    write(deep + name, std::string(100, 'x'));
    EXPECT_EQ(label_sources_stamp(&item) != without, fits);
    std::filesystem::remove(deep + name);
  }
}

}  // namespace
}  // namespace browser_test

namespace browser_test {
namespace {

// The update check splits the answered id at its last "-", never the folders above the cache:
// the scratch home holds a "-" of its own.
TEST_F(Browser, UpdateCheckComparesTheIdWithoutItsVersion) {
  const std::string nfo = home + "answer.nfo";
  browse_init();
  pstate.overlay = OVERLAY_BROWSER;
  struct Case {
    const char *answer, *running;
    int update;
  } cases[] = {
      {"lid abc-2\ntitle New\nauthor me\n", "abc-1", 1},
      {"lid abc-1\n", "abc-1", 0},   // the running cart is current
      {"lid xyz-2\n", "abc-1", 0},   // another cart
      {"lid abc\n", "abc-1", 0},     // no version: only the same path counts
      {"lid a\n", "abc-1", 0},       // too short
      {"lid ../x-2\n", "abc-1", 0},  // not an id
  };
  for (const Case &c : cases) {
    write(nfo, c.answer);
    snprintf(cart_state.cart_filename, sizeof cart_state.cart_filename, "%s",
             get_hub_cart_filename(c.running));
    browse_dl.cart_update_available = 0;
    EXPECT_EQ(check_cart_update_nfo(nfo.c_str()), c.update) << c.answer;
    EXPECT_EQ(browse_dl.cart_update_available, c.update) << c.answer;
  }
  // Checked only while the browser is open.
  write(nfo, cases[0].answer);
  pstate.overlay = OVERLAY_NONE;
  EXPECT_EQ(check_cart_update_nfo(nfo.c_str()), 0);
  cart_state.cart_filename[0] = 0;
}

// Output files are named after the working cart's file, or after the library cart that runs.
TEST_F(Browser, OutputBaseNameFromTheCartFileOrTheRunningLibraryCart) {
  const std::string longest(127, 'x'), at_longest = "/" + longest, past_longest = at_longest + "y";
  const std::string shorter = longest.substr(1), at_shorter = "/" + shorter;
  struct Case {
    const char *file, *lid, *title;
    RunningProgram running;
    const char *base;
  } cases[] = {
      {"/carts/game.kq", "", "", RUNNING_COMMAND, "game"},
      {"/carts/sub/my game.kq.png", "", "", RUNNING_COMMAND, "my game"},
      {"/odd!name.v2.kq", "", "", RUNNING_COMMAND, "odd name v2"},
      {"", "", "", RUNNING_COMMAND, "Zandev"},
      {"/hub/abc-1.kq.png", "abc-1", "zap: the_game-2", RUNNING_CART, "zap  the_game-2"},
      {"/hub/abc-1.kq.png", "abc-1", "", RUNNING_CART, "Zandev"},
      {"/hub/abc-1.kq.png", "abc-1", "zap", RUNNING_COMMAND, "abc-1"},   // not running: the file's name
      {at_shorter.c_str(), "", "", RUNNING_COMMAND, shorter.c_str()},    // one short of the longest
      {at_longest.c_str(), "", "", RUNNING_COMMAND, longest.c_str()},    // the longest name
      {past_longest.c_str(), "", "", RUNNING_COMMAND, longest.c_str()},  // a longer one is cut
      {"/carts/.kq.png", "", "", RUNNING_COMMAND, "Zandev"},             // ".kq" alone: no name is left
      {"/carts/ab.kq", "", "", RUNNING_COMMAND, "ab"},                   // a name shorter than ".kq"
  };
  for (const Case &c : cases) {
    snprintf(cart_state.cart_filename, sizeof cart_state.cart_filename, "%s", c.file);
    snprintf(pstate.running_cart_lid, sizeof pstate.running_cart_lid, "%s", c.lid);
    snprintf(running_item.title, sizeof running_item.title, "%s", c.title);
    pstate.running_cart = c.running;
    EXPECT_STREQ(get_output_file_name_base(), c.base) << c.file << " " << c.title;
  }
  cart_state.cart_filename[0] = pstate.running_cart_lid[0] = running_item.title[0] = 0;
  pstate.running_cart = RUNNING_COMMAND;
}

}  // namespace
}  // namespace browser_test

namespace browser_test {
namespace {

// However the console started (a cart run from the command line, with no browser entered), the
// favourites are read before anything shows or changes them: the running cart shows as the
// favourite it is, and choosing "favourite" changes that one entry, keeping the others.
TEST_F(Browser, TheFavouritesAreReadBeforeTheyAreShownOrChanged) {
  write(root + "mine.kq", "zandev cartridge // x\nversion 43\n__lua__\n");
  write(root + "other.kq", "zandev cartridge // x\nversion 43\n__lua__\n");
  write(home + "favourites.txt",
        "|||0|x|mine.kq|mine\n"
        "|||0|x|other.kq|other\n");
  EXPECT_TRUE(is_favourite("", "mine.kq"));  // the pause menu's heart, before any toggle
  browse_toggle_favourite_ingame("", "mine.kq");
  EXPECT_FALSE(is_favourite("", "mine.kq"));
  const std::string text = read_text(home + "favourites.txt");
  EXPECT_EQ(text.find("mine.kq"), std::string::npos) << text;
  EXPECT_NE(text.find("|other.kq"), std::string::npos) << text;
}

// A cart the browser could not open again (a backup, a pasted cart: no file of its own in the
// carts folder) is refused with a word, however often it is chosen; nothing is written.
TEST_F(Browser, ACartWithoutAFileOfItsOwnIsNoFavourite) {
  write(home + "favourites.txt", "|||0|x|other.kq|other\n");
  write(root + "other.kq", "zandev cartridge // x\nversion 43\n__lua__\n");
  for (const char *file : {"", "", "/elsewhere/game.kq", "gone.kq"}) {
    EXPECT_EQ(browse_toggle_favourite_ingame("", file), nullptr) << file;
    EXPECT_EQ(list(1).count, 1) << file;
  }
  EXPECT_EQ(messages, std::vector<std::string>(4, "no cart file: not a favourite"));
  EXPECT_EQ(read_text(home + "favourites.txt"), "|||0|x|other.kq|other\n");
  // A favourite whose file has gone, the list's first, may still go.
  std::filesystem::remove(root + "other.kq");
  EXPECT_EQ(browse_toggle_favourite_ingame("", "other.kq"), nullptr);
  EXPECT_EQ(list(1).count, 0);
  EXPECT_EQ(messages.size(), 4u);
}

// The file's separator, and the escape's own character, in a file name are stored so that the
// name reads back as itself (and never as another path).
TEST_F(Browser, AFileNameHoldingTheSeparatorReadsBackAsItself) {
  browse_init();
  for (const char *name : {"mine|pipe.kq", "100%|7c.kq", "plain%41.kq"}) {
    write(root + name, "zandev cartridge // x\nversion 43\n__lua__\n");
    ASSERT_NE(browse_toggle_favourite_ingame("", name), nullptr) << name;
  }
  browse_shutdown();
  const std::string text = read_text(home + "favourites.txt");
  EXPECT_NE(text.find("|mine%7cpipe.kq"), std::string::npos) << text;
  browse_init();
  ASSERT_EQ(list(1).count, 3);
  for (const char *name : {"mine|pipe.kq", "100%|7c.kq", "plain%41.kq"})
    EXPECT_TRUE(is_favourite("", name)) << name << "\n" << text;
  EXPECT_FALSE(is_favourite("", "mine"));
}

}  // namespace
}  // namespace browser_test
