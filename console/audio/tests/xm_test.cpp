// Tracker modules: written and read back, refused when they do not fit the player, and played
// into samples through the chunk renderer, into a sound, and through the mixer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "console/audio/audio.h"
#include "console/audio/xm.h"
#include "engine/config.h"
#include "engine/disk.h"
#include "engine/kelm.h"
#include "engine/mem.h"

namespace {

// One instrument whose sample is a looped square of `period` samples at full height 10000.
xm_module *square_module(int channels, int period = 32) {
  xm_module *m = kelm_create_xm();
  memcpy(m->name, "test module", 11);
  m->song_length = 2;
  m->restart = 1;
  m->channels = channels;
  m->flags = 1;
  m->tempo = 3;
  m->bpm = 125;
  m->pattern_count = 2;
  m->patterns = static_cast<xm_pattern *>(kelm_calloc(sizeof(xm_pattern) * 2));
  m->patterns[0].rows = m->patterns[1].rows = 64;
  m->order[0] = 1;
  m->order[1] = 0;
  m->instrument_count = 1;
  m->instruments = static_cast<xm_instrument *>(kelm_calloc(sizeof(xm_instrument) * 2));
  xm_instrument &in = m->instruments[1];
  memcpy(in.name, "square", 6);
  memcpy(in.sample_name, "SMPLNAME", 8);
  in.samples = 1;
  in.length = period * 4;
  in.data = static_cast<int16_t *>(kelm_calloc((in.length + 1) * 2));
  for (int i = 0; i <= in.length; i++)
    in.data[i] = static_cast<int16_t>(i % period < period / 2 ? 10000 : -10000);
  in.loop_start = period;
  in.loop_length = period * 3;
  in.type = 1 | 16;
  in.volume = 64;
  in.finetune = 0;
  in.panning = 128;
  in.relative_note = -2;
  in.fadeout = 77;
  return m;
}

// A note struck with an instrument, and an effect with its parameter, in a cell of `pattern`.
void put_note(xm_module *m, int pattern, int channel, int row, int note, int instrument) {
  uint8_t *cell = m->patterns[pattern].cells[channel][row];
  cell[0] = static_cast<uint8_t>(note);
  cell[1] = static_cast<uint8_t>(instrument);
}
void put_effect(xm_module *m, int pattern, int channel, int row, int effect, int parameter) {
  uint8_t *cell = m->patterns[pattern].cells[channel][row];
  cell[3] = static_cast<uint8_t>(effect);
  cell[4] = static_cast<uint8_t>(parameter);
}

std::vector<uint8_t> save(xm_module *m) {
  KelmFile *f = kelm_create_buffer(4096);
  EXPECT_EQ(kelm_save_xm_to_file(m, f), 0);
  std::vector<uint8_t> bytes(f->data, f->data + f->size);
  kelm_fclose(f);
  return bytes;
}

xm_module *load(const std::vector<uint8_t> &bytes) {
  KelmFile *f = kelm_create_buffer(static_cast<int>(bytes.size()) + 1);
  kelm_fwrite(bytes.data(), 1, static_cast<int>(bytes.size()), f);
  f->position = 0;
  xm_module *m = kelm_load_xm_from_file(f);
  kelm_fclose(f);
  return m;
}

void put16(std::vector<uint8_t> &b, size_t at, int v) {
  b[at] = static_cast<uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

size_t find(const std::vector<uint8_t> &b, const std::string &text) {
  return static_cast<size_t>(std::search(b.begin(), b.end(), text.begin(), text.end()) - b.begin());
}

TEST(Xm, SavedModulesLoadBackEqual) {
  xm_module *m = square_module(2);
  m->instruments[1].volume_points = 3;
  m->instruments[1].envelope_bytes[0] = 3;
  m->instruments[1].envelope_bytes[8] = 1;
  const int16_t env[3][2] = {{0, 64}, {10, 32}, {20, 0}};
  memcpy(m->instruments[1].volume_envelope, env, sizeof env);
  m->instruments[1].finetune = -16;
  const uint8_t full[5] = {49, 1, 0x30, 4, 0x37}, note_only[5] = {60, 0, 0, 0, 0};
  memcpy(m->patterns[0].cells[0][0], full, 5);
  memcpy(m->patterns[0].cells[1][5], note_only, 5);
  m->patterns[1].cells[1][63][0] = 97;
  m->patterns[1].cells[0][10][3] = 11;
  const std::vector<uint8_t> bytes = save(m);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 17), "Extended Module: ");
  EXPECT_EQ(bytes[37], 0x1A);
  EXPECT_EQ(bytes[60] | bytes[61] << 8, 276);
  // Pattern 0: a full cell is five plain bytes, a note-only cell 0x81 and the note.
  const size_t cells = 336 + 9;
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + cells, bytes.begin() + cells + 5),
            std::vector<uint8_t>(full, full + 5));
  const size_t row5 = cells + 5 + 1 + 4 * 2 + 0;  // row 0 channel 1, rows 1-4, row 5 channel 0
  EXPECT_EQ(bytes[row5 + 1 + 0], 0x81);
  EXPECT_EQ(bytes[row5 + 2], 60);

  xm_module *back = load(bytes);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(memcmp(back->name, m->name, 20), 0);
  for (auto [a, b] : {std::pair{back->song_length, m->song_length},
                      {back->restart, m->restart},
                      {back->channels, m->channels},
                      {back->flags, m->flags},
                      {back->tempo, m->tempo},
                      {back->bpm, m->bpm},
                      {back->pattern_count, m->pattern_count},
                      {back->instrument_count, m->instrument_count}})
    EXPECT_EQ(a, b);
  EXPECT_EQ(memcmp(back->order, m->order, 256), 0);
  for (int p = 0; p < 2; p++) {
    EXPECT_EQ(back->patterns[p].rows, 64);
    EXPECT_EQ(memcmp(back->patterns[p].cells, m->patterns[p].cells, sizeof m->patterns[p].cells), 0) << p;
  }
  const xm_instrument &a = back->instruments[1], &b = m->instruments[1];
  EXPECT_EQ(a.length, b.length);
  EXPECT_EQ(a.loop_start, b.loop_start);
  EXPECT_EQ(a.loop_length, b.loop_length);
  EXPECT_EQ(memcmp(a.data, b.data, (b.length + 1) * 2), 0);
  EXPECT_EQ(a.volume, 64);
  EXPECT_EQ(a.finetune, -16);
  EXPECT_EQ(a.relative_note, -2);
  EXPECT_EQ(a.fadeout, 77);
  EXPECT_EQ(a.volume_points, 3);
  EXPECT_EQ(memcmp(a.volume_envelope, b.volume_envelope, sizeof env), 0);
  EXPECT_EQ(memcmp(a.name, "square", 6), 0);
  // Written again, the same bytes.
  EXPECT_EQ(save(back), bytes);
  kelm_destroy_xm(back);
  kelm_destroy_xm(m);
}

