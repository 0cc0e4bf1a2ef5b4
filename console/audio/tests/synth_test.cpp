// The node synthesiser rendered offline, and sample sounds and synthesisers carried in the
// engine's containers.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "console/audio/audio.h"
#include "console/audio/synth.h"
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

}  // namespace
