// Joysticks and game controllers: up to 32 devices in a fixed slot table (the console uses
// the first 8, the workstation all of them), opened as game
// controllers when SDL has a mapping for them and as plain joysticks otherwise. An axis
// reads 0 until it has once been seen near its centre (how near, each program says); a
// button counts only after it has once been seen released.
#pragma once
#include <cstdint>

struct _SDL_GameController;
struct _SDL_Joystick;

struct ControllerSlot {
  _SDL_GameController* controller;
  _SDL_Joystick* joystick;
  int32_t instance_id;
  int32_t axis_validated[32];
  uint32_t button_validated;
};

constexpr int KELM_MAX_CONTROLLERS = 32;
extern ControllerSlot metacon[KELM_MAX_CONTROLLERS];
// How many slots of the table are in use: 8 until a program says otherwise at start-up.
void kelm_set_controller_slots(int slots);
extern int kelm_joystick_inited;
// Built-in mappings in SDL's mapping format, null-terminated.
extern const char* const controller_db_mapping[];

// An axis counts once it has read within -limit..limit (16383 until a program says
// otherwise), so a trigger resting at an extreme reads 0 until it is first moved. A program
// sets its limit at start-up.
void kelm_set_axis_rest_limit(int limit);
int kelm_axis_rest_limit();

int kelm_joystick_init();
void kelm_joystick_exit();
void add_sdl_controllers();
void connect_joystick(int device_index);
void repack_metacon();
int kelm_count_joysticks();
void kelm_get_joystick_axes(int slot, int axis_a, int axis_b, int* value_a, int* value_b);
void kelm_get_joystick(int slot, int* x, int* y, int* buttons);

// Hot-plug, from the event pump: a device index was added; an instance id was removed.
void kelm_controller_added(int device_index);
// The removed device's slot, or -1 when no slot held it.
int kelm_controller_removed(int instance_id);
