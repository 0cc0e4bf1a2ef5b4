// The console's sound engine (console/audio) joined to the machine at start-up.
#pragma once

// Installs the sound engine as the machine's sound service and hands the engine what it reads
// of the machine: the per-voice registers, the music reserve mask and the audio-pause counter
// (programs/zandev_wiring.h installs it with the other tables).
void zandev_install_sound_engine();
// Samples what the mixer played at this moment, for the audio readings of stat 46-56: per voice
// its sfx slot, or its song slot while the sfx slot is idle, then the song. Once per machine
// step of a running cart.
void update_audio_moment_cache();
