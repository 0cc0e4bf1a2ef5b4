// The node synthesiser rendered offline, and sample sounds and synthesisers carried in the
// engine's containers.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "console/audio/audio.h"
#include "console/audio/synth.h"
#include "console/audio/xm.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/kelm.h"
#include "engine/kmath.h"
#include "engine/mem.h"
#include "engine/vok.h"

namespace {

// A generator with one voice; its phase step is given in cycles per output sample.
void generator(kelm_synth *s, int k, int shape, double cycles_per_sample, int loop = 1) {
  kelm_synth_node &n = s->nodes[k];
  n.kind = SYNTH_GENERATOR;
  n.shape = shape;
  n.loop = loop;
  // 2^28 is one cycle; four internal samples per output sample; the value is doubled.
  n.p[0].base = static_cast<int32_t>(cycles_per_sample / 4 * (1 << 28) / 2);
  n.p[1].base = 65536;  // amplitude 1.0
  n.p[2].base = 32768;
  n.p[3].base = 1;
}

// A processor whose input (p0) is the output of node `input`.
kelm_synth_node &processor(kelm_synth *s, int k, int shape, int input) {
  kelm_synth_node &n = s->nodes[k];
  n.kind = SYNTH_PROCESSOR;
  n.shape = shape;
  n.p[0] = {0, 0, input, 1};
  return n;
}

std::vector<int16_t> samples(KelmSound *sound) {
  const auto *p = reinterpret_cast<const int16_t *>(kelm_sound_lock(sound));
  return {p, p + sound->sample_count};
}

double crossings_per_sample(const std::vector<int16_t> &s, size_t from, size_t to) {
  int n = 0;
  for (size_t i = from + 1; i < to; i++)
    if (s[i - 1] < 0 && s[i] >= 0) n++;
  return n / static_cast<double>(to - from);
}

TEST(Synth, SineRendersWithFadesAndLeavesTheRandomStateAlone) {
  kelm_srand(99);
  uint32_t hi, lo, hi2, lo2;
  kelm_random_get_seeds(&hi, &lo);
  const int before = kelm_items_created;
  kelm_synth *s = kelm_create_synth(4000);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->length, 16000);
  generator(s, 0, SYNTH_SINE, 0.02);
  EXPECT_EQ(kelm_synth_generate(s, nullptr, 0), 0);
  ASSERT_NE(s->output, nullptr);
  EXPECT_EQ(s->output_node, 0);
  EXPECT_EQ(s->nodes[0].buffer, nullptr);  // freed without flag bit 0
  const auto out = samples(s->output);
  ASSERT_EQ(out.size(), 4000u);
  // Amplitude 1.0 is 65536: full scale after the clamp; a sine at 0.02 cycles a sample.
  int peak = 0;
  for (int16_t v : out) peak = std::max(peak, std::abs(static_cast<int>(v)));
  EXPECT_EQ(peak, 32767);
  EXPECT_NEAR(crossings_per_sample(out, 0, out.size()), 0.02, 0.001);
  // 256-sample ramps at both ends.
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[3999], 0);
  for (int k = 0; k < 256; k++) EXPECT_LE(std::abs(out[k]), k * 32767 / 256 + 1) << k;
  kelm_random_get_seeds(&hi2, &lo2);
  EXPECT_EQ(hi, hi2);
  EXPECT_EQ(lo, lo2);
  kelm_destroy_synth(s);
  EXPECT_EQ(kelm_items_created, before);
}

TEST(Synth, SlicesAndProcessors) {
  kelm_synth *s = kelm_create_synth(1024);
  generator(s, 1, SYNTH_PULSE, 0.01);
  // Node 0: clip the pulse of node 1 to +-0.25, reading it through its p0 modulator.
  kelm_synth_node &c = processor(s, 0, SYNTH_CLIP, 1);
  c.p[1].base = 16384;
  c.p[2].base = -16384;
  s->rendering = 1;
  int slices = 0;
  while (s->rendering) {
    kelm_synth_generate_slice(s, nullptr, KELM_SYNTH_KEEP_BUFFERS);
    slices++;
  }
  EXPECT_EQ(slices, 33);
  EXPECT_EQ(s->output_node, 0);            // node 1 was evaluated as node 0's input
  ASSERT_NE(s->nodes[1].buffer, nullptr);  // kept with flag bit 0
  // A pulse of +-1.0 clipped to +-0.25; only the samples that straddle an edge lie between.
  const auto out = samples(s->output);
  int at_limit = 0;
  for (size_t i = 256; i + 256 < out.size(); i++) {
    EXPECT_LE(std::abs(out[i]), 16384) << i;
    at_limit += std::abs(out[i]) == 16384;
  }
  EXPECT_GT(at_limit, 480);
  // A processor without input is silent; a mix node sums its inputs by its gain.
  kelm_synth_clear_buffers(s);
  c.shape = SYNTH_FILTER;
  c.p[0].modulator = 40;
  kelm_synth_generate(s, nullptr, KELM_SYNTH_KEEP_BUFFERS);
  for (int i = 0; i < s->length; i++) ASSERT_EQ(s->nodes[0].buffer[i], 0);
  EXPECT_EQ(c.p[0].mode, 0);  // a modulator past node 31 turns its parameter's mode off
  c.shape = SYNTH_MIX;
  c.p[0] = {1000, 0, 0, 0};
  c.p[1] = {2000, 0, 0, 0};
  c.p[2] = c.p[3] = {};
  c.p[4].base = 32768;  // gain 0.5
  kelm_synth_generate(s, nullptr, KELM_SYNTH_KEEP_BUFFERS);
  EXPECT_EQ(s->nodes[0].buffer[100], 1500);
  kelm_destroy_synth(s);
}

