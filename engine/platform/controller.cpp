// Joysticks and game controllers.
#include "engine/platform/controller.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "engine/kelm.h"
#include "engine/path.h"
#include "engine/platform/sdl2_internal.h"
#include "engine/save.h"

// Fills the slot table from SDL's devices and answers polls of it. Start-up loads the mappings
// first, then opens one device per slot, and hot-plug events later close, repack and open slots.
// The pollers read a slot's handle on demand and filter the result through the validation marks
// kept in the same slot, so these marks move with a device when it is repacked and vanish when it
// is closed.
ControllerSlot metacon[KELM_MAX_CONTROLLERS];
int kelm_joystick_inited = 0;

// SDL carries its own database of known devices; rows added here extend it. Users add
// their own rows through sdl_controllers.txt.
const char *const controller_db_mapping[] = {
    nullptr,
};

namespace {

// Each message is logged once per kelm_joystick_init, not once per slot or button.
bool logged_not_attached, logged_button;
int axis_rest_limit = 16383;
int controller_slots = 8;

// Zeroing also drops the validation marks, so a device opened here later has to prove its axes and
// buttons again.
void close_slot(ControllerSlot &s) {
  if (s.joystick) SDL_JoystickClose(s.joystick);
  if (s.controller) SDL_GameControllerClose(s.controller);
  std::memset(&s, 0, sizeof s);
}

// The handles decide, not instance_id: a cleared slot has id 0, which SDL can also give to a real
// device.
bool in_use(const ControllerSlot &s) { return s.controller || s.joystick; }

bool pollable(int slot) {
  return kelm_joystick_inited && slot >= 0 && slot < controller_slots && slot < kelm_count_joysticks();
}

// An empty path or a file that does not open is passed over silently. Blank lines and lines
// starting with a slash are skipped.
void read_mapping_file(const char *path) {
  FILE *f = path[0] ? std::fopen(path, "r") : nullptr;
  if (!f) return;
  kelm_debugf("Reading controller mappings: %.800s\n", path);
  char line[1024];
  while (std::fgets(line, 1023, f)) {  // a line of up to 1022 characters
    char *start = line;
    while (*start && static_cast<unsigned char>(*start) <= ' ') start++;
    char *end = start + std::strlen(start);
    while (end > start && static_cast<unsigned char>(end[-1]) <= ' ') *--end = 0;
    if (!*start || *start == '/') continue;
    // SDL answers 1 for a new mapping, 0 when it replaced one for the same device, and -1 on
    // error.
    const int r = SDL_GameControllerAddMapping(start);
    const char *what = r == 1   ? " added controller mapping: %.800s\n"
                       : r == 0 ? " updated controller mapping: %.800s\n"
                                : " failed to add controller mapping: %.800s\n";
    kelm_debugf(what, start);
  }
  std::fclose(f);
}

}  // namespace

void kelm_set_axis_rest_limit(int limit) { axis_rest_limit = limit; }
void kelm_set_controller_slots(int slots) {
  // Held within 1..32, the table's size: 0 becomes 1 and 40 becomes 32.
  controller_slots = slots < 1 ? 1 : slots > KELM_MAX_CONTROLLERS ? KELM_MAX_CONTROLLERS : slots;
}
int kelm_axis_rest_limit() { return axis_rest_limit; }

// The user's file is read after the program's, so its row for the same device replaces the earlier
// one.
void add_sdl_controllers() {
  char path[1024];
  kelm_prefix_with_program_path("sdl_controllers.txt", path);
  read_mapping_file(path);
  kelm_prefix_with_appdata_path("sdl_controllers.txt", path);
  if (!path[0]) return;
  FILE *f = std::fopen(path, "r");
  if (f) {
    std::fclose(f);
    read_mapping_file(path);
    return;
  }
  static constexpr char kEmpty[] = "// add SDL2 game controller mappings to this file\n";
  // One less than the array's size keeps the terminating zero out of the file.
  kelm_save_bytes(path, kEmpty, sizeof kEmpty - 1);  // only an offer: nothing is lost without it
}

