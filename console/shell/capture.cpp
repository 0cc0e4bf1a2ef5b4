// The video ring and the GIF writer. Frames are 8-bit 128x128 bitmaps that are reused by
// rotating the slot pointers. The GIF is written frame by frame (never the whole animation in
// memory at once): unchanged pixels become the transparent colour, so later frames compress well.
#include "console/shell/capture.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "console/carts/cart_files.h"
#include "console/runtime/machine.h"
#include "console/runtime/services.h"
#include "console/shell/services.h"
#include "console/shell/shell.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/kelm.h"
#include "engine/save.h"

namespace {

KelmBitmap *video_clip[KQ_VIDEO_RING_SLOTS];
int video_clip_index;

constexpr int kTransparent = 17;

int frame_limit() {
  if (app.gif_len <= 0) return 0;
  return std::min(30 * app.gif_len, KQ_VIDEO_RING_SLOTS);
}

struct MapFree {
  void operator()(ColorMapObject *m) const { GifFreeMapObject(m); }
};

bool put_loop_extension(GifFileType *gif) {
  static const uint8_t repeat_forever[3] = {1, 0, 0};
  return EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
         EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") == GIF_OK &&
         EGifPutExtensionBlock(gif, 3, repeat_forever) == GIF_OK && EGifPutExtensionTrailer(gif) == GIF_OK;
}

bool put_frame_control(GifFileType *gif) {
  // Transparency on, 3 hundredths of a second, transparent colour 17.
  static const uint8_t control[4] = {1, 3, 0, kTransparent};
  return EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) == GIF_OK;
}

// Writes every recorded frame; false on any write failure.
bool write_frames(GifFileType *gif, int scale, ColorMapObject *map) {
  const int size = 128 * scale;
  std::vector<GifPixelType> line((size_t)size);
  const KelmBitmap *previous = nullptr;
  static uint8_t blank[128 * 128];
  for (int i = 0; i < video_clip_index; i++) {
    const KelmBitmap *frame = video_clip[i];
    if (i == 0 && !put_loop_extension(gif)) return false;
    if (!put_frame_control(gif)) return false;
    if (EGifPutImageDesc(gif, 0, 0, size, size, false, i == 0 ? map : nullptr) != GIF_OK) return false;
    for (int y = 0; y < size; y++) {
      const int sy = y / scale;
      const uint8_t *row = frame ? frame->rows[sy] : blank + 128 * sy;
      const uint8_t *before = previous ? previous->rows[sy] : (i > 0 ? blank + 128 * sy : nullptr);
      for (int x = 0; x < size; x++) {
        const int sx = x / scale;
        line[(size_t)x] = (before && before[sx] == row[sx]) ? kTransparent : row[sx];
      }
      if (EGifPutLine(gif, line.data(), size) != GIF_OK) return false;
    }
    // The writer keeps its copy of a frame's own colour map and drops it unfreed at the next
    // frame: free it here.
    if (gif->Image.ColorMap) {
      GifFreeMapObject(gif->Image.ColorMap);
      gif->Image.ColorMap = nullptr;
    }
    previous = frame;
  }
  return true;
}

// The GIF writer's output: the bytes go to the save's temporary file.
int write_to_save(GifFileType *gif, const GifByteType *bytes, int n) {
  KelmSave *save = static_cast<KelmSave *>(gif->UserData);
  return static_cast<int>(std::fwrite(bytes, 1, static_cast<size_t>(n), save->f->handle));
}

}  // namespace

void record_video_frame(KelmBitmap *image) {
  const int n = frame_limit();
  if (n <= 0 || !image) return;
  // A shorter gif_len than at the last frame: keep recording at the new end of the ring.
  if (video_clip_index > n - 1) video_clip_index = n - 1;
  // Each bitmap is made when the ring first reaches its slot, so a long ring costs nothing
  // until it fills; every slot below the index has been written, so none of those is missing.
  KelmBitmap *&slot = video_clip[video_clip_index];
  if (!slot) slot = kelm_create_bitmap(128, 128, 8);
  if (!slot) return;
  kelm_clear_bitmap(slot);
  kelm_blit(image, slot, 0, 0, 0, 0, 128, 128);
  const int now = kelm_get_time();
  if (now < shell.extpal_glitch_until && now >= shell.extpal_glitch_until - 149) draw_extpal_glitch(slot);
  if (video_clip_index < n - 1) {
    video_clip_index++;
  } else {
    // Full: the oldest bitmap becomes the slot that the next frame overwrites.
    KelmBitmap *oldest = video_clip[0];
    memmove(video_clip, video_clip + 1, sizeof(KelmBitmap *) * (size_t)(n - 1));
    video_clip[n - 1] = oldest;
  }
}