TEST(Synth, DelayTapsFadeByTheirGain) {
  kelm_synth *s = kelm_create_synth(100);
  // Node 1: a constant 1000 (a mix of one input at gain 1.0).
  kelm_synth_node &in = s->nodes[1];
  in.kind = SYNTH_PROCESSOR;
  in.shape = SYNTH_MIX;
  in.p[0].base = 1000;
  in.p[4].base = 65536;
  // Node 0: three taps 100 samples apart (p1 is halved), reading node 1.
  kelm_synth_node &d = processor(s, 0, SYNTH_DELAY, 1);
  d.p[1].base = 200;
  d.p[3].base = 3;
  struct Case {
    int32_t ratio;
    int32_t at50, at150, at250;
  };
  // A tap gain that falls to 1/256 or below (a negative one too) ends the taps.
  for (const Case &c :
       {Case{32768, 1000, 1500, 1750}, Case{-32768, 1000, 1000, 1000}, Case{0, 1000, 1000, 1000}}) {
    d.p[2].base = c.ratio;
    kelm_synth_generate(s, nullptr, KELM_SYNTH_KEEP_BUFFERS);
    ASSERT_NE(d.buffer, nullptr);
    EXPECT_EQ(d.buffer[50], c.at50) << c.ratio;
    EXPECT_EQ(d.buffer[150], c.at150) << c.ratio;
    EXPECT_EQ(d.buffer[250], c.at250) << c.ratio;
  }
  // A wavetable of size 0 is one of 64 points.
  generator(s, 2, SYNTH_WAVETABLE, 0.05);
  kelm_synth_generate(s, nullptr, 0);
  EXPECT_EQ(s->nodes[2].table_size, 64);
  kelm_destroy_synth(s);
}

TEST(Synth, HostileGraphsRenderSafely) {
  kelm_synth *s = kelm_create_synth(512);
  // A modulator cycle: each generator's amplitude follows the other.
  generator(s, 0, SYNTH_SINE, 0.05);
  generator(s, 1, SYNTH_SINE, 0.03);
  s->nodes[0].p[1] = {65536, 0, 1, 1};
  s->nodes[1].p[1] = {65536, 0, 0, 1};
  // Divisors of 0, an oversized table, a sample source that is missing, huge delay taps.
  generator(s, 2, SYNTH_TRIANGLE, 0.05);
  s->nodes[2].p[2].base = 2;
  generator(s, 3, SYNTH_WAVETABLE, 0.05);
  s->nodes[3].table_size = 1000;
  generator(s, 4, SYNTH_SAMPLE, 0.05);
  s->nodes[4].p[2] = {0, 0, 77, 1};
  generator(s, 5, SYNTH_SEMITONES, 0.05);
  s->nodes[5].p[2].base = 30;
  for (auto &t : s->nodes[5].table) t = 127;
  kelm_synth_node &d = processor(s, 6, SYNTH_DELAY, 2);
  d.p[2].base = 65536;
  d.p[3].base = 0x7FFFFFFF;
  d.p[4].base = 3 * 65536;
  generator(s, 7, SYNTH_NOISE, 0.05);
  s->nodes[7].p[2].base = 1;
  s->nodes[7].p[7].base = 0x7FFFFFFF;
  // Products of modulated parameters far beyond 32 bits saturate.
  generator(s, 8, SYNTH_SINE, 0.05);
  s->nodes[8].p[0] = {0x7FFFFFFF, 0, 9, 2};
  s->nodes[8].p[4] = {0x7FFFFFFF, 0, 9, 2};
  s->nodes[8].p[3].base = 16;
  generator(s, 9, SYNTH_PULSE, 0.05);
  s->nodes[9].p[1].base = 0x7FFFFFFF;
  kelm_synth_generate(s, nullptr, 0);
  EXPECT_NE(s->output, nullptr);
  kelm_destroy_synth(s);
}

KelmFile *saved(cvok *v) {
  KelmFile *f = kelm_create_buffer(1024);
  EXPECT_EQ(kelm_save_vok_file("mem", v, f), 0);
  f->position = 0;
  return f;
}