int kelm_joystick_init() {
  if (kelm_joystick_inited) return 0;
  for (ControllerSlot &s : metacon) std::memset(&s, 0, sizeof s);
  logged_not_attached = logged_button = false;
  // Headless starts no SDL subsystem, so there is nothing to hand mappings to and no device to
  // find; calling into the controller layer unstarted would leave its mappings never freed.
  if (!kelm_sdl::sdl_started) {
    // Marked as started all the same; polls still return zeros, because kelm_count_joysticks gives
    // 0 without SDL and pollable then refuses every slot.
    kelm_joystick_inited = 1;
    return 0;
  }
  // Mappings must be in place before the devices are opened, since connect_joystick asks SDL
  // whether a mapping exists to choose between controller and joystick.
  for (int i = 0; controller_db_mapping[i]; i++) SDL_GameControllerAddMapping(controller_db_mapping[i]);
  add_sdl_controllers();
  kelm_debug(">searching for joysticks\n");
  const int n = SDL_NumJoysticks();
  kelm_debugf("found %d joysticks\n", n < 0 ? 0 : n);
  for (int i = 0; i < n && i < controller_slots; i++) connect_joystick(i);
  kelm_debug("<ok\n");
  kelm_joystick_inited = 1;
  return 0;
}

void kelm_joystick_exit() {
  for (ControllerSlot &s : metacon) close_slot(s);
  kelm_joystick_inited = 0;
}

// The device index doubles as the slot number. A controller that fails to open is tried again as a
// plain joystick.
void connect_joystick(int i) {
  if (i < 0 || i >= controller_slots) return;
  ControllerSlot &s = metacon[i];
  close_slot(s);  // SDL also announces devices that were connected at start
  kelm_debugf("connecting joystick %d\n", i);
  if (SDL_IsGameController(i)) {
    s.controller = SDL_GameControllerOpen(i);
    if (s.controller) {
      const char *name = SDL_GameControllerName(s.controller);
      kelm_debugf("Controller %d: %.200s\n", i, name ? name : "");
      // This joystick belongs to the controller, so it is not stored in the slot: close_slot would
      // otherwise close it as well.
      SDL_Joystick *j = SDL_GameControllerGetJoystick(s.controller);
      s.instance_id = SDL_JoystickInstanceID(j);
      kelm_debugf(" Number of Axes: %d\n", SDL_JoystickNumAxes(j));
      kelm_debugf(" Number of Buttons: %d\n", SDL_JoystickNumButtons(j));
      kelm_debugf(" Number of Balls: %d\n", SDL_JoystickNumBalls(j));
      char *mapping = SDL_GameControllerMapping(s.controller);
      kelm_debugf(" Mapping: %.800s\n", mapping ? mapping : "");
      if (mapping) SDL_free(mapping);
      return;
    }
  }
  s.joystick = SDL_JoystickOpen(i);
  if (!s.joystick) return;
  s.instance_id = SDL_JoystickInstanceID(s.joystick);
  const char *name = SDL_JoystickName(s.joystick);
  kelm_debugf("Unmapped Joystick %d: %.200s\n", i, name ? name : "");
  kelm_debugf(" Number of Axes: %d\n", SDL_JoystickNumAxes(s.joystick));
  kelm_debugf(" Number of Buttons: %d\n", SDL_JoystickNumButtons(s.joystick));
  kelm_debugf(" Number of Balls: %d\n", SDL_JoystickNumBalls(s.joystick));
}

// Moves the used slots to the front in their order. With 0 and 2 in use, slot 2 is copied to 1 and
// slots 2 to 31 are cleared.
void repack_metacon() {
  int to = 0;
  for (int from = 0; from < KELM_MAX_CONTROLLERS; from++) {
    if (!in_use(metacon[from])) continue;
    if (to != from) metacon[to] = metacon[from];
    to++;
  }
  // Cleared without closing: a handle left here is a copy of one that now lives in a lower slot.
  for (; to < KELM_MAX_CONTROLLERS; to++) std::memset(&metacon[to], 0, sizeof metacon[to]);
}

