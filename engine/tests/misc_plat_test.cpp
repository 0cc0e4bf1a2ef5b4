// Clipboard, threads and launching the desktop's opener (a fake `xdg-open` on PATH).
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "engine/mem.h"
#include "engine/platform/misc_plat.h"
#include "engine/tests/platform_fixture.h"
#include "tests/support/run_program.h"

namespace {

// Runs the platform layer's clipboard, thread and launch calls and compares what they return or
// leave behind. Clipboard tests pass text through files in a temporary folder and read it back
// with clip(), which copies the returned block and then frees it. Thread tests measure the thread
// count against its value at their start, while workers report through static storage. Launch
// tests put a script first on PATH and poll for the file it writes.
std::string clip() {
  char *t = kelm_get_clipboard_text();
  std::string s = t ? t : "(null)";
  kelm_free(t);
  return s;
}

class Clipboard : public PlatformTest, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    start(GetParam());
    dir = vt_test::make_temp_dir("kelm_clip");
  }
  void TearDown() override {
    vt_test::remove_tree(dir);
    PlatformTest::TearDown();
  }
  std::string dir;
};

TEST_P(Clipboard, TextFilesAndLimits) {
  kelm_set_clipboard_text("hello $(x) `y`");
  EXPECT_EQ(kelm_has_clipboard_text(), 1);
  EXPECT_EQ(clip(), "hello $(x) `y`");
  EXPECT_EQ(kelm_save_clipboard_to_file((dir + "/out.txt").c_str()), 0);
  EXPECT_EQ(vt_test::read_file(dir + "/out.txt"), "hello $(x) `y`");
  EXPECT_EQ(kelm_save_clipboard_to_file((dir + "/no/such/dir.txt").c_str()), 1);

  std::string small(1200, 'a');
  small[1199] = 'z';
  vt_test::write_file(dir + "/small.txt", small);
  EXPECT_EQ(kelm_load_clipboard_from_file((dir + "/small.txt").c_str()), 0);
  EXPECT_EQ(clip(), small);

  std::string big(2 * 1048576, 'b');
  // Index 1048575 is the last byte inside 1 MiB, so a text ending in 'c' shows that the 2 MiB file
  // was cut exactly there.
  big[1048575] = 'c';
  vt_test::write_file(dir + "/big.txt", big);
  EXPECT_EQ(kelm_load_clipboard_from_file((dir + "/big.txt").c_str()), 0);
  const std::string got = clip();
  EXPECT_EQ(got.size(), 1048576u);
  EXPECT_EQ(got.back(), 'c');

  EXPECT_EQ(kelm_load_clipboard_from_file((dir + "/missing.txt").c_str()), 1);
  EXPECT_EQ(clip().size(), 1048576u);  // unchanged
}