TEST(SoundItems, SoundsAndSynthesisersTravelInContainers) {
  kelm_install_sound_items();
  const int before = kelm_items_created;
  cvok *v = kelm_create_vok(4);
  KelmSound *sound = kelm_create_sound(3, 16);
  const int16_t pcm[3] = {-5, 1234, 32767};
  memcpy(kelm_sound_lock(sound), pcm, sizeof pcm);
  csound_set_frequency(sound, 11025);
  cvok_add_item(v, CVOK_TYPE_SOUND, sound);
  kelm_synth *s = kelm_create_synth(100);
  s->seed = 42;
  generator(s, 3, SYNTH_WAVETABLE, 0.1);
  s->nodes[3].table_size = 5;
  for (int i = 0; i < 5; i++) s->nodes[3].table[i] = static_cast<int8_t>(i * 20 - 40);
  s->nodes[3].p[7] = {9, 0, 4, 2};
  s->nodes[20].kind = SYNTH_GENERATOR;  // beyond the 16 stored nodes
  cvok_add_item(v, CVOK_TYPE_SYNTH, s);
  // An item after the synthesiser is found where its 16 nodes end.
  cvok_add_item(v, CVOK_TYPE_SOUND, kelm_create_sound(2, 8));

  KelmFile *f = saved(v);
  // "CSND" with its exact length, then "CSYN" with length 0.
  EXPECT_EQ(memcmp(f->data + 8 + 68, "CSND", 4), 0);
  int32_t len;
  memcpy(&len, f->data + 8 + 68 + 4, 4);
  EXPECT_EQ(len, 24 + 6);
  EXPECT_EQ(memcmp(f->data + 8 + 68 + 8 + len, "CSYN", 4), 0);

  cvok *back = kelm_load_vok_file("mem", f);
  ASSERT_NE(back, nullptr);
  auto *sound2 = static_cast<KelmSound *>(cvok_get_item(back, 0, CVOK_TYPE_SOUND));
  ASSERT_NE(sound2, nullptr);
  EXPECT_EQ(sound2->sample_count, 3);
  EXPECT_EQ(sound2->frequency, 11025);
  EXPECT_EQ(memcmp(kelm_sound_lock(sound2), pcm, sizeof pcm), 0);
  auto *s2 = static_cast<kelm_synth *>(cvok_get_item(back, 1, CVOK_TYPE_SYNTH));
  ASSERT_NE(s2, nullptr);
  EXPECT_EQ(s2->length, 400);
  EXPECT_EQ(s2->seed, 42);
  EXPECT_EQ(s2->nodes[3].kind, SYNTH_GENERATOR);
  EXPECT_EQ(s2->nodes[3].shape, SYNTH_WAVETABLE);
  EXPECT_EQ(s2->nodes[3].table_size, 5);
  EXPECT_EQ(memcmp(s2->nodes[3].table, s->nodes[3].table, 5), 0);
  EXPECT_EQ(s2->nodes[3].p[0].base, s->nodes[3].p[0].base);
  EXPECT_EQ(s2->nodes[3].p[7].modulator, 4);
  EXPECT_EQ(s2->nodes[3].p[7].mode, 2);
  EXPECT_EQ(s2->nodes[20].kind, SYNTH_EMPTY);
  ASSERT_EQ(back->count, 3);
  auto *after = static_cast<KelmSound *>(cvok_get_item(back, 2, CVOK_TYPE_SOUND));
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->sample_count, 2);
  // The loaded record renders like the original (without the node that was not stored).
  s->nodes[20].kind = SYNTH_EMPTY;
  kelm_synth_generate(s, nullptr, 0);
  kelm_synth_generate(s2, nullptr, 0);
  EXPECT_EQ(samples(s->output), samples(s2->output));
  kelm_destroy_vok(back);
  kelm_destroy_vok(v);
  kelm_fclose(f);
  EXPECT_EQ(kelm_items_created, before);
}

// Sounds at each bound of their chunk: no samples, one byte of them, the widest samples (32
// bits), each written and read back alone, so that the sound's chunk ends the file; that file
// cut by one byte, its chunk then stating one byte past the end; and a width of 0 bits.
TEST(SoundItems, SoundsAtEachBoundTravelAndOnePastAreRefused) {
  kelm_install_sound_items();
  struct {
    int count, bits;
  } cases[] = {{0, 16}, {1, 8}, {3, 16}, {1, 32}};
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.count << " samples of " << c.bits << " bits");
    cvok *v = kelm_create_vok(1);
    KelmSound *sound = kelm_create_sound(c.count, c.bits);
    ASSERT_NE(sound, nullptr);
    const int bytes = c.count * c.bits / 8;
    for (int i = 0; i < bytes; i++) kelm_sound_lock(sound)[i] = static_cast<uint8_t>(0x41 + i);
    cvok_add_item(v, CVOK_TYPE_SOUND, sound);
    KelmFile *f = saved(v);
    const std::vector<uint8_t> good(f->data, f->data + f->size);
    int32_t len;
    memcpy(&len, f->data + 8 + 68 + 4, 4);
    EXPECT_EQ(len, 24 + bytes);
    EXPECT_EQ(good.size(), size_t{8 + 68 + 8} + static_cast<size_t>(len));  // the chunk ends the file
    cvok *back = kelm_load_vok_file("mem", f);
    ASSERT_NE(back, nullptr);
    auto *read = static_cast<KelmSound *>(cvok_get_item(back, 0, CVOK_TYPE_SOUND));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->sample_count, c.count);
    EXPECT_EQ(read->bits, c.bits);
    EXPECT_EQ(std::vector<uint8_t>(kelm_sound_lock(read), kelm_sound_lock(read) + bytes),
              std::vector<uint8_t>(good.end() - bytes, good.end()));
    kelm_destroy_vok(back);
    kelm_fclose(f);
    KelmFile *cut = kelm_create_buffer(static_cast<int>(good.size()));
    kelm_fwrite(good.data(), 1, static_cast<int>(good.size()) - 1, cut);
    cut->position = 0;
    EXPECT_EQ(kelm_load_vok_file("mem", cut), nullptr);
    kelm_fclose(cut);
    kelm_destroy_vok(v);
  }
  // A sound of no samples stating a width of 0 bits, before a sound of one: the container is
  // refused, not loaded without the first as a sound that could not be made.
  cvok *v = kelm_create_vok(2);
  cvok_add_item(v, CVOK_TYPE_SOUND, kelm_create_sound(0, 8));
  cvok_add_item(v, CVOK_TYPE_SOUND, kelm_create_sound(1, 8));
  KelmFile *f = saved(v);
  memset(f->data + 8 + 68 + 12, 0, 4);
  EXPECT_EQ(kelm_load_vok_file("mem", f), nullptr);
  kelm_fclose(f);
  kelm_destroy_vok(v);
}

