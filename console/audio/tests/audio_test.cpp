// The sound engine rendered headless: sfx and songs of an in-memory cart, samples pulled from
// the mixer's render entry, checked for pitch, envelopes, endings and song steps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/audio/audio.h"
#include "console/carts/cart.h"
#include "engine/platform/input.h"
#include "engine/config.h"
#include "engine/disk.h"
#include "engine/kelm.h"
#include "engine/kmath.h"
#include "engine/mem.h"
#include "engine/tests/save_fault.h"
#include "tests/support/read_back.h"

namespace {

int fake_now = 0;
int fake_clock() { return fake_now; }

class Audio : public ::testing::Test {
 protected:
  zandev_cart *cart = nullptr;
  int32_t regs[4] = {};
  int32_t reserve = 0;
  int32_t paused = 0;

  void SetUp() override {
    cconfig.headless = 1;  // no device: renders are direct, at 22,050 Hz mono
    cconfig.sound_volume = cconfig.music_volume = 256;
    kelm_state.sound_rate = kelm_state.sound_channels = 0;
    kelm_state.obtained_rate = kelm_state.obtained_channels = 0;
    kelm_set_sound_clock(fake_clock);
    fake_now = 0;
    kelm_set_sound_inputs({regs, &reserve, &paused});
    kelm_sound_init(22050, 1);
    ksound = KelmSoundState{};
    kelm_srand(1);
    cart = kelm_create_zandev_cart();
    for (auto &m : cart->music)
      for (int &c : m) c = 64;
  }
  void TearDown() override {
    kelm_stop_all_sounds();
    kelm_set_sound_inputs({});
    kelm_set_sound_clock(nullptr);
    kelm_destroy_zandev_cart(cart);
  }

  // sfx n: every note the same.
  sfx_record *make_sfx(int n, int speed, int pitch, int wave, int volume, int effect = 0) {
    sfx_record &s = cart->sfx[n];
    s.speed = speed;
    s.loop_start = s.loop_end = 0;
    s.filters = 0;
    for (auto &note : s.notes) note = {pitch, wave, volume, effect, 0};
    return &s;
  }