INSTANTIATE_TEST_SUITE_P(SdlAndHeadless, Clipboard, testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Headless" : "Sdl"; });

// A clipboard file one short of the 1 MiB the load takes, at it and one past: the whole file,
// the whole file, then its first 1 MiB, each a text ending where the bytes read end and given
// back in a block of exactly its length and end.
class ClipboardFile : public PlatformTest {};

TEST_F(ClipboardFile, AtItsLimitAndOnePast) {
  start(true);
  const std::string dir = vt_test::make_temp_dir("kelm_clip_limit");
  for (size_t size : {size_t{1048575}, size_t{1048576}, size_t{1048577}}) {
    SCOPED_TRACE(size);
    std::string text(size, 'a');
    // Marks the last byte that is kept: index 1048574 for the shortest file, 1048575 for the other
    // two. The third file's extra 'a' must not come back.
    text[std::min(size, size_t{1048576}) - 1] = 'z';
    vt_test::write_file(dir + "/clip.txt", text);
    EXPECT_EQ(kelm_load_clipboard_from_file((dir + "/clip.txt").c_str()), 0);
    EXPECT_EQ(clip(), text.substr(0, 1048576));
  }
  vt_test::remove_tree(dir);
}

// The workers are lambdas without captures, so they reach this counter as a global; it is atomic
// because both may add at once.
std::atomic<int> worker_runs{0};

TEST(Threads, CountedUntilDetached) {
  const int before = kelm_num_threads();
  KelmThread *a = kelm_create_thread([](void *) {
    worker_runs.fetch_add(1);
    return 0;
  });
  static int value = 41;
  KelmThread *b = kelm_create_thread_ex(
      [](void *arg) {
        *static_cast<int *>(arg) += 1;
        // Adding after the increment means that whoever sees this add also sees value at 42.
        worker_runs.fetch_add(1);
        return 0;
      },
      &value);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Either worker may have ended by now, so the count follows handles not yet destroyed, not
  // running code.
  EXPECT_EQ(kelm_num_threads(), before + 2);
  // Polls for about two seconds (400 times 5 ms), so a worker that never runs fails the check
  // below instead of hanging.
  for (int i = 0; i < 400 && worker_runs.load() < 2; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(worker_runs.load(), 2);
  EXPECT_EQ(value, 42);
  kelm_destroy_thread(a);
  kelm_destroy_thread(b);
  kelm_destroy_thread(nullptr);
  EXPECT_EQ(kelm_num_threads(), before);
}

// A named thread carries its name; joining waits for its end and counts it down.
TEST(Threads, NamedThreadJoinedAtItsEnd) {
  const int before = kelm_num_threads();
  // Linux thread names hold 15 characters and an end, which "tarvolin_worker" fills exactly.
  static char name[16];
  KelmThread *t = kelm_create_named_thread(
      [](void *) {
        // Keeps the thread busy while the join starts; a join that returned early would find name
        // still empty.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pthread_getname_np(pthread_self(), name, sizeof name);
        return 0;
      },
      nullptr, "tarvolin_worker");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(kelm_num_threads(), before + 1);
  kelm_join_thread(t);
  EXPECT_STREQ(name, "tarvolin_worker");
  EXPECT_EQ(kelm_num_threads(), before);
  kelm_join_thread(nullptr);
}

class Launch : public testing::Test {
 protected:
  void SetUp() override {
    dir = vt_test::make_temp_dir("kelm_launch");
    // The fake opener writes each argument on a line of its own, then a count.
    const std::string script = dir + "/xdg-open";
    // The script fills args.txt.tmp and renames it last, so wait_args never reads half a list.
    vt_test::write_file(script, "#!/bin/sh\nout=\"" + dir +
                                    "/args.txt\"\n: > \"$out.tmp\"\n"
                                    "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$out.tmp\"; done\n"
                                    "echo \"count=$#\" >> \"$out.tmp\"\nmv \"$out.tmp\" \"$out\"\n");
    chmod(script.c_str(), 0755);
    old_path = getenv("PATH") ? getenv("PATH") : "";
    // The script's folder goes first so that its xdg-open is the one found; the old PATH stays
    // because the script needs mv.
    setenv("PATH", (dir + ":" + old_path).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", old_path.c_str(), 1);
    vt_test::remove_tree(dir);
  }
  std::string wait_args() {
    const std::string path = dir + "/args.txt";
    for (int i = 0; i < 1000; i++) {
      if (access(path.c_str(), F_OK) == 0) {
        std::string s = vt_test::read_file(path);
        // Removing the file makes a later call wait for a new launch instead of rereading this
        // one.
        unlink(path.c_str());
        return s;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return "(xdg-open did not run)";
  }
  std::string dir, old_path;
};

TEST_F(Launch, UrlIsEscapedAndPassedAsOneArgument) {
  kelm_launch_html("https://a.b/x y?q=1&r=\xe9\"");
  EXPECT_EQ(wait_args(), "https://a.b/x%20y?q=1&r=%e9%22\ncount=1\n");
}

TEST_F(Launch, PathWithShellCharactersArrivesVerbatim) {
  const std::string name = dir + "/my folder \"$(touch " + dir + "/pwned)\" `id` ; rm -rf x &";
  kelm_launch_html(name.c_str());
  EXPECT_EQ(wait_args(), name + "\ncount=1\n");
  // A shell expanding the name would have run its touch and made this file.
  EXPECT_NE(access((dir + "/pwned").c_str(), F_OK), 0);
}

TEST(LaunchText, EscapingStopsWithinTheBuffer) {
  char out[16];
  kelm_create_osx_launch_html_string("http://a b c d e f", out, sizeof out);
  // Writing stops four bytes short of the buffer's size, room for one three-byte escape and the
  // end: 12 characters of 16 here, 1,020 of 1,024 below.
  EXPECT_STREQ(out, "http://a%20b");
  std::string long_url = "http://" + std::string(2000, 'x');
  char big[1024];
  kelm_create_osx_launch_html_string(long_url.c_str(), big, sizeof big);
  EXPECT_EQ(std::strlen(big), 1020u);
}

TEST(LaunchText, ExtraSafeBytesStayAsTheyAre) {
  char out[64];
  kelm_create_osx_launch_html_string("https://h.example/a#b c", out, sizeof out);
  EXPECT_STREQ(out, "https://h.example/a%23b%20c");
  // The last argument lists bytes to leave alone, so "#" survives here though it became %23 above.
  kelm_escape_url("https://h.example/a#b c\xc3\xa9", out, sizeof out, "#");
  EXPECT_STREQ(out, "https://h.example/a#b%20c%c3%a9");
}

}  // namespace