// A module saved to a path holds the bytes of its stream form; a path whose folder is missing
// fails with 1 and leaves nothing.
TEST(Xm, SavedToAPathHoldsTheStreamForm) {
  xm_module *m = square_module(1);
  char folder[] = "/tmp/kq_xm_test_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/song.xm", missing = std::string(folder) + "/none/song.xm";
  EXPECT_EQ(kelm_save_xm(m, path.c_str()), 0);
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(bytes, save(m));
  xm_module *back = kelm_load_xm(path.c_str());
  EXPECT_NE(back, nullptr);
  kelm_destroy_xm(back);
  EXPECT_EQ(kelm_save_xm(m, missing.c_str()), 1);
  EXPECT_EQ(kelm_save_xm(m, nullptr), 1);
  EXPECT_FALSE(std::filesystem::exists(std::string(folder) + "/none"));
  std::filesystem::remove_all(folder);
  kelm_destroy_xm(m);
}

TEST(Xm, EightBitSamplesComeBackWidened) {
  xm_module *m = square_module(1, 4);
  std::vector<uint8_t> bytes = save(m);
  const size_t name = find(bytes, "SMPLNAME");
  bytes[name - 4] = 1;  // the type: 8-bit data, so each byte of the 16-bit data is one delta
  xm_module *back = load(bytes);
  ASSERT_NE(back, nullptr);
  const xm_instrument &in = back->instruments[1];
  ASSERT_EQ(in.length, 32);
  int8_t acc = 0;
  for (int i = 0; i < 32; i++) {
    acc = static_cast<int8_t>(acc + static_cast<int8_t>(bytes[name + 22 + i]));
    ASSERT_EQ(in.data[i], acc * 256) << i;
  }
  EXPECT_EQ(in.data[32], in.data[0]);
  EXPECT_EQ(in.type & 16, 16);
  kelm_destroy_xm(back);
  kelm_destroy_xm(m);
}

