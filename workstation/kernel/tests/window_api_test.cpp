// Settings, the pointer and the host window from Lua: what reaches the services of start-up
// and the host layer, recorded in place of the real ones.
#include <string>
#include <vector>

#include "workstation/gfx/drawstate.h"
#include "workstation/kernel/display.h"
#include "workstation/kernel/host.h"
#include "workstation/kernel/services.h"
#include "workstation/kernel/tests/process_fixture.h"

namespace {

// Runs the settings, pointer and window functions from Lua and checks what arrives at the service
// tables. SetUp swaps in recorders that append one text per call to the shared `calls`, then a
// test runs Lua and compares the joined log. Reading the log also empties it, so a later check in
// the same test sees just the calls made since. TearDown puts the services back before the base
// fixture is taken down.
struct Calls {
  std::vector<std::string> log;
  // The two pointers are kept to compare identity: the icon must arrive as the array's own memory,
  // not as a copy.
  const uint8_t *icon = nullptr;
  const uint32_t *palette = nullptr;
};
Calls calls;

class WindowApi : public ProcessFixture {
 protected:
  void SetUp() override {
    ProcessFixture::SetUp();
    calls = Calls{};
    KernelTables k;
    // The recorders capture nothing, so they convert to plain function pointers; that is why their
    // state is at file level.
    k.startup.apply_setting = [](const char *key, int v) {
      calls.log.push_back(std::string(key) + "=" + std::to_string(v));
    };
    k.startup.apply_settings = [] { calls.log.push_back("apply"); };
    k.host.warp_mouse_pointer = [](int x, int y) {
      calls.log.push_back("warp " + std::to_string(x) + " " + std::to_string(y));
    };
    k.host.set_window_title = [](const char *t) { calls.log.push_back(std::string("title ") + t); };
    k.host.set_window_icon = [](const uint8_t *indices, int w, int h, const uint32_t *pal) {
      calls.log.push_back("icon " + std::to_string(w) + "x" + std::to_string(h));
      calls.icon = indices;
      calls.palette = pal;
    };
    k.install();
  }
  void TearDown() override {
    kernel_reset_services();
    ProcessFixture::TearDown();
  }

  std::string log() {
    std::string s;
    for (const std::string &c : calls.log) s += c + ";";
    calls.log.clear();
    return s;
  }

  // A typed array's block as the typed-array module lays it out, in the global `name`.
  uint8_t *make_array(const char *name, uint8_t utype, int32_t w, int32_t h) {
    using namespace tvlua;
    // Adding 7 before the division rounds up to a multiple of 8: 3 bytes become 10 / 8 * 8 = 8,
    // while 64 stay 64.
    const size_t bytes = (static_cast<size_t>(w) * h * userdata_element_bytes(utype) + 7) / 8 * 8;
    auto *u = static_cast<userdata *>(lua_newuserdatauv(L, sizeof(userdata) + bytes, 0));
    *u = userdata{utype, 2, w, h, {}};
    // This pops the block, but the global keeps it reachable, so the returned element pointer
    // outlives the stack slot.
    lua_setglobal(L, name);
    return userdata_elements(u);
  }
};

TEST_F(WindowApi, SettingsTakeStringKeysThenApplyOnce) {
  // table order is not fixed: each key is checked on its own
  run("_apply_system_settings({volume = 300, mute_audio = true, pixel_scale = 2.7, fullscreen = 'yes',"
      " battery_saver = false, [1] = 5})");
  const std::string s = log();
  for (const char *want :
       {"volume=300;", "mute_audio=1;", "pixel_scale=2;", "fullscreen=0;", "battery_saver=0;"})
    EXPECT_NE(s.find(want), std::string::npos) << want << " in " << s;
  // Equal length rules out extra entries: the pair with key 1 was skipped and apply came once.
  EXPECT_EQ(s.size(),
            std::string("volume=300;mute_audio=1;pixel_scale=2;fullscreen=0;battery_saver=0;apply;").size())
      << s;
  EXPECT_EQ(s.substr(s.size() - 6), "apply;");

  // 2^40 does not fit an int, so both values must stop at the int limits instead of wrapping.
  run("_apply_system_settings({deadzone = 2^40, volume = -2^40})");
  const std::string big = log();
  EXPECT_NE(big.find("deadzone=2147483647;"), std::string::npos) << big;
  EXPECT_NE(big.find("volume=-2147483648;"), std::string::npos) << big;

  testing::internal::CaptureStdout();
  EXPECT_EQ(run("return _apply_system_settings('fullscreen')"), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "** lua54__apply_system_settings failed; not a table\n");
  EXPECT_EQ(log(), "");

  proc->sandboxed = 1;  // a sandboxed cart may not change the machine's settings
  run("_apply_system_settings({volume = 0})");
  EXPECT_EQ(log(), "");
}

TEST_F(WindowApi, PointerAndTitle) {
  // Fractions round down, so -1.5 gives -2; numeric strings convert, and missing arguments count
  // as 0.
  run("_warp_mouse(10.7, '20') _warp_mouse() _warp_mouse(-1.5, 2^40)");
  EXPECT_EQ(log(), "warp 10 20;warp 0 0;warp -2 2147483647;");
  // The title must be a real string: the number 12 is refused rather than converted.
  run("_set_host_window_title('notes') _set_host_window_title(12) _set_host_window_title()");
  EXPECT_EQ(log(), "title notes;");
}

TEST_F(WindowApi, IconFromASixteenBySixteenByteArray) {
  const uint8_t *indices = make_array("icon", UTYPE_U8, 16, 16);
  make_array("small", UTYPE_U8, 8, 8);
  make_array("wide", UTYPE_I16, 16, 16);
  run("_set_host_window_icon(icon)");
  EXPECT_EQ(log(), "icon 16x16;");
  EXPECT_EQ(calls.icon, indices);
  EXPECT_EQ(calls.palette, system_palette);
  // other arrays do nothing; no array at all switches the icon off
  run("_set_host_window_icon(small) _set_host_window_icon(wide)");
  EXPECT_EQ(log(), "");
  run("_set_host_window_icon() _set_host_window_icon('x')");
  EXPECT_EQ(log(), "icon 0x0;icon 0x0;");
  EXPECT_EQ(calls.icon, nullptr);
}

}  // namespace
