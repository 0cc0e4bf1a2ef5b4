// The console's volume: the only writer of the engine's sound volume (cconfig.sound_volume,
// 0 while muted), which the mixer reads on the audio thread. app.volume is the console's level,
// kept while muted. The shell's settings, config command, volume keys and pause menu and the cart
// browser's menu all go through here.
#pragma once

// True while sound plays (the engine's volume is not 0).
bool console_sound_on();
// The console's level (0..256); the engine follows it unless muted.
void console_set_volume(int volume);
// Mute, or unmute to the kept level (full volume when that is 0); true when sound is now on.
bool console_toggle_mute();
// A volume key: 32 down or up from the level, the result also unmutes (down from below 32 is 0).
void console_volume_key_step(bool up);
// The pause menu's volume item: 32 down or up, kept within 8..256, unmuting.
void console_volume_menu_step(int delta);
// The console's level follows the engine's while sound plays (the engine may be given a
// volume of its own, by its options).
void console_follow_engine_volume();
// Puts the engine's volume back as it was (the settings a run changed for itself only).
void console_restore_sound_volume(int volume);
// The engine's volume as the mixer reads it.
int console_sound_volume();
// The engine's own entry (its program table): a volume, 0..256, applied once the sound is up.
void kelm_set_sound_volume(int volume);
