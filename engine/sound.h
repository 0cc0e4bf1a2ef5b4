// Sound entry points that the engine's frame driver calls and the console audio provides
// (console/audio). Until that library is linked into a program, the driver skips them.
#pragma once

// Fades the music to silence over fade_ms milliseconds; 0 stops it at once. The first
// argument is ignored.
void cmusic_stop(void *music, int fade_ms);
// Advances the music fade; called once per frame on the main thread.
void kelm_update_music_fading();
// Closes the audio device.
void kelm_sound_exit();