TEST(Xm, ModulesThePlayerCannotPlayAreRefused) {
  xm_module *m = square_module(2);
  const std::vector<uint8_t> good = save(m);
  xm_module *ok = load(good);
  ASSERT_NE(ok, nullptr);
  kelm_destroy_xm(ok);
  struct Case {
    size_t at;
    int value;
    const char *what;
  } cases[] = {
      {68, 9, "nine channels"},     {78, 0, "bpm 0"},
      {64, 257, "song length 257"}, {70, 1, "an order naming a missing pattern"},
      {336 + 5, 65, "65 rows"},     {336 + 7, 60000, "packed data beyond the file"},
      {76, 0, "no ticks per row"},  {72, 200, "more instruments than the format has"},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> bad = good;
    put16(bad, c.at, c.value);
    EXPECT_EQ(load(bad), nullptr) << c.what;
  }
  // Cut anywhere: refused or loaded, never read past the end. A long sample is cut to the bytes
  // present and its loop kept inside.
  for (size_t cut = 0; cut < good.size(); cut += 11)
    kelm_destroy_xm(load({good.begin(), good.begin() + cut}));
  std::vector<uint8_t> longer = good;
  const size_t name = find(longer, "SMPLNAME");
  longer[name - 18 + 2] = 0x10;  // length 1 MB in bytes
  xm_module *cut = load(longer);
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(cut->instruments[1].length, m->instruments[1].length);
  EXPECT_LE(cut->instruments[1].loop_start + cut->instruments[1].loop_length, cut->instruments[1].length);
  kelm_destroy_xm(cut);
  EXPECT_EQ(kelm_load_xm("/nonexistent/x.xm"), nullptr);
  kelm_destroy_xm(m);
}

struct Played {
  std::vector<int16_t> out;
  int samples_per_tick;
};

Played play(xm_module *m, int n, int loop = 0) {
  static xm_playstate ps;
  EXPECT_EQ(kelm_mix_xm_init(m, &ps, 22050), 0);
  ps.loop = loop;
  Played p{std::vector<int16_t>(n, 0x5555), ps.samples_per_tick};
  kelm_mix_xm_chunk(&ps, p.out.data(), n);
  return p;
}

TEST(Xm, PlaysNotesAtTheirPitchAndStopsAtTheEnd) {
  xm_module *m = square_module(1);
  m->song_length = 1;
  m->order[0] = 0;
  m->instruments[1].relative_note = 0;
  put_note(m, 0, 0, 0, 49, 1);
  m->patterns[0].cells[0][32][0] = 97;  // note-off halfway
  const int per_tick = 22050 * 5 / (2 * 125);
  EXPECT_EQ(kelm_calculate_xm_length(m), 441 * 3 * 64);
  Played p = play(m, kelm_calculate_xm_length(m) + 1000);
  EXPECT_EQ(p.samples_per_tick, per_tick);
  // The first tick fades in from the silent state over 128 samples; then +-10000 / 3.
  EXPECT_EQ(p.out[0], 0);
  EXPECT_EQ(p.out[20], (10000 * 20 >> 7) / 3);
  EXPECT_EQ(std::abs(p.out[200]), 3333);
  // The pitch: a 32-sample cycle stepped by get_delta.
  const int half = 32 * 3 * per_tick;
  int crossings = 0;
  for (int i = 1; i < half; i++) crossings += p.out[i - 1] < 0 && p.out[i] >= 0;
  const double expected = get_delta(49, 0) / 16777216.0 / 32 * half;
  EXPECT_NEAR(crossings, expected, expected * 0.02 + 1);
  // The note-off silences at once (after the tick's crossfade); past the end the buffer is untouched.
  for (int i = half + 128; i < 64 * 3 * per_tick; i++) ASSERT_EQ(p.out[i], 0) << i;
  for (size_t i = 64 * 3 * per_tick; i < p.out.size(); i++) ASSERT_EQ(p.out[i], 0x5555) << i;
  // With the loop flag the song starts over.
  Played again = play(m, 64 * 3 * per_tick + 300, 1);
  EXPECT_NE(again.out.back(), 0x5555);
  EXPECT_EQ(again.out[64 * 3 * per_tick + 250], p.out[250]);
  kelm_destroy_xm(m);
}