void reset_video() {
  video_clip_index = 0;
  app.record_on_flip = 0;
}

int video_frame_count() { return video_clip_index; }

int get_current_gif_len() { return (video_clip_index + 15) / 30; }

int save_gif(int scale, int to_current_folder) {
  if (video_clip_index == 0) return 9;
  if (scale < 1) scale = app.gif_scale >= 1 ? app.gif_scale : 1;
  if (scale > 8) scale = 8;

  bool small = true;
  for (int i = 0; i < video_clip_index && small; i++)
    if (const KelmBitmap *f = video_clip[i])
      for (int y = 0; y < 128 && small; y++)
        for (int x = 0; x < 128; x++)
          if (f->rows[y][x] >= 16) {
            small = false;
            break;
          }
  const int colours = small ? 18 : 256;
  std::unique_ptr<ColorMapObject, MapFree> map(GifMakeMapObject(small ? 32 : 256, nullptr));
  if (!map) return 1;
  for (int i = 0; i < map->ColorCount; i++) {
    const uint8_t *rgb = kelm_palette && i < colours ? kelm_palette->rgb + 3 * i : nullptr;
    map->Colors[i] = rgb ? GifColorType{rgb[0], rgb[1], rgb[2]} : GifColorType{0, 0, 0};
  }

  const char *name = get_output_filename("gif", to_current_folder);
  if (!name || !name[0]) return 1;
  char path[1024];
  snprintf(path, sizeof path, "%s", name);
  // Written through the saver: a failed save leaves no half-written GIF and keeps any file of
  // that name as it was. The frames stream out line by line as they are scaled, instead of
  // being gathered as saved images and written whole at the end: at scale 8 a full ring would
  // hold some hundreds of megabytes at once, the stream one scaled line. The open failure keeps
  // the name of the file-opening call that users know from the log.
  KelmSave save;
  int err = E_GIF_ERR_OPEN_FAILED;
  GifFileType *raw = kelm_save_begin(&save, path) == 0 ? EGifOpen(&save, write_to_save, &err) : nullptr;
  if (!raw) {
    kelm_save_abort(&save);
    kelm_debugf("** EGifOpenFileName error %d: %s\n", err, GifErrorString(err));
    return 1;
  }
  kelm_debugf("saving gif to: %s\n", path);
  EGifSetGifVersion(raw, true);
  bool ok = EGifPutScreenDesc(raw, 128 * scale, 128 * scale, colours, 0, map.get()) == GIF_OK &&
            write_frames(raw, scale, map.get());
  ok = EGifCloseFile(raw, &err) == GIF_OK && ok;  // frees the writer in every case
  if (ok)
    ok = kelm_save_commit(&save) == 0;
  else
    kelm_save_abort(&save);
  if (!ok) {
    kelm_debugf("** EGifSpew() GIF_ERROR\n");
    return 1;
  }
  return 0;
}

void free_video_ring() {
  for (KelmBitmap *&b : video_clip) b = kelm_destroy_bitmap(b);
  video_clip_index = 0;
}

void zandev_install_capture_services() {
  // The audio capture fills the rest of the table: only the video entries change here.
  zandev_captures.install_entries([](CaptureServices &services) {
    services.record_video_frame = record_video_frame;
    services.restart_video_recording = reset_video;
    services.save_gif_video = [](int scale, int in_current_folder, int *seconds) {
      if (seconds) *seconds = get_current_gif_len();
      return save_gif(scale, in_current_folder);
    };
  });
}
