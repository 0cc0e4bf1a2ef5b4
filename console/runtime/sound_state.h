// The console's sound state that the shell, the machine and the sound engine share. The
// sound engine reads it on the audio thread; the main thread writes it.
#pragma once
#include <cstdint>

struct ZandevSoundState {
  // Audio-pause counter: the mixer and the serial-audio mix are silent while it is not 0. The
  // shell counts it while a stopped or suspended cart's sound is held; the audio export sets
  // it while it renders; the sfx and music editors clear it before they play.
  int32_t audio_paused;
  int32_t held_cart_sound;  // 1 while the sounds of a suspended cart still play
  int32_t music_pattern;    // the music's current pattern, -1 when none
  int32_t audio_recording;  // 1 while an audio recording runs
};

extern ZandevSoundState zandev_sound_state;