TEST(SoundItems, SoundTooBigToMakeIsSkipped) {
  // A well-formed chunk of 1 GiB of 8-bit samples, more than the allocator hands out, between
  // the header and a palette. The samples are untouched pages of a mapping that reserves
  // nothing, so only the pages the reader looks at cost memory.
  kelm_install_sound_items();
  constexpr int32_t kSamples = 1 << 30;
  const size_t size = 76 + 32 + size_t{kSamples} + 8 + 768;
  void *map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (map == MAP_FAILED) GTEST_SKIP() << "no address space for the mapping";
  auto *bytes = static_cast<uint8_t *>(map);
  auto put = [&](size_t at, std::initializer_list<int32_t> fields) {
    for (int32_t field : fields) {
      memcpy(bytes + at, &field, 4);
      at += 4;
    }
  };
  memcpy(bytes, "CVOK", 4);
  put(4, {68, 1});
  put(44, {2});
  memcpy(bytes + 76, "CSND", 4);
  put(80, {kSamples + 24, kSamples, 8, 22050, 1, 0, 0});
  const size_t pal = 76 + 32 + size_t{kSamples};
  memcpy(bytes + pal, "CPAL", 4);
  put(pal + 4, {768});
  memset(bytes + pal + 8, 7, 768);

  const int before = kelm_items_created;
  KelmFile *f = kelm_fopen_memory(bytes, static_cast<int>(size));
  cvok *v = kelm_load_vok_file("mem", f);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->count, 1);
  auto *p = static_cast<KelmPalette *>(cvok_get_item(v, 0, CVOK_TYPE_PALETTE));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->rgb[767], 7);
  kelm_destroy_vok(v);
  kelm_fclose(f);
  EXPECT_EQ(kelm_items_created, before);
  munmap(map, size);
}

TEST(SoundItems, DamagedChunksAreRefused) {
  kelm_install_sound_items();
  cvok *v = kelm_create_vok(2);
  cvok_add_item(v, CVOK_TYPE_SOUND, kelm_create_sound(100, 16));
  kelm_synth *s = kelm_create_synth(10);
  s->nodes[0].table_size = 64;
  cvok_add_item(v, CVOK_TYPE_SYNTH, s);
  KelmFile *f = saved(v);
  const std::vector<uint8_t> good(f->data, f->data + f->size);
  struct Damage {
    size_t at;
    int32_t value;
    const char *what;
  } cases[] = {
      {8 + 68 + 8, 1 << 30, "sound sample count beyond the bytes"},
      {8 + 68 + 4, 1 << 20, "sound length beyond the data"},
      {8 + 68 + 12, 7, "odd sample width"},
      {8 + 68 + 232 + 8 + 16, 99, "node count beyond the record"},
      {8 + 68 + 232 + 8 + 20 + 16, 65, "table beyond 64 bytes"},
      {8 + 68 + 232 + 8 + 20 + 20 + 64, 17, "parameter count beyond the record"},
  };
  for (const Damage &d : cases) {
    KelmFile *m = kelm_create_buffer(static_cast<int>(good.size()));
    kelm_fwrite(good.data(), 1, static_cast<int>(good.size()), m);
    memcpy(m->data + d.at, &d.value, 4);
    m->position = 0;
    EXPECT_EQ(kelm_load_vok_file("mem", m), nullptr) << d.what;
    kelm_fclose(m);
  }
  // Cut short anywhere: refused or read, never past the end.
  for (size_t cut = 8; cut < good.size(); cut += 7) {
    KelmFile *m = kelm_create_buffer(static_cast<int>(cut));
    kelm_fwrite(good.data(), 1, static_cast<int>(cut), m);
    m->position = 0;
    kelm_destroy_vok(kelm_load_vok_file("mem", m));
    kelm_fclose(m);
  }
  kelm_destroy_vok(v);
  kelm_fclose(f);
}

// ---------------------------------------------------------------------------------------------
// Bounds: each kind of node at its buffer's last sample, tables and sample sources read at
// their ends, delay taps at both ends of the buffer, seamless loops of 1, 2 and 8 samples, the
// output's fades at 256 and 257 samples, and the record reader at each count and size it checks.

// Node k: a constant (a mix of one input at gain 1.0).
void constant(kelm_synth *s, int k, int32_t value) {
  kelm_synth_node &n = s->nodes[k];
  n.kind = SYNTH_PROCESSOR;
  n.shape = SYNTH_MIX;
  n.p[0].base = value;
  n.p[4].base = 65536;
}

