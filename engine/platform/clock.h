// The engine's clock (kelm_get_time, engine/kelm.h): a test clock while one is set; else the
// host's clock, which the platform installs here when it starts SDL or opens a sound device;
// else the frame clock of a run without either, 1/60 s per pumped frame. A program that starts
// neither (the tools) reads the clock and logs with its time without taking SDL in.
#pragma once

struct KelmClockServices {
  // Milliseconds on the host's clock, or false when it keeps no time yet (stand-in: false).
  bool (*host_ms)(int *ms);
};

// Installs the host's clock (the table is kept, so it must outlive the run); null, or a null
// entry, brings back the stand-in.
void kelm_install_clock(const KelmClockServices *services);