TEST(Xm, EffectsJumpsAndUnknownInstruments) {
  xm_module *m = square_module(2);
  m->song_length = 2;
  m->order[0] = 0;
  m->order[1] = 1;
  // Channel 0 plays instrument 9, which does not exist: silence. Channel 1 jumps back to order 0
  // at row 1 of order 0, so order 1 never plays.
  put_note(m, 0, 0, 0, 49, 9);
  put_effect(m, 0, 1, 0, 11, 0);
  put_note(m, 1, 1, 0, 49, 1);
  const int per_tick = 22050 * 5 / (2 * 125);
  Played p = play(m, per_tick * 3 * 64 * 3);
  for (int16_t v : p.out) ASSERT_EQ(v, 0);
  // Slides and volume slides keep the step and volume in range.
  put_effect(m, 0, 1, 0, 1, 0xFF);
  put_note(m, 0, 1, 0, 96, 1);
  put_effect(m, 0, 0, 1, 10, 0xFF);
  p = play(m, per_tick * 3 * 64 * 2);
  int peak = 0;
  for (int16_t v : p.out) peak = std::max(peak, std::abs(static_cast<int>(v)));
  EXPECT_GT(peak, 0);
  kelm_destroy_xm(m);
}

// A module of as many channels as the player holds plays every one of them: the last channel's
// note is heard, and no channel loop reaches past the last.
TEST(Xm, EveryChannelUpToTheLastPlays) {
  xm_module *m = square_module(XM_CHANNELS);
  m->song_length = 1;
  m->order[0] = 0;
  put_note(m, 0, XM_CHANNELS - 1, 0, 49, 1);
  m->patterns[0].rows = 2;
  const int per_tick = 22050 * 5 / (2 * 125);
  Played p = play(m, per_tick * 3 * 2);
  int peak = 0;
  for (int16_t v : p.out) peak = std::max(peak, std::abs(static_cast<int>(v)));
  EXPECT_GT(peak, 0);
  kelm_destroy_xm(m);
}

// Columns past the module's channels are not played. A jump in the column after the only one
// is not taken, so the song goes on to its second order; and a module of every channel whose
// first or last alone sounds (a note whose volume slides down) plays as that channel alone,
// though the pattern after the one it plays is full of notes; nor is a jump taken twice.
TEST(Xm, ColumnsPastTheChannelsAreNotPlayed) {
  const int per_tick = 22050 * 5 / (2 * 125), row = 3 * per_tick;
  xm_module *m = square_module(1);
  m->order[0] = 0;
  m->order[1] = 1;
  put_effect(m, 0, 1, 0, 11, 0);
  put_note(m, 1, 0, 0, 49, 1);
  Played p = play(m, 64 * row * 2);
  EXPECT_EQ(*std::max_element(p.out.begin(), p.out.begin() + 64 * row), 0);
  EXPECT_EQ(*std::max_element(p.out.begin() + 64 * row, p.out.end()), 3333);
  kelm_destroy_xm(m);

  std::vector<int16_t> alone;
  for (auto [channels, sounding] : {std::pair{1, 0}, {XM_CHANNELS, 0}, {XM_CHANNELS, XM_CHANNELS - 1}}) {
    m = square_module(channels);
    m->song_length = 1;
    m->order[0] = 0;
    put_note(m, 0, sounding, 0, 49, 1);
    for (int r = 1; r < 4; r++) put_effect(m, 0, sounding, r, 10, 4);
    for (int c = 0; c < XM_CHANNELS; c++)
      for (int r = 0; r < 64; r++) put_note(m, 1, c, r, 60 + c, 1);
    m->patterns[0].rows = 4;
    p = play(m, 4 * row);
    if (alone.empty()) {
      alone = p.out;
    } else {
      EXPECT_EQ(p.out, alone);
    }
    kelm_destroy_xm(m);
  }

  // With every channel, at one tick a row: the first channel's jump to the last order is taken
  // at the next row, and once the last order is played the song ends there.
  m = square_module(XM_CHANNELS);
  m->tempo = 1;
  m->order[0] = 0;
  m->order[1] = 1;
  m->patterns[0].rows = m->patterns[1].rows = 1;
  put_effect(m, 0, 0, 0, 11, 1);
  p = play(m, 3 * per_tick);
  EXPECT_EQ(p.out[2 * per_tick - 1], 0);
  EXPECT_EQ(p.out[2 * per_tick], 0x5555);
  kelm_destroy_xm(m);
}

