// The whole machine in-process and headless: key presses pushed into SDL's event queue reach
// a boot script's buttons through the frame loop's event pump.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "programs/tarvolin_wiring.h"
#include "tests/support/own_process.h"
#include "tests/support/run_program.h"
#include "workstation/kernel/boot.h"
#include "workstation/host/host.h"
#include "workstation/kernel/tests/program/headless_fixture.h"
#include "workstation/host/tests/sdl_events.h"

namespace {

// Each frame: the frame number when btnp(4) fires, and "held" once with the all-buttons bits
// and the RAM mirror of the Z key while it is down.
constexpr const char *kBoot = R"lua(
local frame, told = 0, false
while true do
  _update_buttons(true)
  if btnp(4) then printh("btnp " .. frame) end
  if btn(4) and not told then
    printh("held " .. btn() .. " " .. peek(0x5584) .. " " .. btn(4))
    told = true
  end
  frame += 1
  flip()
end
)lua";

TEST(ButtonsInput, InjectedKeysPressAndRepeatBtnp) {
  if (vt_test::ran_in_own_process()) return;  // the host layer starts once per process
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  const std::string home = vt_test::make_temp_dir("tvbtn");
  for (const char *d : {"/drive", "/drive/system"}) mkdir((home + d).c_str(), 0755);
  ASSERT_TRUE(vt_test::write_file(home + "/drive/system/boot.lua", kBoot));
  write_offline_config(home);
  std::string a0 = "tarvolin", a1 = "-x", a2 = "-home", a3 = home;
  char *argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
  tarvolin_install_services();
  tarvolin_start(4, argv);
  testing::internal::CaptureStdout();
  for (int f = 0; f < 5; f++) system_frame();
  for (int f = 0; f < 50; f++) {  // Z held for 50 frames
    push_key(SDL_SCANCODE_Z);
    system_frame();
  }
  for (int f = 0; f < 5; f++) system_frame();
  push_key(SDL_SCANCODE_Z);  // pressed again
  system_frame();
  const std::string out = testing::internal::GetCapturedStdout();

  std::istringstream in(out);
  std::string word, held;
  std::vector<int> fires;
  while (in >> word) {
    if (word == "btnp") {
      int f;
      in >> f;
      fires.push_back(f);
    } else if (word == "held") {
      std::getline(in, held);
    }
  }
  EXPECT_EQ(held, " 16 255 255") << out;
  // the press, the repeat after 30 frames, then every 8 while held, and the second press
  ASSERT_EQ(fires.size(), 5u) << out;
  const std::vector<int> gaps = {fires[1] - fires[0], fires[2] - fires[1], fires[3] - fires[2],
                                 fires[4] - fires[0]};
  EXPECT_EQ(gaps, (std::vector<int>{30, 8, 8, 55})) << out;
  vt_test::remove_tree(home);
}

// A root that runs a window manager (process 3) printing what reaches it, reports button 4 of
// player 0 once it is held, puts a text on the host clipboard at once and prints the host
// clipboard when asked by a key.
constexpr const char *kHostBoot = R"lua(
_create_process_from_code("while true do flip() end", "services", "/s.lua")
local wm = _create_process_from_code([[
while true do
  local m = _read_message()
  while m do
    if m.event == "drop_items" then
      local where = m.items[1].location
      printh("dropped " .. where .. " flags " .. m._flags .. ": " .. tostring(fetch(where)))
    elseif m.event == "user_notification" then
      printh("notified " .. m.content)
    end
    m = _read_message()
  end
  flip()
end]], "wm", "/wm.lua")
_set_host_clipboard_text("from the machine")
local told, right = false, 0
while true do
  _update_buttons(true)
  if btn(4) and not told then printh("pad " .. btn(4)) told = true end
  local r = btn(1) or 0  -- false while not pressed
  if r ~= right then right = r printh("right " .. r) end
  _run_process_slice(wm, 0.2)
  flip()
end
)lua";

void push_drop(const std::string &path) {
  SDL_Event e{};
  e.type = SDL_DROPFILE;
  e.drop.file = SDL_strdup(path.c_str());
  SDL_PushEvent(&e);
}

// Starts the machine in-process with a window (SDL's dummy drivers) and the per-user folder
// `home`, booting `boot_lua` from its drive; `files` are written into `home` first.
void start_windowed(const std::string &home, const char *boot_lua,
                    const std::vector<std::pair<std::string, std::string>> &files = {}) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  setenv("SDL_VIDEODRIVER", "dummy", 1);  // a window, so the clipboard is the host's
  // the dummy driver's window never has the focus, without which SDL ignores controllers
  setenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 1);
  for (const char *d : {"/drive", "/drive/system"}) mkdir((home + d).c_str(), 0755);
  ASSERT_TRUE(vt_test::write_file(home + "/drive/system/boot.lua", boot_lua));
  for (const auto &[name, text] : files) ASSERT_TRUE(vt_test::write_file(home + "/" + name, text));
  write_offline_config(home);
  std::string a0 = "tarvolin", a1 = "-home", a2 = home;
  char *argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
  tarvolin_install_services();
  tarvolin_start(3, argv);
}

