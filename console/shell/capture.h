// The video ring: the most recent seconds of screen output (30 frames a second of machine
// time, gif_len seconds long), and the GIF writer that saves it.
#pragma once

struct KelmBitmap;

constexpr int KQ_VIDEO_RING_SLOTS = 3600;  // 120 seconds at 30 frames a second

// Appends a 128x128 image to the ring; nothing is recorded while gif_len is 0 or less.
void record_video_frame(KelmBitmap *image);
// Empties the ring and stops the cart's flips from recording.
void reset_video();
// Recorded frames, and their length in whole seconds (rounded to the nearest).
int video_frame_count();
int get_current_gif_len();
// Writes the ring as an animated GIF in the desktop folder (or the current folder): 0 saved,
// 9 nothing recorded, 1 the file could not be made or written (no half-written file is left).
int save_gif(int scale, int to_current_folder);
// Frees the ring's bitmaps (exit).
void free_video_ring();
// Installs the capture service table.
void zandev_install_capture_services();
