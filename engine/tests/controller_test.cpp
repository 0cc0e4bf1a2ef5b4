// Joysticks and game controllers through SDL's virtual joysticks.
#include <SDL.h>

#include <fstream>
#include <sstream>

#include "engine/tests/platform_fixture.h"
#include "tests/support/run_program.h"

namespace {

class Controllers : public PlatformTest {
 protected:
  void SetUp() override {
    home = vt_test::make_temp_dir("kelm_pads");
    start();
    std::snprintf(cconfig.home, sizeof cconfig.home, "%s", home.c_str());
  }
  void TearDown() override {
    for (SDL_Joystick *j : handles) SDL_JoystickClose(j);
    handles.clear();
    PlatformTest::TearDown();
    vt_test::remove_tree(home);
  }

  // A virtual game controller with the standard axes and buttons; returns its test handle.
  SDL_Joystick *attach() {
    const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                SDL_CONTROLLER_BUTTON_MAX, 0);
    EXPECT_GE(index, 0) << SDL_GetError();
    SDL_Joystick *j = SDL_JoystickOpen(index);
    EXPECT_NE(j, nullptr) << SDL_GetError();
    handles.push_back(j);
    return j;
  }
  void update() {
    SDL_JoystickUpdate();
    SDL_GameControllerUpdate();
  }
  std::string home;
  std::vector<SDL_Joystick *> handles;
};

TEST_F(Controllers, AxesAndButtonsAreValidatedFirst) {
  SDL_Joystick *pad = attach();
  SDL_JoystickSetVirtualAxis(pad, 0, -32768);  // resting far from the centre
  SDL_JoystickSetVirtualButton(pad, 0, 1);     // held while connecting
  update();
  kelm_joystick_init();
  EXPECT_EQ(kelm_count_joysticks(), 1);
  // SDL maps its virtual game controllers: the slot holds a game controller.
  ASSERT_NE(metacon[0].controller, nullptr);
  const std::string log = log_text();
  EXPECT_NE(log.find("found 1 joysticks\n"), std::string::npos);
  EXPECT_NE(log.find("connecting joystick 0\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Controller 0: "), std::string::npos) << log;
  EXPECT_NE(log.find(" Mapping: "), std::string::npos);

  int x = 1, y = 1, b = 1;
  kelm_get_joystick(0, &x, &y, &b);
  EXPECT_EQ(x, 0);  // not yet seen near the centre
  EXPECT_EQ(b, 0);  // not yet seen released
  SDL_JoystickSetVirtualAxis(pad, 0, 1000);
  SDL_JoystickSetVirtualButton(pad, 0, 0);
  update();
  kelm_get_joystick(0, &x, &y, &b);
  EXPECT_NEAR(x, 1000, 2);
  EXPECT_EQ(b, 0);
  SDL_JoystickSetVirtualAxis(pad, 0, -32768);
  SDL_JoystickSetVirtualButton(pad, 0, 1);
  update();
  kelm_get_joystick(0, &x, &y, &b);
  EXPECT_EQ(x, -32768);
  EXPECT_EQ(b, 1);
  // Out-of-range slots read zeros.
  kelm_get_joystick(5, &x, &y, &b);
  EXPECT_EQ(x | y | b, 0);
  kelm_get_joystick(-1, &x, &y, &b);
  EXPECT_EQ(x | y | b, 0);
}

// Each program says how near the centre an axis must once read before it counts: the
// console half its travel, the workstation a quarter.
TEST_F(Controllers, AxesCountFromTheProgramsRestLimit) {
  SDL_Joystick *pad = attach();
  struct {
    int limit, rest;
    bool counts;
  } cases[] = {{16383, 12000, true}, {16383, -16000, true}, {16383, 17000, false}, {16383, -32768, false},
               {8191, 12000, false}, {8191, -8000, true},   {8191, 8500, false}};
  for (auto t : cases) {
    kelm_set_axis_rest_limit(t.limit);
    kelm_joystick_exit();  // a fresh slot: no axis has counted yet
    SDL_JoystickSetVirtualAxis(pad, 0, static_cast<Sint16>(t.rest));
    update();
    kelm_joystick_init();
    int x = 1;
    kelm_get_joystick_axes(0, 0, 1, &x, nullptr);
    if (t.counts) {
      EXPECT_NEAR(x, t.rest, 2) << t.limit << " " << t.rest;
      continue;
    }
    EXPECT_EQ(x, 0) << t.limit << " " << t.rest;
    // once near the centre, the same reading counts
    SDL_JoystickSetVirtualAxis(pad, 0, 100);
    update();
    kelm_get_joystick_axes(0, 0, 1, &x, nullptr);
    SDL_JoystickSetVirtualAxis(pad, 0, static_cast<Sint16>(t.rest));
    update();
    kelm_get_joystick_axes(0, 0, 1, &x, nullptr);
    EXPECT_NEAR(x, t.rest, 2) << t.limit << " " << t.rest;
  }
  kelm_set_axis_rest_limit(16383);
}