  // n samples through the render entry.
  std::vector<int16_t> render(int n) {
    std::vector<int16_t> out(n);
    kelm_mixer_callback_0(nullptr, reinterpret_cast<uint8_t *>(out.data()), n * 2);
    return out;
  }
  void render_ticks(int ticks) { render(ticks * KQ_TICK_SAMPLES); }
};

// Rising zero crossings per second.
double frequency(const std::vector<int16_t> &s) {
  int crossings = 0;
  for (size_t i = 1; i < s.size(); i++)
    if (s[i - 1] < 0 && s[i] >= 0) crossings++;
  return crossings * 22050.0 / static_cast<double>(s.size());
}

int peak(const std::vector<int16_t> &s, size_t from, size_t to) {
  int p = 0;
  for (size_t i = from; i < to && i < s.size(); i++) p = std::max(p, std::abs(static_cast<int>(s[i])));
  return p;
}

TEST(AudioArithmetic, PitchToPhaseIncrement) {
  const struct {
    int pitch, dx;
  } cases[] = {{45, 2615}, {33, 1307},  {47, 2924}, {63, 7392}, {36, 523 * 65536 / 22050},
               {-200, 8},  {200, 32768}};
  for (auto c : cases) EXPECT_EQ(kelm_pitch_to_dx(c.pitch * 65536), c.dx) << "pitch " << c.pitch;
}

TEST(AudioArithmetic, SoftClip) {
  EXPECT_EQ(kelm_soft_clip(32767, 32767), 32767);
  EXPECT_EQ(kelm_soft_clip(-32768, -32768), -32768);
  EXPECT_EQ(kelm_soft_clip(20000, 10000), 25660);
  EXPECT_EQ(kelm_soft_clip(-20000, -10000), -25660);
  EXPECT_EQ(kelm_soft_clip(24575, 0), 24575);
  EXPECT_EQ(kelm_soft_clip(-100, 50), -50);
}

TEST_F(Audio, SquareAtFullVolumeIsPlusMinus8062) {
  osc_state o{};
  o.f[OSC_WAVE] = 3;
  o.f[OSC_VOLUME] = 1792;
  o.f[OSC_DX] = o.f[OSC_DX2] = 1307;
  int16_t buf[KQ_TICK_SAMPLES];
  mix_osc_tick_new(&o, buf, KQ_TICK_SAMPLES, &ms0[8]);
  for (int16_t v : buf) EXPECT_TRUE(v == 8062 || v == -8062) << v;
  EXPECT_EQ(o.f[OSC_PHASE], 1307 * KQ_TICK_SAMPLES % 65536);
}

TEST_F(Audio, SilenceRestartsPhaseAndReverbAddsEcho) {
  osc_state o{};
  o.f[OSC_PHASE] = 1234;
  int16_t buf[KQ_TICK_SAMPLES];
  mix_osc_tick_new(&o, buf, KQ_TICK_SAMPLES, &ms0[8]);
  EXPECT_EQ(o.f[OSC_PHASE], 0);
  for (int16_t v : buf) EXPECT_EQ(v, 0);
  // A silent oscillator with reverb 1 renders the tick two back at half height.
  mix_channel_state &slot = ms0[9];
  slot.reverb = 1;
  slot.ring_write = 3;
  for (int i = 0; i < KQ_TICK_SAMPLES; i++) slot.ring[1][i] = static_cast<int16_t>(i * 10 - 900);
  o.f[OSC_REVERB] = 1;
  mix_osc_tick_new(&o, buf, KQ_TICK_SAMPLES, &slot);
  for (int i = 0; i < KQ_TICK_SAMPLES; i++) EXPECT_EQ(buf[i], (2 * (i * 10 - 900)) / 4);
}

TEST_F(Audio, SampleAndHoldPeriodFollowsPitch) {
  for (auto [pitch, period] : {std::pair{0, 64}, {60, 4}, {-12, 112}}) {
    osc_state o{};
    o.f[OSC_WAVE] = 6;
    o.f[OSC_NOIZ] = 1;
    o.f[OSC_VOLUME] = 1792;
    o.f[OSC_PITCH] = pitch * 65536;
    std::vector<int16_t> buf(period * 6);
    mix_osc_tick_new(&o, buf.data(), static_cast<int>(buf.size()), &ms0[8]);
    for (size_t i = 1; i < buf.size(); i++)
      if (i % period != 0) {
        EXPECT_EQ(buf[i], buf[i - 1]) << "pitch " << pitch << " sample " << i;
      }
  }
}

// Noise stores the detune phase as every waveform does: an undetuned noise tick leaves it at
// the tick's starting main phase, in both noise modes.
TEST_F(Audio, NoiseStoresTheDetunePhase) {
  for (int noiz : {0, 1}) {
    osc_state o{};
    o.f[OSC_WAVE] = 6;
    o.f[OSC_NOIZ] = noiz;
    o.f[OSC_VOLUME] = 1792;
    o.f[OSC_DX] = o.f[OSC_DX2] = 1307;
    o.f[OSC_PHASE] = 4000;
    o.f[OSC_PHASE2] = 99;
    int16_t buf[KQ_TICK_SAMPLES];
    mix_osc_tick_new(&o, buf, KQ_TICK_SAMPLES, &ms0[8]);
    EXPECT_EQ(o.f[OSC_PHASE2], 4000) << noiz;
    EXPECT_EQ(o.f[OSC_PHASE], noiz ? 4000 : (4000 + 1307 * KQ_TICK_SAMPLES) % 65536) << noiz;
  }
}

TEST_F(Audio, SfxPlaysAtItsPitch) {
  sfx_record *s = make_sfx(3, 16, 33, 0, 7);  // triangle, about 440 Hz
  EXPECT_EQ(kelm_play_sfx(s, cart), 0);
  auto samples = render(22050 / 4);
  EXPECT_GT(peak(samples, 0, samples.size()), 4000);
  EXPECT_NEAR(frequency(samples), 1307 * 22050.0 / 65536, 6);
  // An octave up from the weak bit of 0x5F40 on voice 0 is an octave down.
  regs[0] = 0x10;
  render_ticks(1);
  samples = render(22050 / 4);
  EXPECT_NEAR(frequency(samples), 1307 * 22050.0 / 65536 / 2, 6);
}

TEST_F(Audio, RendersAreDeterministic) {
  auto checksum = [&] {
    kelm_sound_init(22050, 1);
    kelm_srand(7);
    make_sfx(1, 4, 24, 6, 5);  // brown noise
    cart->sfx[1].notes[3] = {40, 2, 7, 2, 0};
    cart->sfx[1].filters = 4 | (1 << 3);
    kelm_play_sfx(&cart->sfx[1], cart);
    auto s = render(183 * 40);
    uint32_t h = 2166136261u;
    for (int16_t v : s) h = (h ^ static_cast<uint16_t>(v)) * 16777619u;
    return h;
  };
  EXPECT_EQ(checksum(), checksum());
}

TEST_F(Audio, NoteCountOffsetAndEnd) {
  sfx_record *s = make_sfx(2, 10, 30, 1, 5);
  EXPECT_EQ(kelm_play_sfx_ex(s, 0, 4, cart, -1), 0);
  render_ticks(39);
  EXPECT_EQ(kelm_get_zandev_channel_sfx(0), s);
  render_ticks(1);
  EXPECT_EQ(kelm_get_zandev_channel_sfx(0), nullptr);

  EXPECT_EQ(kelm_play_sfx_ex(s, 8, 0, cart, 2), 2);
  EXPECT_EQ(kelm_get_sfx_playing_note(s), 8);
  EXPECT_EQ(kelm_get_zandev_channel_sfx(16), nullptr);
  EXPECT_EQ(kelm_get_zandev_channel_sfx(-1), nullptr);
  EXPECT_EQ(kelm_play_sfx_ex(s, 0, 0, cart, 16), -1);
}

TEST_F(Audio, LoopsAndEarlyEnds) {
  // Loop start 8, loop end 0: eight notes.
  sfx_record *s = make_sfx(4, 1, 30, 1, 5);
  s->loop_start = 8;
  kelm_play_sfx(s, cart);
  render_ticks(7);
  EXPECT_EQ(kelm_get_zandev_channel_sfx(0), s);
  render_ticks(1);
  EXPECT_EQ(kelm_get_zandev_channel_sfx(0), nullptr);
  // Loop 4-8 keeps playing notes 4-7 until looping is released.
  s->loop_start = 4;
  s->loop_end = 8;
  kelm_play_sfx(s, cart);
  render_ticks(100);
  EXPECT_EQ(kelm_get_zandev_channel_sfx(0), s);
  EXPECT_GE(kelm_get_sfx_playing_note(s), 4);
  EXPECT_LT(kelm_get_sfx_playing_note(s), 8);
  kelm_release_looping_zandev_channel(0);
  render_ticks(10);
  EXPECT_GE(kelm_get_sfx_playing_note(s), 8);
  // Trailing silence ends early, unless the next note slides.
  s->loop_start = s->loop_end = 0;
  for (int i = 3; i < 32; i++) s->notes[i].volume = 0;
  kelm_play_sfx(s, cart);
  render_ticks(3);
  EXPECT_EQ(kelm_get_zandev_channel_sfx(0), nullptr);
  s->notes[3].effect = 1;
  kelm_play_sfx(s, cart);
  render_ticks(3);
  EXPECT_EQ(kelm_get_zandev_channel_sfx(0), s);
  // A wavetable sfx sounds one tick, also when its loop end lies above its loop start.
  for (int loop_end : {0, 0xC0}) {
    s->loop_start = 0x80;
    s->loop_end = loop_end;
    kelm_play_sfx(s, cart);
    render_ticks(1);
    EXPECT_EQ(kelm_get_zandev_channel_sfx(0), nullptr) << loop_end;
  }
}

TEST_F(Audio, EffectShapes) {
  // Fade out: per-note peaks fall; fade in: they rise.
  for (int effect : {4, 5}) {
    sfx_record *s = make_sfx(5, 32, 33, 3, 7, effect);
    kelm_play_sfx(s, cart);
    auto out = render(32 * KQ_TICK_SAMPLES);
    const int early = peak(out, 4 * 183, 6 * 183), late = peak(out, 26 * 183, 28 * 183);
    EXPECT_EQ(early < late, effect == 4) << early << " " << late;
    kelm_stop_all_sounds();
  }
  // Drop: the pitch falls through the note.
  sfx_record *s = make_sfx(6, 32, 45, 0, 7, 3);
  kelm_play_sfx(s, cart);
  auto out = render(32 * KQ_TICK_SAMPLES);
  const std::vector<int16_t> first(out.begin(), out.begin() + 8 * 183),
      last(out.begin() + 20 * 183, out.begin() + 28 * 183);
  EXPECT_GT(frequency(first), 2 * frequency(last));
  // Slide from note 0 starts at pitch 24.
  s = make_sfx(7, 8, 48, 0, 7, 1);
  ms0[0].sfx = nullptr;
  kelm_play_sfx_ex(s, 0, 0, cart, 0);
  render_ticks(1);
  EXPECT_EQ(ms0[0].osc.f[OSC_PITCH], 24 * 65536);
  render_ticks(4);
  EXPECT_EQ(ms0[0].osc.f[OSC_PITCH], (4 * 24 + 4 * 48) * 65536 / 8);
}

// Every note effect, tick by tick, against its formula: position pos of an sfx of speed sp is
// tick t = pos % sp of note n = pos / sp, d = sp - t ticks before its end.
struct EffectTick {
  int32_t pitch, volume, dx;  // the oscillator's pitch (16.16), volume x 256, phase increment
};
struct EffectCase {
  const char *name;
  int effect;
  EffectTick (*expected)(const int *pitch, const int *volume, int pos, int sp);
};
int32_t at(int pitch) { return pitch * 65536; }
EffectTick plain(const int *p, const int *v, int pos, int sp) {
  return {at(p[pos / sp]), v[pos / sp] * 256, kelm_pitch_to_dx(at(p[pos / sp]))};
}
// The arpeggio's step: the group of four notes holding n, a step every k ticks (twice as many
// when slow, and twice as many again from speed 9).
EffectTick arpeggio(const int *p, const int *v, int pos, int sp, int k) {
  const int n = pos / sp, pitch = at(p[(n & 28) + (pos / k) % 4]);
  return {pitch, v[n] * 256, kelm_pitch_to_dx(pitch)};
}
const EffectCase effect_cases[] = {
    {"none", 0, plain},
    {"slide", 1,
     [](const int *p, const int *v, int pos, int sp) {
       // from the previous note's pitch and volume; the first note slides from pitch 24 at its own volume
       const int n = pos / sp, t = pos % sp, d = sp - t;
       const int from_pitch = n == 0 ? 24 : p[n - 1], from_volume = n == 0 ? v[n] : v[n - 1];
       const int32_t pitch = (d * from_pitch + t * p[n]) * 65536 / sp;
       return EffectTick{pitch, (t * v[n] + d * from_volume) * 256 / sp, kelm_pitch_to_dx(pitch)};
     }},
    {"vibrato", 2,
     [](const int *p, const int *v, int pos, int sp) {
       // the increment times 126..130 / 128, a step every two ticks
       constexpr int32_t wobble[8] = {128, 129, 130, 129, 128, 127, 126, 127};
       EffectTick e = plain(p, v, pos, sp);
       e.dx = e.dx * wobble[(pos / 2) % 8] / 128;
       return e;
     }},
    {"drop", 3,
     [](const int *p, const int *v, int pos, int sp) {
       EffectTick e = plain(p, v, pos, sp);
       e.dx = (sp - pos % sp) * e.dx / sp;
       return e;
     }},
    {"fade in", 4,
     [](const int *p, const int *v, int pos, int sp) {
       EffectTick e = plain(p, v, pos, sp);
       e.volume = v[pos / sp] * 256 * (pos % sp) / sp;
       return e;
     }},
    {"fade out", 5,
     [](const int *p, const int *v, int pos, int sp) {
       EffectTick e = plain(p, v, pos, sp);
       e.volume = (sp - pos % sp) * v[pos / sp] * 256 / sp;
       return e;
     }},
    {"fast arpeggio", 6,
     [](const int *p, const int *v, int pos, int sp) { return arpeggio(p, v, pos, sp, sp >= 9 ? 4 : 2); }},
    {"slow arpeggio", 7,
     [](const int *p, const int *v, int pos, int sp) { return arpeggio(p, v, pos, sp, sp >= 9 ? 8 : 4); }},
};

TEST_F(Audio, EffectsFollowTheirFormulaTickByTick) {
  int pitch[32], volume[32];
  for (int i = 0; i < 32; i++) pitch[i] = 30 + (i * 7) % 20, volume[i] = 1 + i % 7;
  for (const EffectCase &c : effect_cases)
    for (int sp : {5, 9}) {
      sfx_record *s = make_sfx(9, sp, 0, WAVE_TRIANGLE, 0, c.effect);
      for (int i = 0; i < 32; i++) s->notes[i].pitch = pitch[i], s->notes[i].volume = volume[i];
      kelm_stop_all_sounds();
      kelm_play_sfx_ex(s, 0, 0, cart, 0);
      for (int pos = 0; pos < 5 * sp; pos++) {
        render_ticks(1);
        const EffectTick want = c.expected(pitch, volume, pos, sp);
        const int32_t *f = ms0[0].osc.f;
        ASSERT_EQ((std::vector<int32_t>{f[OSC_PITCH], f[OSC_VOLUME], f[OSC_DX]}),
                  (std::vector<int32_t>{want.pitch, want.volume, want.dx}))
            << c.name << ", speed " << sp << ", tick " << pos;
      }
    }
}

// The same effects on the notes of a custom instrument (sfx 0 played by each note of sfx 9 at
// pitch 24 and volume 7, which leave the instrument's pitch and volume as they are): the
// instrument's own ticks count from the note's start. At an instrument note's last tick the
// slide's "previous note" is already the note itself.
TEST_F(Audio, InstrumentEffectsFollowTheirFormulaTickByTick) {
  int pitch[32], volume[32];
  for (int i = 0; i < 32; i++) pitch[i] = 30 + (i * 7) % 20, volume[i] = 1 + i % 7;
  for (const EffectCase &c : effect_cases)
    for (int sp : {3, 9}) {
      sfx_record *inst = make_sfx(0, sp, 0, WAVE_TRIANGLE, 0, c.effect);
      for (int i = 0; i < 32; i++) inst->notes[i].pitch = pitch[i], inst->notes[i].volume = volume[i];
      sfx_record *s = make_sfx(9, 32, 24, 0, 7);
      for (auto &note : s->notes) note.custom = 1;
      kelm_stop_all_sounds();
      kelm_play_sfx_ex(s, 0, 0, cart, 0);
      for (int g = 0; g < 4 * sp; g++) {
        render_ticks(1);
        EffectTick want{};
        if (c.effect == 1 && g % sp == sp - 1 && g >= sp) {
          int p[32], v[32];  // the note's own pitch and volume stand as the previous one's
          std::copy(pitch, pitch + 32, p);
          std::copy(volume, volume + 32, v);
          p[g / sp - 1] = p[g / sp], v[g / sp - 1] = v[g / sp];
          want = c.expected(p, v, g, sp);
        } else {
          want = c.expected(pitch, volume, g, sp);
        }
        // the instrument's drop is a factor in 256ths; vibrato wobbles with the playing note's
        // position, here the instrument's tick
        if (c.effect == 3) want.dx = plain(pitch, volume, g, sp).dx * ((sp - g % sp) * 256 / sp) / 256;
        const int32_t *f = ms0[0].osc.f;
        ASSERT_EQ((std::vector<int32_t>{f[OSC_PITCH], f[OSC_VOLUME], f[OSC_DX]}),
                  (std::vector<int32_t>{want.pitch, want.volume, want.dx}))
            << c.name << ", instrument speed " << sp << ", tick " << g;
      }
    }
}

TEST_F(Audio, ArpeggioCyclesItsGroup) {
  sfx_record *s = make_sfx(8, 4, 0, 0, 7, 6);
  for (int i = 0; i < 32; i++) s->notes[i].pitch = i;
  kelm_play_sfx_ex(s, 5, 0, cart, 0);  // note 5: group 4-7
  std::vector<int> seen;
  for (int t = 0; t < 4; t++) {
    render_ticks(1);
    seen.push_back(ms0[0].osc.f[OSC_PITCH] >> 16);
  }
  EXPECT_EQ(seen, (std::vector<int>{6, 6, 7, 7}));  // positions 20-23, step every 2 ticks
}

TEST_F(Audio, AutomaticPlacement) {
  for (int i = 0; i < 4; i++) cart->music[0][i] = 10 + i;
  // Channel 0 sounds, 1-3 are silent: slot 4 then holds the whole song mix.
  for (int i = 0; i < 4; i++) make_sfx(10 + i, 10, 30, 0, i == 0 ? 5 : 0);
  kelm_play_zandev_song(cart, 0, 0);
  sfx_record *fx = make_sfx(20, 5, 40, 3, 5);
  EXPECT_EQ(kelm_play_sfx_ex(fx, 0, 0, cart, -1), 0);
  render(183);
  for (int i = 0; i < 183; i++) EXPECT_EQ(ms0[4].output[i], 0);
  kelm_stop_sfx(fx);
  reserve = 3;
  EXPECT_EQ(kelm_play_sfx_ex(fx, 0, 0, cart, -1), 2);
  kelm_stop_sfx(fx);
  reserve = 15;
  EXPECT_EQ(kelm_play_sfx_ex(fx, 0, 0, cart, -1), -1);
  kelm_stop_all_sounds();
  reserve = 0;
  const int speeds[4] = {5, 3, 3, 7};
  for (int i = 0; i < 4; i++) kelm_play_sfx_ex(make_sfx(30 + i, speeds[i], 30, 0, 5), 0, 0, cart, i);
  EXPECT_EQ(kelm_play_sfx_ex(fx, 0, 0, cart, -1), 2);
  for (int i = 0; i < 4; i++) kelm_play_sfx_ex(&cart->sfx[30], 0, 0, cart, i);
  EXPECT_EQ(kelm_play_sfx_ex(fx, 0, 0, cart, -1), 3);
}

TEST_F(Audio, PatternLengths) {
  sfx_record *a = make_sfx(1, 10, 30, 0, 5);
  a->loop_start = 0;
  a->loop_end = 8;
  make_sfx(2, 10, 30, 0, 5);
  sfx_record *c = make_sfx(3, 16, 30, 0, 5);
  c->loop_end = 4;
  int loop_then_plain[4] = {1, 2, 64, 64}, only_loops[4] = {1, 3, 64, 64}, none[4] = {64, 64, 64, 64};
  EXPECT_EQ(get_pattern_ticks_length(cart, loop_then_plain), 320);
  EXPECT_EQ(get_pattern_ticks_length(cart, only_loops), 512);
  EXPECT_EQ(get_pattern_ticks_length(cart, none), 0);
}

TEST_F(Audio, SongStepsLoopsAndEnds) {
  make_sfx(1, 1, 30, 0, 5);  // 32 ticks a pattern
  for (int p = 0; p < 8; p++) cart->music[p][0] = 1;
  cart->music_flags[2] = 1;
  cart->music_flags[5] = 2;
  EXPECT_EQ(kelm_zandev_song_is_playing(nullptr), -1);
  kelm_play_zandev_song(cart, 4, 0);
  EXPECT_EQ(kelm_music_is_playing(), 1);
  // The pattern playing, for any cart or for this one; none for another cart.
  zandev_cart *other = kelm_create_zandev_cart();
  EXPECT_EQ(kelm_zandev_song_is_playing(nullptr), 4);
  EXPECT_EQ(kelm_zandev_song_is_playing(cart), 4);
  EXPECT_EQ(kelm_zandev_song_is_playing(other), -1);
  kelm_destroy_zandev_cart(other);
  render_ticks(32);
  EXPECT_EQ(kelm_get_zandev_song_pattern(), 5);
  EXPECT_EQ(kelm_zandev_song_is_playing(cart), 5);
  render_ticks(32);
  EXPECT_EQ(kelm_get_zandev_song_pattern(), 2);  // loop back to the loop start below
  EXPECT_EQ(kelm_get_zandev_patterns_played(), 2);
  cart->music_flags[2] = 0;
  cart->music_flags[3] = 4;  // stop
  render_ticks(64);
  EXPECT_EQ(kelm_music_is_playing(), 0);
  EXPECT_EQ(kelm_zandev_song_is_playing(nullptr), -1);
  // Loop back with no loop start below goes to 0; past 63 the song ends.
  cart->music_flags[3] = 0;
  cart->music_flags[7] = 2;
  kelm_play_zandev_song(cart, 7, 0);
  render_ticks(32);
  EXPECT_EQ(kelm_get_zandev_song_pattern(), 0);
  cart->music[63][0] = 1;
  kelm_play_zandev_song(cart, 63, 0);
  render_ticks(32);
  EXPECT_EQ(kelm_music_is_playing(), 0);
}

TEST_F(Audio, FadeInAndStop) {
  make_sfx(1, 1, 30, 0, 5);
  cart->music[0][0] = 1;
  kelm_play_zandev_song(cart, 0, 1000);
  EXPECT_EQ(ksound.fade_vol, 0);
  fake_now = 500;
  kelm_update_music_fading();
  EXPECT_NEAR(ksound.fade_vol, 32768, 1);
  fake_now = 1000;
  kelm_update_music_fading();
  EXPECT_EQ(ksound.fade_vol, 65536);
  cmusic_stop(nullptr, 1000);
  EXPECT_EQ(kelm_music_is_playing(), 1);
  fake_now = 2000;
  kelm_update_music_fading();
  EXPECT_EQ(kelm_music_is_playing(), 0);
  kelm_play_zandev_song(cart, 0, 0);
  EXPECT_EQ(ksound.fade_vol, 65536);
  cmusic_stop(nullptr, 0);
  EXPECT_EQ(kelm_music_is_playing(), 0);
}

TEST_F(Audio, SfxMutesSongVoiceWhileSongAdvances) {
  make_sfx(1, 1, 30, 0, 5);
  for (int p = 0; p < 4; p++) cart->music[p][1] = 1;
  kelm_play_zandev_song(cart, 0, 0);
  kelm_play_sfx_ex(make_sfx(9, 2, 40, 3, 5), 0, 0, cart, 1);
  render_ticks(40);
  for (int i = 0; i < 183; i++) ASSERT_EQ(ms0[5].output[i], 0);
  EXPECT_EQ(kelm_get_zandev_song_pattern(), 1);
}

TEST_F(Audio, HalfRateVoiceTakesTwiceAsLong) {
  make_sfx(1, 1, 30, 0, 5);
  for (int p = 0; p < 4; p++) cart->music[p][0] = cart->music[p][1] = 1;
  kelm_play_zandev_song(cart, 0, 0);
  regs[0] = 1;
  render_ticks(32);
  EXPECT_EQ(ms0[5].pattern, 1);
  EXPECT_EQ(ms0[4].pattern, 0);
  render_ticks(32);
  EXPECT_EQ(ms0[4].pattern, 1);
}

TEST_F(Audio, VolumeAndFormats) {
  sfx_record *s = make_sfx(1, 8, 30, 3, 7);
  kelm_play_sfx(s, cart);
  kelm_set_music_volume(512);  // clamped on use
  // The shell mutes by writing the configuration; the mixer hears it at the next buffer.
  cconfig.sound_volume = 0;
  auto out = render(183 * 4);
  EXPECT_EQ(peak(out, 0, out.size()), 0);
  cconfig.sound_volume = 256;
  // 44,100 Hz stereo: every sample fills four values.
  kelm_state.sound_rate = 44100;
  kelm_state.sound_channels = 2;
  std::vector<int16_t> wide(4 * 183);
  kelm_mixer_callback_0(nullptr, reinterpret_cast<uint8_t *>(wide.data()), static_cast<int>(wide.size() * 2));
  for (size_t i = 0; i < wide.size(); i += 4)
    for (int c = 1; c < 4; c++) EXPECT_EQ(wide[i + c], wide[i]);
  EXPECT_GT(peak(wide, 0, wide.size()), 0);
  // A device that opened in another format plays silence.
  kelm_state.obtained_rate = 22050;
  kelm_state.obtained_channels = 1;
  std::vector<uint8_t> bytes(4 * 183, 0x55);
  kelm_mixer_callback(nullptr, bytes.data(), static_cast<int>(bytes.size()));
  for (uint8_t b : bytes) ASSERT_EQ(b, 0);
}

TEST_F(Audio, LargeRendersAndRecording) {
  kelm_play_sfx(make_sfx(1, 8, 30, 3, 7), cart);
  auto big = render(3 * KQ_SLOT_SAMPLES + 17);  // more than a slot holds
  EXPECT_GT(peak(big, 2 * KQ_SLOT_SAMPLES, big.size()), 0);
  KelmFile *rec = kelm_audio_rec();
  ASSERT_NE(rec, nullptr);
  render_ticks(10);
  EXPECT_EQ(kelm_audio_end(), rec);
  EXPECT_EQ(kelm_audio_end(), nullptr);
  // The recording holds what the post-mix hook made of the buffer, as the device plays it.
  kelm_set_post_mix_func([](int16_t *samples, int count) {
    for (int i = 0; i < count; i++) samples[i] = 1234;
  });
  rec = kelm_audio_rec();
  ASSERT_NE(rec, nullptr);
  const int before = rec->size;  // a new recording starts empty
  ASSERT_EQ(before, 0);
  const auto played = render(300);
  kelm_set_post_mix_func(nullptr);
  ASSERT_EQ(rec->size - before, 600);
  for (int i = 0; i < 300; i++) {
    int16_t v;
    memcpy(&v, rec->data + before + 2 * i, 2);
    ASSERT_EQ(v, 1234) << i;
    ASSERT_EQ(played[i], 1234) << i;
  }
  kelm_audio_end();
}

// A render of one short of a slot's buffer, the whole buffer and one past (which takes a
// second chunk) gives the same samples as the same length rendered in small pieces, and
// leaves the slot's record after its buffer as it was.
TEST_F(Audio, ARenderFillsTheSlotBufferAtItsEndsAndOnePast) {
  for (const int n : {KQ_SLOT_SAMPLES - 1, KQ_SLOT_SAMPLES, KQ_SLOT_SAMPLES + 1}) {
    SCOPED_TRACE(n);
    const auto rendered = [&](int piece) {
      kelm_sound_init(22050, 1);
      kelm_play_sfx(make_sfx(1, 8, 30, 3, 7), cart);
      std::vector<int16_t> all;
      for (int done = 0; done < n; done += piece) {
        const auto part = render(std::min(piece, n - done));
        all.insert(all.end(), part.begin(), part.end());
      }
      return all;
    };
    const auto whole = rendered(n);
    // Pieces that end inside a tick, one short of its end and one past it.
    for (const int piece : {100, KQ_TICK_SAMPLES - 1, KQ_TICK_SAMPLES + 1})
      EXPECT_EQ(rendered(piece), whole) << piece;
    EXPECT_GT(peak(whole, n - 100, n), 0);
    for (const mix_channel_state &slot : ms0) EXPECT_EQ(slot.sound, nullptr);
  }
}

// Each render moves a slot's history stamp a quarter of the way to the clock, but never lets
// it lag more than 200 ms behind: one ms inside that it is kept, past it it is brought up.
TEST_F(Audio, TheHistoryStampLagsTheClockBy200MsAtMost) {
  struct Case {
    int before, after;
  } cases[] = {{735, 801}, {734, 800}, {0, 800}};
  for (const Case &c : cases) {
    for (mix_channel_state &slot : ms0) slot.hist_stamp = c.before;
    kelm_seam_set_time(1000);
    render(10);  // too short to count a millisecond of its own
    for (const mix_channel_state &slot : ms0) EXPECT_EQ(slot.hist_stamp, c.after) << c.before;
  }
  kelm_seam_clear_time();
}

TEST_F(Audio, HistoryQuery) {
  sfx_record *s = make_sfx(1, 4, 30, 3, 7);
  kelm_play_sfx(s, cart);
  render_ticks(8);
  mixer_state_history_record *r = kelm_get_zandev_mixer_state(0, -100000);
  EXPECT_EQ(r->sfx, s);
  const int first = r->position;
  r = kelm_get_zandev_mixer_state(0, 100000);
  EXPECT_GT(r->position, first);
  EXPECT_EQ(kelm_get_zandev_mixer_state(-1, 0)->sfx, nullptr);
}

TEST_F(Audio, WavetableInstrument) {
  sfx_record *table = make_sfx(2, 1, 0, 0, 0);
  table->loop_start = 0x80;
  for (int k = 0; k < 32; k++) table->notes[k] = {k < 16 ? 63 : 0, k < 16 ? 1 : 6, 7, 0, k < 16 ? 0 : 0x80};
  sfx_record *s = make_sfx(10, 16, 33, 2, 7);
  for (auto &n : s->notes) n.custom = 0x80;
  kelm_play_sfx(s, cart);
  auto out = render(22050 / 4);
  EXPECT_EQ(ms0[0].osc.f[OSC_WAVE], 8);
  EXPECT_EQ(ms0[0].osc.f[OSC_WAVETABLE], static_cast<int8_t>((1 * 64 + 63) & 255) * 128);
  EXPECT_GT(peak(out, 0, out.size()), 1000);
  // An odd speed plays the table an octave lower.
  table->speed = 1;
  render_ticks(1);
  const double odd = frequency(render(22050 / 4));
  table->speed = 2;
  render_ticks(1);
  const double even = frequency(render(22050 / 4));
  EXPECT_NEAR(even, 1307 * 22050.0 / 65536, 10);
  EXPECT_NEAR(even / odd, 2.0, 0.1);
}

}  // namespace

