// Atomic saves: the helper itself, and every saver of the engine going through it.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/config.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/image.h"
#include "engine/kelm.h"
#include "engine/platform/misc_plat.h"
#include "engine/save.h"
#include "engine/tests/save_fault.h"
#include "engine/tests/scratch.h"
#include "engine/vok.h"

namespace {

using Names = std::vector<std::string>;

bool is_folder(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(Save, SuccessReplacesTheTargetInOneStep) {
  Scratch s("kelm_save");
  s.write("t.txt", "old");
  std::ifstream reader(s.path("t.txt"), std::ios::binary);  // opened before the save
  KelmSave save;
  ASSERT_EQ(kelm_save_begin(&save, s.path("t.txt").c_str()), 0);
  kelm_fwrite("new text", 1, 8, save.f);
  EXPECT_EQ(s.read("t.txt"), "old");  // untouched until the commit
  EXPECT_EQ(s.entries().size(), 2u);  // the target and the temporary file beside it
  EXPECT_EQ(kelm_save_commit(&save), 0);
  EXPECT_EQ(save.f, nullptr);
  EXPECT_EQ(s.read("t.txt"), "new text");
  EXPECT_EQ(s.entries(), Names{"t.txt"});
  // The new file was renamed over the old one, not written into it: a reader that opened
  // the old file still reads the old bytes.
  std::string seen;
  std::getline(reader, seen);
  EXPECT_EQ(seen, "old");
}

// A file that must not replace another (a copy kept of the user's work) takes its name only
// where nothing has it: a file, a folder or a link there keeps it, and no temporary is left.
TEST(Save, ANewFileNeverReplacesWhatHasItsName) {
  Scratch s("kelm_save_new");
  KelmSave save;
  ASSERT_EQ(kelm_save_begin(&save, s.path("k.txt").c_str()), 0);
  kelm_fwrite("kept", 1, 4, save.f);
  EXPECT_EQ(kelm_save_commit_new(&save), 0);
  EXPECT_EQ(s.read("k.txt"), "kept");
  ASSERT_EQ(::mkdir(s.path("d").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("nowhere", s.path("l.txt").c_str()), 0);
  for (const char *taken : {"k.txt", "d", "l.txt"}) {
    SCOPED_TRACE(taken);
    // (a save of a folder's path is refused as it begins)
    if (kelm_save_begin(&save, s.path(taken).c_str()) != 0) continue;
    kelm_fwrite("other", 1, 5, save.f);
    errno = 0;
    EXPECT_EQ(kelm_save_commit_new(&save), -1);
    EXPECT_EQ(errno, EEXIST);
  }
  EXPECT_EQ(s.read("k.txt"), "kept");
  EXPECT_EQ(s.entries(), (Names{"d", "k.txt", "l.txt"}));
}

TEST(Save, TwoSavesOfOnePathNeverShareATemporaryFile) {
  Scratch s("kelm_save");
  KelmSave a, b;
  ASSERT_EQ(kelm_save_begin(&a, s.path("t.txt").c_str()), 0);
  ASSERT_EQ(kelm_save_begin(&b, s.path("t.txt").c_str()), 0);
  EXPECT_STRNE(a.tmp, b.tmp);
  kelm_fwrite("first", 1, 5, a.f);
  kelm_fwrite("second", 1, 6, b.f);
  EXPECT_EQ(kelm_save_commit(&a), 0);
  EXPECT_EQ(s.read("t.txt"), "first");
  EXPECT_EQ(kelm_save_commit(&b), 0);
  EXPECT_EQ(s.read("t.txt"), "second");
  EXPECT_EQ(s.entries(), Names{"t.txt"});

  // Many at once from several threads: each one lands whole, none is lost to another's
  // temporary file, and nothing is left behind.
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; t++)
    threads.emplace_back([&, t] {
      const std::string text(1000 + t, static_cast<char>('a' + t));
      for (int i = 0; i < 20; i++)
        failures[t] += kelm_save_bytes(s.path("t.txt").c_str(), text.data(), text.size()) != 0;
    });
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(failures, std::vector<int>(8, 0));
  const std::string last = s.read("t.txt");
  ASSERT_GE(last.size(), 1000u);
  EXPECT_EQ(last, std::string(last.size(), static_cast<char>('a' + (last.size() - 1000))));
  EXPECT_EQ(s.entries(), Names{"t.txt"});
}

TEST(Save, AFailedSaveKeepsTheOldFileAndLeavesNoTemporary) {
  Scratch s("kelm_save");
  s.write("t.txt", "old");
  const std::string target = s.path("t.txt");
  // The writer reports a failure.
  EXPECT_EQ(kelm_save_with(target.c_str(), [](KelmFile *f) { return kelm_fwrite("x", 1, 1, f) == 0; }), -1);
  // The save is abandoned.
  KelmSave save;
  ASSERT_EQ(kelm_save_begin(&save, target.c_str()), 0);
  kelm_fwrite("discarded", 1, 9, save.f);
  kelm_save_abort(&save);
  kelm_save_abort(&save);  // nothing open any more: harmless
  EXPECT_EQ(kelm_save_commit(&save), -1);
  // A folder at the target is refused before anything is created (the rename would fail).
  ASSERT_EQ(::mkdir(s.path("folder").c_str(), 0755), 0);
  EXPECT_EQ(kelm_save_bytes(s.path("folder").c_str(), "x", 1), -1);
  EXPECT_TRUE(is_folder(s.path("folder")));
  EXPECT_EQ(s.read("t.txt"), "old");
  EXPECT_EQ(s.entries(), (Names{"folder", "t.txt"}));

  // Refused before anything is created: reserved names, a missing folder, a path that leaves
  // no room for the temporary name, no path.
  const std::string refused[] = {s.path("lpt1.txt"), s.path("no/such/t.txt"),
                                 s.path(std::string(KELM_PATH_MAX - s.dir.size() - 4, 'n')), ""};
  for (const std::string &p : refused) {
    EXPECT_EQ(kelm_save_begin(&save, p.c_str()), -1) << p;
    EXPECT_EQ(save.f, nullptr);
  }
  EXPECT_EQ(kelm_save_begin(&save, nullptr), -1);
  EXPECT_EQ(s.entries(), (Names{"folder", "t.txt"}));

  // Only a file is replaced: a pipe (never opened, so nothing waits on it) or a device stays
  // what it was, and no temporary file is left beside it.
  ASSERT_EQ(::mkfifo(s.path("pipe").c_str(), 0644), 0);
  for (const std::string &p : {s.path("pipe"), std::string("/dev/null")}) {
    EXPECT_EQ(kelm_save_bytes(p.c_str(), "x", 1), -1) << p;
    EXPECT_NE(kelm_host_kind(p.c_str()), KELM_HOST_FILE) << p;
  }
  EXPECT_EQ(kelm_host_kind(s.path("pipe").c_str()), KELM_HOST_PIPE);
  EXPECT_EQ(s.entries(), (Names{"folder", "pipe", "t.txt"}));
}

mode_t mode_of(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(Save, PermissionsAreTheOldFilesOrTheGivenMode) {
  Scratch s("kelm_save");
  const mode_t mask = ::umask(022);
  struct Case {
    const char *name;
    int old_mode;  // -1: no old file
    int mode;      // given to the save
    mode_t expected;
  } const cases[] = {
      {"replaced, kept private", 0600, KELM_SAVE_USUAL_MODE, 0600},
      {"replaced, kept shared", 0664, KELM_SAVE_USUAL_MODE, 0664},
      {"new, the user's default", -1, KELM_SAVE_USUAL_MODE, 0644},
      {"new, made private", -1, 0600, 0600},
      {"replaced, made private", 0644, 0600, 0600},
      {"new, beyond the umask", -1, 0666, 0666},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = s.path("f");
    std::remove(p.c_str());
    if (c.old_mode >= 0) {
      s.write("f", "old");
      ASSERT_EQ(::chmod(p.c_str(), static_cast<mode_t>(c.old_mode)), 0);
    }
    ASSERT_EQ(kelm_save_bytes(p.c_str(), "new", 3, c.mode), 0);
    EXPECT_EQ(mode_of(p), c.expected);
    EXPECT_EQ(s.read("f"), "new");
  }
  // While written, a private file's temporary is private too.
  KelmSave save;
  ASSERT_EQ(kelm_save_begin(&save, s.path("g").c_str(), 0600), 0);
  EXPECT_EQ(mode_of(save.tmp), 0600u);
  kelm_save_abort(&save);
  ::umask(mask);
}

TEST(Save, AFaultAtAnyStepOfTheCommitKeepsTheOldFileWhole) {
  Scratch s("kelm_save");
  const std::string old(5000, 'o');  // more than one stream buffer's worth, so the old file is not one block
  struct Case {
    const char *name;
    KelmSaveStep step;
  } const cases[] = {
      {"write", KELM_SAVE_WRITE}, {"flush", KELM_SAVE_FLUSH},   {"sync", KELM_SAVE_SYNC},
      {"close", KELM_SAVE_CLOSE}, {"rename", KELM_SAVE_RENAME},
  };
  const std::string text(6000, 'n');
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    s.write("t.txt", old);
    {
      SaveFault fault(c.step);
      EXPECT_EQ(kelm_save_bytes(s.path("t.txt").c_str(), text.data(), text.size()), -1);
      EXPECT_EQ(kelm_save_bytes(s.path("u.txt").c_str(), text.data(), text.size()), -1);  // a new file
      // Through the stream a saver writes to, ended by an explicit commit.
      KelmSave save;
      ASSERT_EQ(kelm_save_begin(&save, s.path("t.txt").c_str()), 0);
      kelm_fwrite(text.data(), 1, text.size(), save.f);
      EXPECT_EQ(kelm_save_commit(&save), -1);
      EXPECT_EQ(save.f, nullptr);
      EXPECT_EQ(SaveFault::failed, 3);
    }
    EXPECT_TRUE(s.read("t.txt") == old);     // whole, and not a byte of the new text
    EXPECT_EQ(s.entries(), Names{"t.txt"});  // no temporary, no new file
  }
  EXPECT_EQ(kelm_save_bytes(s.path("t.txt").c_str(), "new", 3), 0);  // the disk is back
  EXPECT_EQ(s.read("t.txt"), "new");
}

// A save that keeps a person's work never replaces a file: it takes the first free of the names
// it is given, and a failure at any step leaves nothing but what was there.
TEST(Save, ANewFileTakesTheFirstFreeNameAndReplacesNothing) {
  Scratch s("kelm_save");
  struct Numbered {
    std::string folder;
    char path[KELM_PATH_MAX];
  } names{s.path(""), {}};
  const auto name = [](int n, void *context) -> const char * {
    Numbered &k = *static_cast<Numbered *>(context);
    if (n >= 3) return nullptr;
    snprintf(k.path, sizeof k.path, "%sk%d.txt", k.folder.c_str(), n);
    return k.path;
  };
  const auto keep = [&](const std::string &text) {
    KelmSave save;
    // (begun at a longer name than those it is kept under: the name kept is recorded whole)
    if (kelm_save_begin(&save, s.path("kept-first.txt").c_str()) != 0) return std::string("not begun");
    kelm_fwrite(text.data(), 1, (int)text.size(), save.f);
    if (kelm_save_commit_new(&save, name, &names) != 0) return std::string("not kept");
    return std::string(save.path);
  };
  s.write("k1.txt", "there before");
  EXPECT_EQ(keep("first"), s.path("k0.txt"));
  EXPECT_EQ(keep("second"), s.path("k2.txt"));  // k1.txt was taken
  EXPECT_EQ(keep("third"), "not kept");         // no free name is left
  EXPECT_EQ(s.read("k0.txt"), "first");
  EXPECT_EQ(s.read("k1.txt"), "there before");
  EXPECT_EQ(s.read("k2.txt"), "second");
  EXPECT_EQ(s.entries(), (Names{"k0.txt", "k1.txt", "k2.txt"}));
  for (KelmSaveStep step : {KELM_SAVE_WRITE, KELM_SAVE_SYNC, KELM_SAVE_RENAME}) {
    ::unlink(s.path("k2.txt").c_str());
    SaveFault fault(step);
    EXPECT_EQ(keep("lost"), "not kept");
    EXPECT_EQ(s.entries(), (Names{"k0.txt", "k1.txt"}));
  }
  // A name that cannot be taken for another reason than that it is taken (its folder is not
  // there) ends the save: the next name is not tried.
  static std::string first;
  first = s.path("missing/k.txt");
  const auto missing_then_free = [](int n, void *context) -> const char * {
    if (n == 0) return first.c_str();
    return n == 1 ? static_cast<Numbered *>(context)->path : nullptr;
  };
  snprintf(names.path, sizeof names.path, "%sfree.txt", names.folder.c_str());
  KelmSave save;
  ASSERT_EQ(kelm_save_begin(&save, s.path("k0.txt").c_str()), 0);
  kelm_fwrite("lost", 1, 4, save.f);
  EXPECT_EQ(kelm_save_commit_new(&save, missing_then_free, &names), -1);
  EXPECT_EQ(s.entries(), (Names{"k0.txt", "k1.txt"}));
}

// A save closes every descriptor it opened, also when the lowest free one, which the save takes
// for the lock it holds up to the rename, is 0.
TEST(Save, ACommitLeavesNoDescriptorOpenEvenTheFirst) {
  Scratch s("kelm_save");
  for (const bool keep_new : {false, true}) {
    SCOPED_TRACE(keep_new);
    ::unlink(s.path("k.txt").c_str());
    const int in = ::dup(0);
    ASSERT_GE(in, 0);
    KelmSave save;
    ASSERT_EQ(kelm_save_begin(&save, s.path("k.txt").c_str()), 0);
    kelm_fwrite("kept", 1, 4, save.f);
    ::close(0);
    const int r = keep_new ? kelm_save_commit_new(&save) : kelm_save_commit(&save);
    const bool left_open = ::fcntl(0, F_GETFD) != -1;
    ::dup2(in, 0);
    ::close(in);
    EXPECT_EQ(r, 0);
    EXPECT_FALSE(left_open);
    EXPECT_EQ(s.read("k.txt"), "kept");
  }
}

// A temporary file is told by its name (one no user could give); by name it is stale (what an
// interrupted save left) only when the process that made it is gone. The sweep takes only what
// no save holds: a save keeps its temporary locked (here the live ones are held as a save would).
TEST(Save, TemporaryFilesOfGoneProcessesAreStaleAndSwept) {
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  const std::string dead = std::to_string(gone), alive = std::to_string(getpid());
  const struct {
    std::string name;
    bool temp, stale;
  } cases[] = {
      {"f.txt~tmp-" + dead + "-308", true, true},
      {"victim.kq~tmp-" + dead + "-0", true, true},
      {"a~tmp-1-2~tmp-" + dead + "-3", true, true},  // a temporary of a file named like one
      {"f.txt~tmp-" + alive + "-1", true, false},    // this process's own save
      {"f.txt~tmp-1-1", true, false},                // a process that runs (init)
      {"~tmp-" + dead + "-1", false, false},         // no file name before it
      {"f.txt~tmp-" + dead, false, false},
      {"f.txt~tmp-" + dead + "-", false, false},
      {"f.txt~tmp-x-1", false, false},
      {"f.txt~tmp-" + dead + "-1.bak", false, false},
      // names a user may give, however much they look like one
      {"f.txt.tmp-" + dead + "-308", false, false},
      {"x.tmp-2024-12", false, false},
      {"notes.tmp-3999999-7", false, false},
      {"notes.tmp", false, false},
  };
  Scratch s("kelm_save");
  mkdir(s.path("sub").c_str(), 0755);
  std::vector<int> held;
  for (const auto &c : cases) {
    bool stale = !c.stale;
    EXPECT_EQ(kelm_save_temp_name(c.name.c_str(), &stale), c.temp) << c.name;
    EXPECT_EQ(stale, c.stale) << c.name;
    s.write("sub/" + c.name, "x");
    if (c.temp && !c.stale) {
      held.push_back(::open(s.path("sub/" + c.name).c_str(), O_RDONLY));
      ASSERT_EQ(::flock(held.back(), LOCK_EX | LOCK_NB), 0) << c.name;
    }
  }
  EXPECT_EQ(kelm_remove_stale_save_temps(s.path("").c_str(), 0), 0) << "depth 0: the folder itself only";
  EXPECT_EQ(kelm_remove_stale_save_temps(s.path("").c_str(), 1), 3);
  for (const auto &c : cases)
    EXPECT_EQ(::access(s.path("sub/" + c.name).c_str(), F_OK) == 0, !c.stale) << c.name;
  // every depth, when asked to: however deep the save that was cut short
  std::string deep = "sub";
  for (int i = 0; i < 40; i++) mkdir(s.path(deep += "/d").c_str(), 0755);
  s.write(deep + "/main.lua~tmp-" + dead + "-9", "half");
  s.write(deep + "/main.lua", "whole");
  EXPECT_EQ(kelm_remove_stale_save_temps(s.path("").c_str(), KELM_SWEEP_EVERY_DEPTH), 1);
  EXPECT_EQ(::access(s.path(deep + "/main.lua~tmp-" + dead + "-9").c_str(), F_OK), -1);
  EXPECT_EQ(s.read(deep + "/main.lua"), "whole");
  for (const int fd : held) ::close(fd);
  // of a path, its last segment is what counts
  EXPECT_TRUE(kelm_save_temp_name("a/b.kq~tmp-1-2"));
  EXPECT_FALSE(kelm_save_temp_name("a~tmp-1-2/b.kq"));
}

// A save cut short whose process id lives on (reused by another process, or a zombie no one
// has reaped) leaves a temporary that no save holds: the sweep takes it, as it takes nothing a
// save in progress holds, and an empty one (a save between making and locking it) only once
// its process is gone.
TEST(Save, SweepTakesWhatNoSaveHoldsWhateverBecameOfItsProcess) {
  Scratch s("kelm_save");
  const std::string alive = std::to_string(getpid());
  s.write("game.js~tmp-" + alive + "-900", std::string(4096, 'j'));  // killed; its id came back
  s.write("game.js~tmp-" + alive + "-901", "");                      // just made by a live save
  s.write("game.js~tmp-1-902", "half");                              // id 1 lives on: still left behind
  KelmSave save;
  ASSERT_EQ(kelm_save_begin(&save, s.path("game.html").c_str()), 0);
  kelm_fwrite("<html>", 1, 6, save.f);
  const std::string open_tmp = std::strrchr(save.tmp, '/') + 1;
  EXPECT_EQ(kelm_remove_stale_save_temps(s.path("").c_str(), 0), 2);
  EXPECT_EQ(s.entries(), (Names{open_tmp, "game.js~tmp-" + alive + "-901"}));
  EXPECT_EQ(kelm_save_commit(&save), 0);
  EXPECT_EQ(s.read("game.html"), "<html>");
  // A temporary of another program's name: a user's file is never one.
  s.write("game.js.tmp-" + alive + "-903", "mine");
  EXPECT_EQ(kelm_remove_stale_save_temps(s.path("").c_str(), 0), 0);
  EXPECT_EQ(s.read("game.js.tmp-" + alive + "-903"), "mine");
}

// Any name the host takes can be saved: the temporary's name is the target's cut short where
// both would not fit in one host name, and is still known as a save's temporary (so the sweep
// of an interrupted save finds it); a save the program's end cuts short leaves nothing.
TEST(Save, LongNamesSaveAndUnfinishedSavesAreAbandoned) {
  Scratch s("kelm_save");
  for (const size_t n : {1u, 200u, 240u, 250u, 255u}) {
    const std::string name(n, 'n');
    KelmSave save;
    ASSERT_EQ(kelm_save_begin(&save, s.path(name).c_str()), 0) << n;
    const std::string tmp = std::strrchr(save.tmp, '/') + 1;
    EXPECT_LE(tmp.size(), 255u) << n;
    EXPECT_TRUE(kelm_save_temp_name(tmp.c_str())) << n;
    EXPECT_EQ(tmp.substr(0, std::min<size_t>(n, 200)), name.substr(0, std::min<size_t>(n, 200)));
    kelm_fwrite("x", 1, 1, save.f);
    EXPECT_EQ(kelm_save_commit(&save), 0) << n;
    EXPECT_EQ(s.read(name), "x") << n;
    EXPECT_EQ(s.entries(), Names{name}) << n;
    ::unlink(s.path(name).c_str());
  }
  s.write("kept", "old");
  KelmSave a, b;
  ASSERT_EQ(kelm_save_begin(&a, s.path("kept").c_str()), 0);
  ASSERT_EQ(kelm_save_begin(&b, s.path("new").c_str()), 0);
  kelm_fwrite("half", 1, 4, a.f);
  static Names told;
  told.clear();
  EXPECT_EQ(kelm_save_abandon_all([](const char *target) { told.push_back(target); }), 2);
  EXPECT_EQ(told, (Names{s.path("kept"), s.path("new")}));
  EXPECT_EQ(s.entries(), Names{"kept"});
  EXPECT_EQ(s.read("kept"), "old");
  kelm_save_abort(&a);  // the program's own end of the save later finds nothing left to do
  kelm_save_abort(&b);
  EXPECT_EQ(kelm_save_abandon_all(nullptr), 0);
}

// A save's target path fills a KELM_PATH_MAX-byte record: a kept file's name of 1,023 bytes
// is placed and recorded whole, one of 1,024 or more is refused before anything is placed.
// Under ASan a 1,024-byte name recorded whole would overrun the record.
TEST(Save, AKeptFilesPathFillsTheSaveAtItsEndsAndOnePast) {
  Scratch s("kelm_save");
  // a folder whose path leaves room for names of up to 60 bytes below 1,025
  std::string folder = s.dir;
  while (folder.size() < 960) {
    folder += "/" + std::string(std::min<size_t>(200, 960 - folder.size() - 1), 'f');
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  }
  struct Case {
    size_t length;
    bool placed;
  };
  const Case cases[] = {{KELM_PATH_MAX - 2, true},
                        {KELM_PATH_MAX - 1, true},
                        {KELM_PATH_MAX, false},
                        {KELM_PATH_MAX + 1, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.length);
    static std::string kept;
    kept = folder + "/" + std::string(c.length - folder.size() - 1, 'k');
    ASSERT_EQ(kept.size(), c.length);
    KelmSave save;
    ASSERT_EQ(kelm_save_begin(&save, (folder + "/t").c_str()), 0);
    kelm_fwrite("kept", 1, 4, save.f);
    const auto name = [](int n, void *) { return n == 0 ? kept.c_str() : nullptr; };
    EXPECT_EQ(kelm_save_commit_new(&save, name, nullptr), c.placed ? 0 : -1);
    if (c.placed) EXPECT_EQ(std::string(save.path), kept);
    struct stat st;
    EXPECT_EQ(::stat(kept.c_str(), &st) == 0, c.placed);
    ::unlink(kept.c_str());
    // nothing else was left in the folder: no temporary, no file of the refused name
    std::vector<std::string> left;
    if (DIR *d = ::opendir(folder.c_str())) {
      while (const dirent *e = ::readdir(d))
        if (e->d_name[0] != '.') left.push_back(e->d_name);
      ::closedir(d);
    }
    EXPECT_EQ(left, Names{});
  }
}

TEST(Save, AFinishedFileMovesIntoPlaceOrIsDropped) {
  Scratch s("kelm_save");
  s.write("cart.png", "old");
  s.write("cart.png.part", "checked");
  EXPECT_EQ(kelm_save_move(s.path("cart.png.part").c_str(), s.path("cart.png").c_str()), 0);
  EXPECT_EQ(s.read("cart.png"), "checked");
  EXPECT_EQ(s.entries(), Names{"cart.png"});
  // A target that cannot be replaced (a folder, a reserved name) keeps its place and the
  // finished file is dropped.
  ASSERT_EQ(::mkdir(s.path("folder").c_str(), 0755), 0);
  for (const std::string &to : {s.path("folder"), s.path("lpt1.png"), std::string()}) {
    s.write("next.part", "x");
    EXPECT_EQ(kelm_save_move(s.path("next.part").c_str(), to.c_str()), -1) << to;
    EXPECT_EQ(s.entries(), (Names{"cart.png", "folder"})) << to;
  }
  EXPECT_EQ(kelm_save_move(s.path("missing").c_str(), s.path("cart.png").c_str()), -1);
  EXPECT_EQ(s.read("cart.png"), "checked");
}

// Every saver of the engine, given the path of its target.
struct Saver {
  const char *name;
  std::function<bool(const std::string &path)> save;  // true when the saver reports success
};

KelmBitmap *picture(int bpp) {
  KelmBitmap *b = kelm_create_bitmap(4, 3, bpp);
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 4 * bpp / 8; x++) b->rows[y][x] = static_cast<uint8_t>(x * 7 + y);
  return b;
}

std::string real_path(const std::string &path) {
  char real[PATH_MAX];
  return ::realpath(path.c_str(), real) ? std::string(real) : path;
}

TEST(Save, EverySaverReplacesWhollyOrNotAtAll) {
  Scratch s("kelm_savers");
  s.write("source", std::string(70000, 's'));
  KelmBitmap *b32 = picture(32);
  KelmBitmap *b8 = picture(8);
  cvok *v = kelm_create_vok(0);
  cvok_add_item(v, CVOK_TYPE_BITMAP, picture(8));
  cvok *set[CVOK_SET_SIZE];
  cvok_set_init(set);
  set[0] = v;
  const Saver savers[] = {
      {"bytes", [](const std::string &p) { return kelm_save_bytes(p.c_str(), "abc", 3) == 0; }},
      {"copy",
       [&](const std::string &p) { return kelm_copy_file(s.path("source").c_str(), p.c_str()) == 0; }},
      {"vok", [&](const std::string &p) { return kelm_save_vok(p.c_str(), v) == 0; }},
      {"vok set", [&](const std::string &p) { return kelm_save_vok_set(p.c_str(), set) == 0; }},
      {"png", [&](const std::string &p) { return kelm_save_png(p.c_str(), b32) == 0; }},
      {"tga", [&](const std::string &p) { return kelm_save_tga(p.c_str(), b8) == 0; }},
      {"bmp", [&](const std::string &p) { return kelm_save_bmp(p.c_str(), b32) == 0; }},
      {"clipboard",
       [](const std::string &p) {
         kelm_set_clipboard_text("clipped");
         return kelm_save_clipboard_to_file(p.c_str()) == 0;
       }},
      {"config",
       [&](const std::string &p) {
         // config.txt in the per-user folder, here the scratch folder.
         kelm_config_default();
         std::snprintf(cconfig.home, sizeof cconfig.home, "%s", s.dir.c_str());
         const bool ok = p == s.path("config.txt") && kelm_config_save() == 0;
         kelm_config_default();
         return ok;
       }},
  };
  for (const Saver &saver : savers) {
    SCOPED_TRACE(saver.name);
    const std::string target = saver.name == std::string("config") ? "config.txt" : "target";
    Names expected{"source", target};
    std::sort(expected.begin(), expected.end());
    s.write(target, "old");
    {
      // Synced once, as its temporary file, holding every byte the target ends with: the
      // sync came after the last byte reached the host and before the rename.
      SaveSyncs syncs;
      EXPECT_TRUE(saver.save(s.path(target)));
      ASSERT_EQ(SaveSyncs::seen.size(), 1u);
      const std::string synced = SaveSyncs::seen[0].file;
      EXPECT_EQ(synced.substr(0, synced.rfind('/')), real_path(s.dir));
      EXPECT_TRUE(kelm_save_temp_name(synced.c_str())) << synced;
      EXPECT_EQ(SaveSyncs::seen[0].size, static_cast<long long>(s.read(target).size()));
    }
    EXPECT_NE(s.read(target), "old");
    EXPECT_EQ(s.entries(), expected);
    // A target that cannot be replaced (a folder) fails the save and leaves no temporary.
    ASSERT_EQ(std::remove(s.path(target).c_str()), 0);
    ASSERT_EQ(::mkdir(s.path(target).c_str(), 0755), 0);
    EXPECT_FALSE(saver.save(s.path(target)));
    EXPECT_TRUE(is_folder(s.path(target)));
    EXPECT_EQ(s.entries(), expected);
    ASSERT_EQ(::rmdir(s.path(target).c_str()), 0);
  }
  kelm_destroy_vok(v);
  kelm_destroy_bitmap(b32);
  kelm_destroy_bitmap(b8);
}

}  // namespace