TEST_F(Controllers, UnpluggingPacksTheSlots) {
  attach();
  attach();
  attach();
  update();
  kelm_joystick_init();
  frame();  // SDL announces the devices present at start: they stay where they are
  const int id1 = metacon[1].instance_id, id2 = metacon[2].instance_id;
  ASSERT_TRUE(metacon[2].controller || metacon[2].joystick);
  // Unplug the first device: SDL reports its removal through the event queue.
  SDL_JoystickClose(handles[0]);
  handles.erase(handles.begin());
  ASSERT_EQ(SDL_JoystickDetachVirtual(0), 0) << SDL_GetError();
  frame();
  EXPECT_EQ(kelm_state.controller_removed, 0x100);
  EXPECT_EQ(metacon[0].instance_id, id1);
  EXPECT_EQ(metacon[1].instance_id, id2);
  EXPECT_EQ(metacon[2].controller, nullptr);
  EXPECT_EQ(metacon[2].joystick, nullptr);
}

TEST_F(Controllers, HotPlugConnectsTheNewDevice) {
  kelm_joystick_init();
  EXPECT_EQ(kelm_count_joysticks(), 0);
  attach();
  update();
  SDL_Event ev{};
  ev.type = SDL_CONTROLLERDEVICEADDED;
  ev.cdevice.which = 0;
  kelm_seam_push_event(ev);
  frame();
  EXPECT_EQ(kelm_state.controller_added, 0x100);
  EXPECT_TRUE(metacon[0].controller || metacon[0].joystick);
}

TEST_F(Controllers, DevicesPastTheProgramsSlotsAreNotConnected) {
  for (int i = 0; i < 9; i++) attach();
  update();
  // The console reads 8 devices; the workstation 32.
  for (int slots : {8, 32}) {
    kelm_set_controller_slots(slots);
    kelm_joystick_init();
    const int connected = slots < 9 ? slots : 9;
    for (int i = 0; i < 9; i++) EXPECT_EQ(metacon[i].controller || metacon[i].joystick, i < connected) << i;
    EXPECT_NE(log_text().find("found 9 joysticks\n"), std::string::npos);
    EXPECT_EQ(log_text().find("connecting joystick 8") != std::string::npos, slots > 8) << slots;
    kelm_joystick_exit();
  }
  kelm_set_controller_slots(8);
}

TEST_F(Controllers, MappingFiles) {
  // No per-user file: one is made with its comment line.
  kelm_joystick_init();
  std::ifstream made(home + "/sdl_controllers.txt");
  std::stringstream ss;
  ss << made.rdbuf();
  EXPECT_EQ(ss.str(), "// add SDL2 game controller mappings to this file\n");
  kelm_joystick_exit();

  std::ofstream out(home + "/sdl_controllers.txt");
  out << "   \n// a comment\n"
      << "03000000aaaa0000bbbb000000000000,Test Pad,a:b0,b:b1,leftx:a0,lefty:a1,platform:Linux,\n"
      << "not a mapping\n";
  out.close();
  kelm_joystick_init();
  const std::string log = log_text();
  EXPECT_NE(log.find("Reading controller mappings: " + home + "/sdl_controllers.txt\n"), std::string::npos);
  EXPECT_NE(log.find(" added controller mapping: 03000000aaaa0000bbbb000000000000,Test Pad,"),
            std::string::npos);
  EXPECT_NE(log.find(" failed to add controller mapping: not a mapping\n"), std::string::npos);
  EXPECT_EQ(log.find("a comment"), std::string::npos);
}

}  // namespace