TEST(SynthBounds, EachNodeAtItsBuffersEndsAndOnePast) {
  // Node 1 is mostly one cycle of a pulse over the whole buffer: +1.0 in its first half, -1.0 in
  // its second. At a quarter and three quarters of the buffer a one-cycle table stands halfway
  // between its points and on its last one.
  auto pulse = [](kelm_synth *s) { generator(s, 1, SYNTH_PULSE, 0); };
  auto table = [](kelm_synth *s, int shape, int size, std::initializer_list<std::pair<int, int>> points) {
    generator(s, 0, shape, 0, 0);
    s->nodes[0].table_size = size;
    for (auto [at, v] : points) s->nodes[0].table[at] = static_cast<int8_t>(v);
  };
  // Each tap half the one before, unless the ratio is given.
  auto delay = [](kelm_synth *s, int32_t gap, int32_t taps, int32_t scale_by, int32_t ratio = 32768) {
    constant(s, 1, 1000);
    kelm_synth_node &d = processor(s, 0, SYNTH_DELAY, 1);
    d.p[1].base = 2 * gap;
    d.p[2].base = ratio;
    d.p[3].base = taps;
    d.p[4].base = scale_by;
  };
  auto seamless = [](kelm_synth *s) {
    constant(s, 0, 1000);
    s->nodes[0].p[6].base = 1;
  };
  auto seamless_full = [](kelm_synth *s) {
    constant(s, 0, 65536);
    s->nodes[0].p[6].base = 1;
  };
  auto two_points = [&](kelm_synth *s) { table(s, SYNTH_WAVETABLE, 2, {{1, 120}}); };
  const int32_t octave_up = (kelm_fdiv(get_delta(61, 0), get_delta(49, 0)) >> 4) * 16;
  auto semitones_up = [](int n) { return (kelm_fdiv(get_delta(49 + n, 0), get_delta(49, 0)) >> 4) * 16; };
  // A table of one step of one semitone, times the multiplier m.
  auto semitones = [&](int32_t m) {
    return [=](kelm_synth *s) {
      table(s, SYNTH_SEMITONES, 1, {{0, 1}});
      s->nodes[0].p[2].base = m;
    };
  };
  // A generator whose phase moves by 1/65536 of a cycle each sample (a is the sample's index),
  // with shape control p2.
  auto slow = [](int shape, int32_t p2) {
    return [=](kelm_synth *s) {
      generator(s, 0, shape, 0);
      s->nodes[0].p[0].base = 2048;
      s->nodes[0].p[2].base = p2;
    };
  };
  // The noise table's first value, as the render's seed of 0 draws it.
  kelm_random_save();
  kelm_srand(0);
  const int32_t first_noise = static_cast<int32_t>(kelm_random(131072)) - 65536;
  kelm_random_restore();
  // One cycle of a pulse over the whole buffer in n voices, each further one at twice or half the
  // pitch of the one two before (1, 2, 0.5, 4, 0.25 ...) and half its gain (1, 0.5, 0.5, 0.25 ...).
  auto voices = [](int32_t n) {
    return [=](kelm_synth *s) {
      generator(s, 0, SYNTH_PULSE, 0);
      s->nodes[0].p[3].base = n;
      s->nodes[0].p[4].base = 2 * 65536;
      s->nodes[0].p[6].base = 32768;
    };
  };
  // Node 0 clips node 1's constant 20000 only to +-1.0, quantising it by p3.
  auto quantise = [](int32_t p3) {
    return [=](kelm_synth *s) {
      constant(s, 1, 20000);
      kelm_synth_node &c = processor(s, 0, SYNTH_CLIP, 1);
      c.p[1].base = 65536;
      c.p[2].base = -65536;
      c.p[3].base = p3;
    };
  };
  // Node 0 plays node 1 (one cycle of a pulse over the whole buffer) once at a step that node 1
  // also multiplies: forwards until the end of its cycle, then backwards, so it stays there.
  auto play_and_stop = [&](kelm_synth *s) {
    pulse(s);
    generator(s, 0, SYNTH_SAMPLE, 0, 0);
    s->nodes[0].p[0] = {1 << 18, 0, 1, SYNTH_MOD_MULTIPLY};
    s->nodes[0].p[2] = {0, 0, 1, 1};
  };
  struct Case {
    const char *what;
    int length;  // internal samples
    std::function<void(kelm_synth *)> build;
    int at;  // the sample of the node's buffer looked at; negative from the end
    int32_t want;
    int node = 0;  // the node looked at
  } cases[] = {
      {"a generator's last sample", 512, [](kelm_synth *s) { generator(s, 0, SYNTH_PULSE, 0); }, -1, -65536},
      {"an input from node 0, the first", 512,
       [](kelm_synth *s) {
         constant(s, 0, 1000);
         processor(s, 1, SYNTH_CLIP, 0).p[1].base = 65536;
       },
       -1, 1000, 1},
      {"an input from node 31, the last", 512,
       [](kelm_synth *s) {
         constant(s, 31, 1000);
         processor(s, 0, SYNTH_CLIP, 31).p[1].base = 65536;
       },
       -1, 1000},
      {"a product with node -1, which is none, keeps the base", 512,
       [](kelm_synth *s) {
         constant(s, 0, 0);
         s->nodes[0].p[0] = {1000, 0, -1, SYNTH_MOD_MULTIPLY};
       },
       -1, 1000},
      {"a skewed triangle's last rising sample", 16, slow(SYNTH_TRIANGLE, 6), 5, 6144 * 16},
      {"its peak, which falls", 16, slow(SYNTH_TRIANGLE, 6), 6, 4095 * 16},
      {"a pulse's last high sample", 16, slow(SYNTH_PULSE, 5), 4, 65536},
      {"its first low one", 16, slow(SYNTH_PULSE, 5), 5, -65536},
      {"noise reads its table from the first value", 16, slow(SYNTH_NOISE, 0), 0, (first_noise >> 4) * 16},
      {"a one-cycle pulse ending at its 256th sample holds its end there", 512,
       [](kelm_synth *s) { generator(s, 0, SYNTH_PULSE, 1.0 / 64, 0); }, 256, -65536},
      {"and to the last", 512, [](kelm_synth *s) { generator(s, 0, SYNTH_PULSE, 1.0 / 64, 0); }, -1, -65536},
      {"a sample played to its end and held there reads where it stopped", 1024, play_and_stop, -1, -65504},
      {"four voices, at 3/8 of the cycle: 1 - 0.5 + 0.5 - 0.25", 512, voices(4), 192, 49152},
      {"at 5/8: -1 - 0.5 + 0.5 - 0.25", 512, voices(4), 320, -81920},
      {"sixteen voices: 1 + (1 - 1/128) - (1 - 1/256)", 512, voices(16), 192, 65536 - 256},
      {"seventeen sound as sixteen", 512, voices(17), 192, 65536 - 256},
      {"a filter passing its input, at its last sample", 512,
       [&](kelm_synth *s) {
         pulse(s);
         processor(s, 0, SYNTH_FILTER, 1).p[1].base = 2 * 65536;
       },
       -1, -65536},
      {"a filter holding its first value, at its last sample", 512,
       [&](kelm_synth *s) {
         pulse(s);
         processor(s, 0, SYNTH_FILTER, 1).p[1].base = 0;
       },
       -1, 65536},
      {"a filter of openness -1 passes its input", 512,
       [&](kelm_synth *s) {
         pulse(s);
         processor(s, 0, SYNTH_FILTER, 1).p[1].base = -1;
       },
       -1, -65536},
      {"a delay of one tap, at its last sample", 512,
       [&](kelm_synth *s) {
         pulse(s);
         processor(s, 0, SYNTH_DELAY, 1).p[3].base = 1;
       },
       -1, -65536},
      {"a clip's last sample", 512,
       [&](kelm_synth *s) {
         pulse(s);
         kelm_synth_node &c = processor(s, 0, SYNTH_CLIP, 1);
         c.p[1].base = 16384;
         c.p[2].base = -16384;
       },
       -1, -16384},
      {"a clip quantising by -4 keeps whole steps of 16384", 16, quantise(-4), -1, 16384},
      {"by -3 it does not quantise", 16, quantise(-3), -1, 20000},
      {"nor by 3", 16, quantise(3), -1, 20000},
      {"by 4 it does", 16, quantise(4), -1, 16384},
      {"a mix's last sample", 512, [](kelm_synth *s) { constant(s, 0, 1000); }, -1, 1000},
      {"a table of two points, halfway between them", 512, two_points, 128, 32768},
      {"on its last point, which one cycle holds", 512, two_points, 384, 65536},
      {"a table of one point holds it", 512,
       [&](kelm_synth *s) {
         table(s, SYNTH_WAVETABLE, 1, {{0, 120}});
       },
       384, 65536},
      {"a table size one past the table reads as the whole table", 512,
       [&](kelm_synth *s) {
         table(s, SYNTH_WAVETABLE, 65, {});
         for (int8_t &v : s->nodes[0].table) v = 120;
       },
       384, 65536},
      {"semitones of no table size read all 64 steps", 512,
       [&](kelm_synth *s) {
         table(s, SYNTH_SEMITONES, 0, {{48, 12}});
       },
       384, octave_up},
      {"semitones of one step read it alone", 512,
       [&](kelm_synth *s) {
         table(s, SYNTH_SEMITONES, 1, {{48, 12}});
       },
       384, 65536},
      {"semitones times 30, the largest multiplier", 512, semitones(30), 0, semitones_up(30)},
      {"times 31 read as once", 512, semitones(31), 0, semitones_up(1)},
      {"a sample read halfway between its last high and first low value", 512,
       [&](kelm_synth *s) {
         pulse(s);
         generator(s, 0, SYNTH_SAMPLE, 1.0 / 128, 0);
         s->nodes[0].p[2] = {0, 0, 1, 1};
       },
       -1, 0},
      {"a sample read past its source's end holds the last value", 512,
       [&](kelm_synth *s) {
         pulse(s);
         generator(s, 0, SYNTH_SAMPLE, 1.0 / 32, 1);
         s->nodes[0].p[2] = {0, 0, 1, 1};
       },
       -1, -65536},
      {"a delay tap on the first sample", 512, [&](kelm_synth *s) { delay(s, 100, 2, 0); }, 100, 1500},
      {"two taps read two samples", 512, [&](kelm_synth *s) { delay(s, 100, 2, 0); }, 200, 1500},
      {"a tap's gain falling to 1/256 ends the taps", 512, [&](kelm_synth *s) { delay(s, 100, 3, 0, 256); },
       200, 1000},
      {"one above it takes the next tap", 512, [&](kelm_synth *s) { delay(s, 100, 3, 0, 257); }, 200, 1003},
      {"a scaled tap one before it reads nothing", 512, [&](kelm_synth *s) { delay(s, 1, 2, 32768); }, 0,
       1000},
      {"forward taps to the last sample", 512, [&](kelm_synth *s) { delay(s, -1, 2, 0); }, -2, 1500},
      {"and one past it, which reads nothing", 512, [&](kelm_synth *s) { delay(s, -1, 2, 0); }, -1, 1000},
      {"a seamless loop of one sample keeps it", 1, seamless, 0, 1000},
      {"of two: both weigh 0", 2, seamless, 1, 0},
      {"of eight: the triangle folded is flat", 8, seamless, -1, 750},
      {"of 8192: its triangle steps at each sample", 8192, seamless_full, 1, 16 + 65504},
      {"of 8194: at every second one", 8194, seamless_full, 1, 0 + 65504},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    kelm_synth *s = kelm_create_synth(0);
    s->length = c.length;
    c.build(s);
    kelm_synth_generate(s, nullptr, KELM_SYNTH_KEEP_BUFFERS);
    ASSERT_NE(s->nodes[c.node].buffer, nullptr);
    EXPECT_EQ(s->nodes[c.node].buffer[c.at < 0 ? c.length + c.at : c.at], c.want);
    kelm_destroy_synth(s);
  }

  // A synthesiser of no samples evaluates nothing: a parameter naming a missing node is left as
  // it is.
  kelm_synth *empty = kelm_create_synth(0);
  constant(empty, 0, 1000);
  empty->nodes[0].p[1] = {0, 0, 40, 1};
  kelm_synth_generate(empty, nullptr, KELM_SYNTH_KEEP_BUFFERS);
  EXPECT_EQ(empty->nodes[0].buffer, nullptr);
  EXPECT_EQ(empty->nodes[0].p[1].mode, 1);
  kelm_destroy_synth(empty);

  // A parameter naming node 31, the last, keeps its mode; one naming node 32 loses it.
  for (auto [node, mode] : {std::pair{31, 1}, std::pair{32, 0}}) {
    kelm_synth *s = kelm_create_synth(10);
    constant(s, 0, 1000);
    s->nodes[0].p[1] = {0, 0, node, 1};
    kelm_synth_generate(s, nullptr, 0);
    EXPECT_EQ(s->nodes[0].p[1].mode, mode) << node;
    kelm_destroy_synth(s);
  }

  // A synthesiser whose nodes are all empty has no output node and makes no sound.
  kelm_synth *silent = kelm_create_synth(100);
  kelm_synth_generate(silent, nullptr, 0);
  EXPECT_EQ(silent->output_node, -1);
  EXPECT_EQ(silent->output, nullptr);
  kelm_destroy_synth(silent);

  // Noise as a random walk: steps of up to 15 (p0 and the slide give 8 x 512) wander for 256
  // samples, then steps of 0 (2 x 512, the least that damps the walk) take it back to 0 by one
  // a sample.
  kelm_synth *walk = kelm_create_synth(0);
  walk->length = 512;
  generator(walk, 0, SYNTH_NOISE, 0);
  walk->nodes[0].p[0].base = 7 << 9;   // doubled: 14 x 512
  walk->nodes[0].p[2].base = 1;        // a walk, not the table
  walk->nodes[0].p[7].base = -3 << 9;  // doubled: -6 x 512 at sample 0, -12 x 512 from 256
  kelm_synth_generate(walk, nullptr, KELM_SYNTH_KEEP_BUFFERS);
  ASSERT_NE(walk->nodes[0].buffer, nullptr);
  const int32_t *w = walk->nodes[0].buffer;
  int32_t widest = 0;
  for (int i = 0; i < 256; i++) widest = std::max(widest, std::abs(w[i]));
  EXPECT_GE(widest, 64);  // four steps' reach at least
  EXPECT_NE(w[256], 0);
  EXPECT_EQ(w[511], 0);
  kelm_destroy_synth(walk);

  // The output fades in and out over 256 samples when it is longer than that.
  struct Fade {
    int samples;
    int16_t first, last;
  } fades[] = {{256, 1000, 1000}, {257, 0, 0}};
  for (const Fade &c : fades) {
    kelm_synth *s = kelm_create_synth(c.samples);
    constant(s, 0, 1000);
    kelm_synth_generate(s, nullptr, 0);
    const auto out = samples(s->output);
    ASSERT_EQ(out.size(), static_cast<size_t>(c.samples));
    EXPECT_EQ(out.front(), c.first) << c.samples;
    EXPECT_EQ(out.back(), c.last) << c.samples;
    kelm_destroy_synth(s);
  }
  // Each output sample is the mean of four of the buffer's, and a fade weighs each by its own
  // place.
  auto four_points = [](kelm_synth *s) {
    generator(s, 0, SYNTH_WAVETABLE, 1);  // a quarter of a cycle each internal sample
    s->nodes[0].table_size = 4;
    const int8_t points[] = {0, 10, 20, 40};  // 0, 5456, 10912 and 21840
    memcpy(s->nodes[0].table, points, sizeof points);
  };
  auto alternating = [](kelm_synth *s) { generator(s, 0, SYNTH_PULSE, 0.5); };  // 1.0, -1.0 ...
  struct Output {
    const char *what;
    int samples;
    std::function<void(kelm_synth *)> build;
    int at;
    int16_t want;
  } outputs[] = {
      {"the mean of four different samples", 64, four_points, 0, (0 + 5456 + 10912 + 21840) / 4},
      {"a sample faded in by 1/256", 300, alternating, 1, -32767 / 256},
      {"by 2/256", 300, alternating, 2, 2 * 32767 / 256},
      {"faded out by 1/256", 300, alternating, 298, 32767 / 256},
  };
  for (const Output &c : outputs) {
    SCOPED_TRACE(c.what);
    kelm_synth *s = kelm_create_synth(c.samples);
    c.build(s);
    kelm_synth_generate(s, nullptr, 0);
    const auto out = samples(s->output);
    ASSERT_EQ(out.size(), static_cast<size_t>(c.samples));
    EXPECT_EQ(out[c.at], c.want);
    kelm_destroy_synth(s);
  }
}

