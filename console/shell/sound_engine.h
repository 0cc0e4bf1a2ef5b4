// The console's sound engine (console/audio) joined to the machine at start-up.
#pragma once

// Installs the sound engine as the machine's sound service and hands the engine what it reads
// of the machine: the per-voice registers, the music reserve mask and the audio-pause counter.
void zandev_install_sound_engine();