void kelm_controller_added(int device_index) {
  repack_metacon();
  if (device_index >= 0 && device_index < controller_slots) connect_joystick(device_index);
  // The 0x100 bit keeps device 0 apart from no event: index 0 is stored as 256, index 3 as 259.
  kelm_state.controller_added = device_index | 0x100;
}

int kelm_controller_removed(int instance_id) {
  int slot = -1;
  for (int i = 0; i < KELM_MAX_CONTROLLERS; i++) {
    ControllerSlot &s = metacon[i];
    // Without the in_use check, an id of 0 would match an empty slot.
    if (s.instance_id != instance_id || !in_use(s)) continue;
    close_slot(s);
    kelm_state.controller_removed = 0x100 + i;
    slot = i;
    break;
  }
  if (slot < 0) {
    std::printf("** failed to disconnect");
    std::fflush(stdout);
  }
  repack_metacon();
  // The slot's number from before the repacking; later devices have moved down by now.
  return slot;
}

int kelm_count_joysticks() {
  if (!kelm_sdl::sdl_started) return 0;
  const int n = SDL_NumJoysticks();
  return n < 0 ? 0 : n;
}

void kelm_get_joystick_axes(int slot, int a, int b, int *va, int *vb) {
  // Zeroed first, so each early return below leaves a defined result.
  if (va) *va = 0;
  if (vb) *vb = 0;
  // 32 is the length of axis_validated, which the axis numbers index.
  if (!pollable(slot) || a < 0 || a >= 32 || b < 0 || b >= 32) return;
  ControllerSlot &s = metacon[slot];
  int v[2] = {0, 0};
  const int axes[2] = {a, b};
  if (s.controller && SDL_GameControllerGetAttached(s.controller)) {
    for (int i = 0; i < 2; i++)
      v[i] = SDL_GameControllerGetAxis(s.controller, static_cast<SDL_GameControllerAxis>(axes[i]));
  } else if (s.joystick) {
    for (int i = 0; i < 2; i++) v[i] = SDL_JoystickGetAxis(s.joystick, axes[i]);
  } else {
    if (s.controller && !logged_not_attached)
      kelm_debugf("** could not read joystick %d (not attached)\n", slot);
    if (s.controller) logged_not_attached = true;
    return;
  }
  for (int i = 0; i < 2; i++) {
    // With the limit at 16383, a trigger resting at -32768 reads 0. Once it has read, say, -12000
    // the axis is marked, and from then on its full range passes.
    if (!s.axis_validated[axes[i]]) {
      if (v[i] < -axis_rest_limit || v[i] > axis_rest_limit)
        v[i] = 0;
      else
        s.axis_validated[axes[i]] = 1;
    }
  }
  if (va) *va = v[0];
  if (vb) *vb = v[1];
}

void kelm_get_joystick(int slot, int *x, int *y, int *buttons) {
  if (x) *x = 0;
  if (y) *y = 0;
  if (buttons) *buttons = 0;
  if (!pollable(slot) || !in_use(metacon[slot])) return;
  kelm_get_joystick_axes(slot, 0, 1, x, y);
  ControllerSlot &s = metacon[slot];
  const bool controller = s.controller && SDL_GameControllerGetAttached(s.controller);
  int bits = 0;
  for (int btn = 0; btn < 15; btn++) {
    int pressed;
    if (controller)
      pressed = SDL_GameControllerGetButton(s.controller, static_cast<SDL_GameControllerButton>(btn));
    else if (s.joystick)
      pressed = SDL_JoystickGetButton(s.joystick, btn);
    else
      continue;
    const uint32_t bit = 1u << btn;
    if (pressed) {
      if (s.button_validated & bit) {
        bits |= static_cast<int>(bit);
      } else if (controller && !logged_button) {
        kelm_debugf("** button %d not validated on joystick %d\n", btn, slot);
        logged_button = true;
      }
    } else {
      // Seeing a button up is what validates it. Button 3 held down while the device connects adds
      // nothing; after one poll that finds it up, the next press sets bit 8.
      s.button_validated |= bit;
    }
  }
  if (buttons) *buttons = bits;
}
