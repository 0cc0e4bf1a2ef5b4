/*
 * Defines the shared sound state: unpaused, no music pattern, no recording.
 */
#include "console/runtime/sound_state.h"

ZandevSoundState zandev_sound_state = {0, 0, -1, 0};
