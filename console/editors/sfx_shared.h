// What the sfx editor's files share among themselves.
#pragma once

struct KelmBitmap;
struct zandev_cart;

// Sfx 0-7 with bit 7 of their loop start are waveform instruments: their note bytes are 64
// samples of a wave.
bool sfx_in_waveform_mode(const zandev_cart *cart, int sfx);
// Plays the wave of the current sfx as an instrument at the pitch. The scratch sfx that plays
// it lives outside the cart, so no snapshot, save, export or copy can ever catch it.
void play_waveform_preview(zandev_cart *cart, int pitch);
// The pitch classes the pitch graph snaps to with ctrl (bit 0 c ... bit 11 b).
extern int scale_mask;
// The pitch class of the scale keyboard's key under (px, py) of its picture: white keys are
// its colour-7 pixels, black keys its colour-1 pixels; -1 for anything else.
int scale_key_at(const KelmBitmap *keys, int px, int py);
// Where the scale tool marks a pitch class of the mask, from the keyboard's top-left corner.
void scale_key_mark(int pitch_class, int *x, int *y);
// "c ", "c#", ... "b " for pitch classes 0-11, ".." for anything else.
const char *note_name(int pitch_class);