using Bytes = std::vector<uint8_t>;

void put32(Bytes &b, int32_t v) {
  uint8_t c[4];
  memcpy(c, &v, 4);
  b.insert(b.end(), c, c + 4);
}

// A record's payload: its length, and `nodes` wavetables of `table` bytes and `params`
// parameters each.
Bytes record(int32_t length, int32_t nodes, int32_t table, int32_t params) {
  Bytes b;
  for (int32_t v : {length, 7, 1, 0, nodes}) put32(b, v);
  for (int k = 0; k < nodes; k++) {
    for (int32_t v : {int32_t{SYNTH_GENERATOR}, int32_t{SYNTH_WAVETABLE}, 0, 0, table}) put32(b, v);
    b.insert(b.end(), static_cast<size_t>(std::max(table, 0)), 5);
    put32(b, params);
    b.insert(b.end(), static_cast<size_t>(12 * std::max(params, 0)), 0);
  }
  return b;
}

// The record read from a block of exactly its bytes, all of them present; null when refused.
kelm_synth *read(const Bytes &b) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[b.size()]);
  memcpy(exact.get(), b.data(), b.size());
  KelmFile *f = kelm_fopen_memory(exact.get(), static_cast<int>(b.size()));
  kelm_synth *s = kelm_read_synth(f, static_cast<int64_t>(b.size()));
  kelm_fclose(f);
  return s;
}