TEST(HostInput, ControllersDroppedFilesAndTheClipboardReachTheMachine) {
  if (vt_test::ran_in_own_process()) return;  // the host layer starts once per process
  const std::string home = vt_test::make_temp_dir("tvhost");
  mkdir((home + "/host").c_str(), 0755);
  start_windowed(home, kHostBoot,
                 {{"host/my notes.txt", "dropped words"},
                  {"host/game.tvq",
                   "tarvolin cartridge // tarvolin.example\nversion 2\n:: main.lua\nprint(1)\n:: [eoc]\n"}});
  testing::internal::CaptureStdout();
  for (int f = 0; f < 5; f++) system_frame();

  char *clip = SDL_GetClipboardText();
  EXPECT_STREQ(clip, "from the machine");
  SDL_free(clip);

  // a virtual game controller: its A button is player 0's button 4 once it was seen released
  const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
  ASSERT_GE(index, 0) << SDL_GetError();
  SDL_Joystick *pad = SDL_JoystickOpen(index);
  ASSERT_NE(pad, nullptr) << SDL_GetError();
  // its left stick: 12,000 to the right counts only after it once read within 8,191 of the
  // centre, then presses right by 43
  for (int x : {12000, 9000, 8000, 12000}) {
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, static_cast<Sint16>(x));
    for (int f = 0; f < 3; f++) system_frame();
  }
  SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, 1);
  for (int f = 0; f < 5; f++) system_frame();

  push_drop(home + "/host/my notes.txt");
  push_drop(home + "/host");  // a folder
  for (int f = 0; f < 5; f++) system_frame();
  // a cartridge dropped twice: the second replaces the first, which its reading left mounted
  for (int i = 0; i < 2; i++) {
    push_drop(home + "/host/game.tvq");
    for (int f = 0; f < 5; f++) system_frame();
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("pad 255\n"), std::string::npos) << out << vt_test::read_file(home + "/log.txt");
  std::vector<std::string> right;
  for (size_t at = out.find("right "); at != std::string::npos; at = out.find("right ", at + 1))
    right.push_back(out.substr(at, out.find('\n', at) - at));
  EXPECT_EQ(right, (std::vector<std::string>{"right 43"})) << out;
  EXPECT_NE(out.find("dropped /ram/drop/my_notes.txt flags 1: dropped words\n"), std::string::npos) << out;
  EXPECT_NE(out.find("notified ** dropping folders (and size zero files) not supported **\n"),
            std::string::npos)
      << out;
  const size_t cart = out.find("dropped /ram/drop/game.tvq flags 1");
  ASSERT_NE(cart, std::string::npos) << out;
  EXPECT_NE(out.find("dropped /ram/drop/game.tvq flags 1", cart + 1), std::string::npos) << out;
  // the controller set-up read and made the per-user mapping file in the home folder
  EXPECT_EQ(vt_test::read_file(home + "/sdl_controllers.txt"),
            "// add SDL2 game controller mappings to this file\n");
  // unplugged: the log line of the removal names the slot the controller was in
  const SDL_JoystickID id = SDL_JoystickInstanceID(pad);
  SDL_JoystickClose(pad);
  ASSERT_EQ(SDL_JoystickDetachVirtual(index), 0) << SDL_GetError();
  for (int f = 0; f < 3; f++) system_frame();
  const std::string log = vt_test::read_file(home + "/log.txt");
  EXPECT_NE(log.find("[SDL_CONTROLLERDEVICEREMOVED] instance_id: " + std::to_string(id) + "  slot: 0\n"),
            std::string::npos)
      << log;
  vt_test::remove_tree(home);
}