namespace {

TEST_F(Audio, RendersToWav) {
  make_sfx(3, 2, 33, 0, 7);
  const std::string path = ::testing::TempDir() + "kq_audio_sfx.wav";
  ASSERT_EQ(kelm_render_wav(cart, 3, -1, 1000, path.c_str()), 0);
  FILE *f = fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> bytes(200000);
  bytes.resize(fread(bytes.data(), 1, bytes.size(), f));
  fclose(f);
  ASSERT_GT(bytes.size(), 44u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
  // 32 notes of 2 ticks, then the sfx ends.
  EXPECT_EQ(bytes.size() - 44, 64u * KQ_TICK_SAMPLES * 2);
  // As another program reads it: every size field the file's own, 22,050 Hz mono 16-bit PCM.
  const vt_test::ReadBack wav = vt_test::read_back("wav", path);
  ASSERT_EQ(wav.refused, "");
  EXPECT_EQ(wav.fields, vt_test::pcm_wav_fields(22050, 1, 16, 64 * KQ_TICK_SAMPLES));
  EXPECT_NE(kelm_render_wav(cart, 3, 0, 10, path.c_str()), 0);  // one of the two only
}

TEST_F(Audio, AWavThatCannotBeWrittenKeepsTheOldFile) {
  make_sfx(3, 2, 33, 0, 7);
  const std::string path = ::testing::TempDir() + "kq_audio_kept.wav";
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("the old render", f);
  fclose(f);
  {
    SaveFault fault;
    EXPECT_EQ(kelm_render_wav(cart, 3, -1, 1000, path.c_str()), 1);
    EXPECT_EQ(SaveFault::failed, 1);
  }
  KelmFile *kept = kelm_load_file(path.c_str());
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(kept->data), kept->size), "the old render");
  kelm_fclose(kept);
  remove(path.c_str());
}

}  // namespace