TEST(SynthBounds, EachCountAndSizeAtAndPastItsBound) {
  const Bytes whole = record(400, 16, 8, 8);
  // A record of no node, then the bytes of one.
  Bytes none_then_one = record(400, 0, 8, 8);
  const Bytes one = record(400, 1, 8, 8);
  none_then_one.insert(none_then_one.end(), one.begin() + 20, one.end());
  struct Case {
    const char *what;
    Bytes bytes;
    bool loads;
    int nodes = -1;  // the nodes it holds when it loads, where that is looked at
  } cases[] = {
      {"length 0", record(0, 1, 8, 8), true},
      {"length -1", record(-1, 1, 8, 8), false},
      {"the longest length", record(KELM_SYNTH_MAX_LENGTH, 1, 8, 8), true},
      {"one more", record(KELM_SYNTH_MAX_LENGTH + 1, 1, 8, 8), false},
      {"no node", record(400, 0, 8, 8), true},
      {"no node, and none read from the bytes after it", none_then_one, true, 0},
      {"one node", one, true, 1},
      {"32 nodes", record(400, 32, 8, 8), true},
      {"33 nodes", record(400, 33, 8, 8), false},
      {"a table of no bytes", record(400, 1, 0, 8), true},
      {"of -1", record(400, 1, -1, 0), false},
      {"a table of 64 bytes", record(400, 1, 64, 8), true},
      {"of 65", record(400, 1, 65, 0), false},
      {"no parameter", record(400, 1, 8, 0), true},
      {"16 parameters", record(400, 1, 8, 16), true},
      {"17", record(400, 1, 8, 17), false},
      {"a record read to its last byte", whole, true},
      {"one a byte short", Bytes(whole.begin(), whole.end() - 1), false},
  };
  for (const Case &c : cases) {
    kelm_synth *s = read(c.bytes);
    EXPECT_EQ(s != nullptr, c.loads) << c.what;
    if (s && c.nodes >= 0) {
      EXPECT_EQ(std::count_if(s->nodes, s->nodes + KELM_SYNTH_NODES,
                              [](const kelm_synth_node &n) { return n.kind != SYNTH_EMPTY; }),
                c.nodes)
          << c.what;
    }
    kelm_destroy_synth(s);
  }

  // A table of one byte is written and read back, and the parameters after it.
  kelm_synth *s = kelm_create_synth(100);
  s->nodes[0].table_size = 1;
  s->nodes[0].table[0] = 9;
  s->nodes[0].p[7].base = 77;
  KelmFile *f = kelm_create_buffer(64);
  EXPECT_EQ(kelm_serialise_synth(s, f), 0);
  kelm_synth *back = read(Bytes(f->data + 8, f->data + f->size));  // past "CSYN" and its length
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->nodes[0].table_size, 1);
  EXPECT_EQ(back->nodes[0].table[0], 9);
  EXPECT_EQ(back->nodes[0].p[7].base, 77);
  kelm_destroy_synth(back);
  kelm_destroy_synth(s);
  kelm_fclose(f);
}

}  // namespace