// A pattern of no rows (which a caller may fill in memory) plays its first row's cells once.
TEST(Xm, APatternOfNoRowsPlaysItsFirstCellsOnce) {
  const int per_tick = 22050 * 5 / (2 * 125);
  xm_module *m = square_module(1);
  m->song_length = 1;
  m->order[0] = 0;
  m->patterns[0].rows = 0;
  put_note(m, 0, 0, 0, 49, 1);
  Played p = play(m, 4 * per_tick);
  EXPECT_EQ(*std::max_element(p.out.begin(), p.out.begin() + 3 * per_tick), 3333);
  EXPECT_EQ(p.out[3 * per_tick], 0x5555);
  kelm_destroy_xm(m);
}

// The player starts only where a tick fits its channel buffer: at each bound of the tempo, the
// rate and the samples of a tick, and one past.
TEST(Xm, ThePlayerStartsWhereATickFitsItsBuffer) {
  struct {
    int bpm, rate, result;
  } cases[] = {
      {1, 1, 0},     {0, 22050, 1}, {-1, 22050, 1}, {125, 0, 1},
      {125, -1, 1},  {125, 50, 0},  {125, 49, 1},  // a tick of one sample, and of none
      {5, 32769, 0}, {5, 32770, 1},                // a tick of the buffer's length, and one more
  };
  xm_module *m = square_module(1);
  static xm_playstate ps;
  for (const auto &c : cases) {
    m->bpm = c.bpm;
    EXPECT_EQ(kelm_mix_xm_init(m, &ps, c.rate), c.result) << c.bpm << " bpm at " << c.rate;
    if (c.result == 0) {
      EXPECT_EQ(ps.samples_per_tick, int64_t{c.rate} * 5 / (2 * c.bpm));
    }
  }
  EXPECT_EQ(kelm_mix_xm_init(m, nullptr, 22050), 1);
  EXPECT_EQ(kelm_mix_xm_init(nullptr, &ps, 22050), 1);
  kelm_destroy_xm(m);
}

TEST(Xm, RendersIntoSoundsAndThroughTheMixer) {
  xm_module *m = square_module(1);
  m->song_length = 1;
  m->order[0] = 0;
  put_note(m, 0, 0, 0, 49, 1);
  // A sound shorter than the song gets only what it holds.
  KelmSound *small = kelm_create_sound(1000, 16);
  kelm_mix_xm(m, small);
  EXPECT_NE(reinterpret_cast<int16_t *>(kelm_sound_lock(small))[500], 0);
  kelm_destroy_sound(small);
  KelmSound *whole = kelm_create_sound(kelm_calculate_xm_length(m), 16);
  kelm_mix_xm(m, whole);
  EXPECT_NE(reinterpret_cast<int16_t *>(kelm_sound_lock(whole))[5000], 0);
  kelm_destroy_sound(whole);

  kelm_config_default();  // full sound and music volume
  cconfig.headless = 1;
  kelm_state.sound_rate = kelm_state.sound_channels = 0;
  kelm_sound_init(22050, 1);
  ksound = KelmSoundState{};
  EXPECT_EQ(kelm_music_is_playing(), 0);
  ASSERT_EQ(kelm_mix_xm_init(m, &xm_play, 22050), 0);
  xm_current = m;
  EXPECT_EQ(kelm_music_is_playing(), 1);
  std::vector<int16_t> out(2000);
  kelm_mixer_callback_0(nullptr, reinterpret_cast<uint8_t *>(out.data()), 4000);
  EXPECT_NE(out[1000], 0);
  // A fade to 0 stops the module.
  cmusic_stop(nullptr, 0);
  EXPECT_EQ(kelm_music_is_playing(), 0);
  kelm_destroy_xm(m);
  EXPECT_EQ(xm_current, nullptr);
}

}  // namespace