// The controller set-up runs in the engine: what it reports (the mapping file read, each
// mapping added or refused, the devices found and connected) lands in the machine's log.
TEST(HostInput, ControllerMessagesReachTheMachineLog) {
  if (vt_test::ran_in_own_process()) return;  // the host layer starts once per process
  const std::string home = vt_test::make_temp_dir("tvpadlog");
  start_windowed(
      home, "while true do flip() end\n",
      {{"sdl_controllers.txt",
        "// mine\n03000000aaaa0000bbbb000000000000,Test Pad,a:b0,b:b1,platform:Linux,\nnot a mapping\n"}});
  for (int f = 0; f < 3; f++) system_frame();
  const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
  ASSERT_GE(index, 0) << SDL_GetError();
  const std::string path = home + "/log.txt";
  for (int f = 0; f < 600 && vt_test::read_file(path).find("connecting joystick") == std::string::npos; f++)
    system_frame();
  const std::string log = vt_test::read_file(path);
  for (const std::string &line : std::vector<std::string>{
           "Reading controller mappings: " + home + "/sdl_controllers.txt\n",
           " added controller mapping: 03000000aaaa0000bbbb000000000000,Test Pad,",
           " failed to add controller mapping: not a mapping\n", "searching for joysticks\n",
           "found 0 joysticks\n", "connecting joystick 0\n"})
    EXPECT_NE(log.find("] " + line), std::string::npos) << line << "\n" << log;
  EXPECT_EQ(log.find("// mine"), std::string::npos) << log;
  ASSERT_EQ(SDL_JoystickDetachVirtual(index), 0) << SDL_GetError();
  for (int f = 0; f < 3; f++) system_frame();
  vt_test::remove_tree(home);
}

// A root whose window manager (process 3) prints the key and mouse messages it gets, each
// with the frame it came in, and which prints the frames in which btn(4) reads down.
constexpr const char *kTapBoot = R"lua(
_create_process_from_code("while true do flip() end", "services", "/s.lua")
local wm = _create_process_from_code([[
local frame = 0
while true do
  local m = _read_message()
  while m do
    if m.event == "keydown" or m.event == "keyup" then
      printh(frame .. " " .. m.event .. " " .. m.scancode)
    elseif m.event == "mouse" then
      printh(frame .. " mouse " .. m.mb)
    end
    m = _read_message()
  end
  frame += 1
  flip()
end]], "wm", "/wm.lua")
local frame = 0
while true do
  _update_buttons(true)
  if btn(4) then printh(frame .. " btn") end
  _run_process_slice(wm, 0.2)
  frame += 1
  flip()
end
)lua";

void push_button(Uint32 type, int button) {
  SDL_Event e{};
  e.type = type;
  e.button.button = static_cast<Uint8>(button);
  e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
  SDL_PushEvent(&e);
}

void push_key_up(SDL_Scancode sc) {
  SDL_Event e{};
  e.type = SDL_KEYUP;
  e.key.keysym.scancode = sc;
  SDL_PushEvent(&e);
}

TEST(HostInput, TapsBetweenTwoFramesAreSeen) {
  if (vt_test::ran_in_own_process()) return;  // the host layer starts once per process
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  setenv("SDL_VIDEODRIVER", "dummy", 1);  // a window, so the pointer is read
  const std::string home = vt_test::make_temp_dir("tvtap");
  for (const char *d : {"/drive", "/drive/system"}) mkdir((home + d).c_str(), 0755);
  ASSERT_TRUE(vt_test::write_file(home + "/drive/system/boot.lua", kTapBoot));
  write_offline_config(home);
  std::string a0 = "tarvolin", a1 = "-home", a2 = home;
  char *argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
  tarvolin_install_services();
  tarvolin_start(3, argv);
  for (int f = 0; f < 5; f++) system_frame();
  testing::internal::CaptureStdout();
  // Pushed events leave SDL's own button and key state up, as a press and release that both
  // fall between two frames do.
  push_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT);
  push_button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT);
  system_frame();
  for (int f = 0; f < 3; f++) system_frame();
  // Z (player 0's button 4) tapped twice within one frame.
  push_key(SDL_SCANCODE_Z);
  push_key_up(SDL_SCANCODE_Z);
  push_key(SDL_SCANCODE_Z);
  push_key_up(SDL_SCANCODE_Z);
  system_frame();
  for (int f = 0; f < 3; f++) system_frame();
  const std::string out = testing::internal::GetCapturedStdout();

  // The lines without their frame numbers, and the frame of the first of each kind.
  std::istringstream in(out);
  std::vector<std::string> events;
  std::string line;
  int mouse_down = -1, mouse_up = -1, btn_frames = 0;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    int frame;
    std::string what, value;
    if (!(words >> frame >> what)) continue;
    words >> value;
    if (what == "btn") {
      btn_frames++;
      continue;
    }
    if (what == "mouse" && value == "1" && mouse_down < 0) mouse_down = frame;
    if (what == "mouse" && value == "0" && mouse_down >= 0 && mouse_up < 0) mouse_up = frame;
    if (what != "mouse") events.push_back(what + " " + value);
  }
  EXPECT_GE(mouse_down, 0) << "the tap never reached the window manager\n" << out;
  EXPECT_GT(mouse_up, mouse_down) << out;
  EXPECT_EQ(events, (std::vector<std::string>{"keydown 29", "keyup 29", "keydown 29", "keyup 29"})) << out;
  EXPECT_EQ(btn_frames, 1) << out;
  vt_test::remove_tree(home);
}

int count_of(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

void push_audio_removed(Uint32 id, bool capture) {
  SDL_Event e{};
  e.type = SDL_AUDIODEVICEREMOVED;
  e.adevice.which = id;
  e.adevice.iscapture = capture ? 1 : 0;
  SDL_PushEvent(&e);
}

TEST(HostInput, ARemovedOutputDeviceIsReplacedByTheDefaultOne) {
  if (vt_test::ran_in_own_process()) return;  // the host layer starts once per process
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const std::string home = vt_test::make_temp_dir("tvaudio");
  for (const char *d : {"/drive", "/drive/system"}) mkdir((home + d).c_str(), 0755);
  ASSERT_TRUE(vt_test::write_file(home + "/drive/system/boot.lua", "while true do flip() end"));
  write_offline_config(home);
  std::string a0 = "tarvolin", a1 = "-x", a2 = "-home", a3 = home;
  char *argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
  tarvolin_install_services();
  tarvolin_start(4, argv);
  for (int f = 0; f < 3; f++) system_frame();
  const int32_t output = tvhost::audio_output_device_id;
  ASSERT_GT(output, 0) << vt_test::read_file(home + "/log.txt");
  EXPECT_EQ(tvhost::audio_input_device_id, -1);
  // every opening lists the devices first
  auto opened = [&] { return count_of(vt_test::read_file(home + "/log.txt"), "Audio output device 0: "); };
  EXPECT_EQ(opened(), 1);

  // Another device, or a capture device that was never opened, going away changes nothing.
  push_audio_removed(static_cast<Uint32>(output) + 7, false);
  push_audio_removed(static_cast<Uint32>(output) + 8, true);
  system_frame();
  EXPECT_EQ(opened(), 1);
  EXPECT_EQ(tvhost::audio_output_device_id, output);

  // The device in use going away: it is closed and the default device opened in its place.
  push_audio_removed(static_cast<Uint32>(output), false);
  system_frame();
  const std::string log = vt_test::read_file(home + "/log.txt");
  EXPECT_NE(log.find("SDL_AUDIODEVICEREMOVED " + std::to_string(output) + "\n"), std::string::npos) << log;
  EXPECT_EQ(opened(), 2) << log;
  EXPECT_GT(tvhost::audio_output_device_id, 0);
  for (int f = 0; f < 3; f++) system_frame();  // the machine runs on with its new device
  vt_test::remove_tree(home);
}

// The window's title takes a title of 1,022 and of 1,023 characters (its place's 1,024 bytes
// with the zero byte) whole; one of 1,024 is ignored and the title before it stays.
TEST(HostWindow, ATitleFillsItsPlaceAtItsEndsAndOnePast) {
  if (vt_test::ran_in_own_process()) return;  // the host layer starts once per process
  const std::string home = vt_test::make_temp_dir("tvtitle");
  // (a window manager, process 3, before the window is made)
  start_windowed(home, R"lua(
_create_process_from_code("while true do flip() end", "services", "/s.lua")
_create_process_from_code("while true do flip() end", "wm", "/wm.lua")
flip()
for _, t in ipairs({{1022, "a"}, {1023, "b"}, {1024, "c"}}) do
  _set_host_window_title(string.rep(t[2], t[1]))
  printh("title " .. t[1])
  flip()
end
while true do flip() end
)lua");
  // the titles the window had, frame by frame, until the last one was asked for
  std::vector<std::string> titles;
  std::string out;
  for (int f = 0; f < 600 && out.find("title 1024") == std::string::npos; f++) {
    testing::internal::CaptureStdout();
    system_frame();
    out += testing::internal::GetCapturedStdout();
    SDL_Window *w = SDL_GetWindowFromID(tvhost::host_window_id());
    const std::string now = w != nullptr ? SDL_GetWindowTitle(w) : "<no window>";
    if (titles.empty() || titles.back() != now) titles.push_back(now);
  }
  for (int f = 0; f < 3; f++) system_frame();
  ASSERT_TRUE(tvhost::host_has_window());
  const std::string last = SDL_GetWindowTitle(SDL_GetWindowFromID(tvhost::host_window_id()));
  ASSERT_NE(out.find("title 1024"), std::string::npos) << out;
  ASSERT_GE(titles.size(), 2u);
  EXPECT_EQ(titles[titles.size() - 2], std::string(1022, 'a'));
  EXPECT_EQ(titles.back(), std::string(1023, 'b'));
  EXPECT_EQ(last, std::string(1023, 'b'));
  vt_test::remove_tree(home);
}

}  // namespace
