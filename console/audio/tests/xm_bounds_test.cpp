// The module reader at each of its bounds: every count and size it checks (channels, song
// length, tempo and speed, patterns, orders, rows, packed pattern bytes, instruments, samples
// per instrument, the header's own bytes, envelope points, sample lengths and loops) tried
// exactly at the bound and one past it. Modules are made by the writer and then changed; each
// is read from a memory block of exactly its size, so a read past the end shows under the
// address sanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "console/audio/xm.h"
#include "engine/disk.h"
#include "engine/mem.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A module of `patterns` patterns of `rows` rows on `channels` channels (a note in the first
// cell), and `instruments` instruments, the first with a sample of 8 values and a loop.
xm_module *module(int patterns, int rows, int channels, int instruments) {
  xm_module *m = kelm_create_xm();
  m->channels = channels;
  m->tempo = 6;
  m->bpm = 125;
  m->song_length = patterns > 0 ? 1 : 0;
  m->pattern_count = patterns;
  if (patterns > 0) {
    m->patterns = static_cast<xm_pattern *>(kelm_calloc(static_cast<int>(sizeof(xm_pattern)) * patterns));
    for (int p = 0; p < patterns; p++) m->patterns[p].rows = rows;
    m->patterns[0].cells[0][0][0] = 49;
  }
  m->instrument_count = instruments;
  m->instruments =
      static_cast<xm_instrument *>(kelm_calloc(static_cast<int>(sizeof(xm_instrument)) * (instruments + 1)));
  if (instruments > 0) {
    xm_instrument &in = m->instruments[1];
    in.samples = 1;
    in.length = 8;
    in.loop_start = 2;
    in.loop_length = 4;
    in.type = 1;
    in.volume = 64;
    in.data = static_cast<int16_t *>(kelm_calloc(2 * 9));
    for (int s = 0; s < 8; s++) in.data[s] = static_cast<int16_t>(1000 * s);
  }
  return m;
}

Bytes save(xm_module *m) {
  KelmFile *f = kelm_create_buffer(4096);
  EXPECT_EQ(kelm_save_xm_to_file(m, f), 0);
  Bytes bytes(f->data, f->data + f->size);
  kelm_fclose(f);
  kelm_destroy_xm(m);
  return bytes;
}

// The module read from a block of exactly the bytes' size; null when refused.
xm_module *load(const Bytes &bytes) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)]);
  std::memcpy(exact.get(), bytes.data(), bytes.size());
  KelmFile *f = kelm_fopen_memory(exact.get(), static_cast<int>(bytes.size()));
  xm_module *m = kelm_load_xm_from_file(f);
  kelm_fclose(f);
  return m;
}

void put16(Bytes &b, size_t at, int v) {
  b[at] = static_cast<uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(Bytes &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
int get16(const Bytes &b, size_t at) { return b[at] | b[at + 1] << 8; }

// Places in the file: the header's fields, the first pattern's rows and packed size.
constexpr size_t kSongLength = 64, kChannels = 68, kPatterns = 70, kTempo = 76, kBpm = 78, kOrder = 80,
                 kHeaderEnd = 336, kRows = kHeaderEnd + 5, kPacked = kHeaderEnd + 7;

// Where the first instrument starts in a module whose patterns end at `at`.
size_t instrument_at(const Bytes &b) {
  size_t at = kHeaderEnd;
  for (int p = 0; p < get16(b, kPatterns); p++) at += 9 + static_cast<size_t>(get16(b, at + 7));
  return at;
}

TEST(XmBounds, EachCountAndSizeAtAndPastItsBound) {
  const Bytes base = save(module(1, 64, 2, 1));
  const size_t inst = instrument_at(base);
  const size_t sample_head = inst + 263;  // after the instrument's 263-byte header

  auto with16 = [](Bytes b, size_t at, int v) {
    put16(b, at, v);
    return b;
  };
  // A module of 256 empty patterns, one of 128 instruments without samples, and the header
  // alone.
  const Bytes many_patterns = save(module(256, 1, 1, 0));
  const Bytes many_instruments = save(module(1, 1, 1, 128));
  const Bytes header_only = save(module(0, 0, 1, 0));
  // More patterns or instruments than there are: the count itself is refused before any
  // pattern or instrument is looked for.
  Bytes two_patterns = save(module(2, 4, 1, 0));
  two_patterns[kOrder] = 1;
  // An instrument declaring 16 (17) samples, and an instrument after it: its other headers
  // before the first one's data, all empty but the last, whose 40 bytes of 0xFF follow the first
  // one's data and are skipped (read as the next instrument, they would declare 65535 samples).
  const Bytes two_instruments = save(module(1, 64, 2, 2));
  auto samples = [&](int n) {
    Bytes b = two_instruments;
    put16(b, inst + 27, n);
    b.insert(b.begin() + static_cast<long>(sample_head + 40), static_cast<size_t>(40 * (n - 1)), 0);
    put32(b, sample_head + 40 * static_cast<size_t>(n - 1), 40);
    b.insert(b.begin() + static_cast<long>(sample_head + 40 * static_cast<size_t>(n) + 16), 40, 0xFF);
    return b;
  };
  Bytes packed_past = save(module(1, 64, 2, 0));
  put16(packed_past, kPacked, get16(packed_past, kPacked) + 1);

  struct Case {
    const char *what;
    Bytes bytes;
    bool loads;
  } cases[] = {
      {"8 channels", with16(base, kChannels, 8), true},
      {"9 channels", with16(base, kChannels, 9), false},
      {"song length 256", with16(base, kSongLength, 256), true},
      {"song length 257", with16(base, kSongLength, 257), false},
      {"bpm 4", with16(base, kBpm, 4), true},
      {"bpm 3", with16(base, kBpm, 3), false},
      {"speed 1", with16(base, kTempo, 1), true},
      {"speed 0", with16(base, kTempo, 0), false},
      {"256 patterns", many_patterns, true},
      {"257 patterns", save(module(257, 1, 1, 0)), false},
      {"128 instruments", many_instruments, true},
      {"129 instruments", save(module(1, 1, 1, 129)), false},
      {"an order naming the last pattern", two_patterns, true},
      {"an order naming one past it",
       [&] {
         Bytes b = two_patterns;
         b[kOrder] = 2;
         return b;
       }(),
       false},
      // a song longer than its patterns are many: every order it plays is looked at, not only
      // as many as there are patterns (the last order names the last pattern, or one past it)
      {"a song of three orders, the last naming the last pattern", with16(base, kSongLength, 3), true},
      {"a song of three orders, the last naming one past it",
       [&] {
         Bytes b = with16(base, kSongLength, 3);
         b[kOrder + 2] = 1;
         return b;
       }(),
       false},
      {"64 rows", base, true},
      {"65 rows", with16(base, kRows, 65), false},
      {"packed pattern bytes up to the file's end", save(module(1, 64, 2, 0)), true},
      {"packed pattern bytes one past it", packed_past, false},
      {"16 samples", samples(16), true},
      {"17 samples", samples(17), false},
      {"the header's 336 bytes", header_only, true},
      {"335 bytes", Bytes(header_only.begin(), header_only.end() - 1), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    xm_module *m = load(c.bytes);
    EXPECT_EQ(m != nullptr, c.loads);
    kelm_destroy_xm(m);
  }
}

// What the reader keeps within a bound instead of refusing: a sample's length within the bytes
// present, its loop within the sample, the envelopes within their 12 points.
TEST(XmBounds, LengthsLoopsAndEnvelopesAreKeptInside) {
  const Bytes base = save(module(1, 4, 1, 1));
  const size_t inst = instrument_at(base);
  const size_t sample_head = inst + 263;
  struct Case {
    const char *what;
    uint32_t length, loop_start, loop_length;  // in bytes (16-bit samples: 2 a sample)
    int envelope_points;
    int want_length, want_start, want_loop, want_points;
  } cases[] = {
      {"length of the bytes present", 16, 2, 4, 12, 8, 1, 2, 12},
      {"one sample past them", 18, 2, 4, 13, 8, 1, 2, 12},
      {"a loop ending at the sample's end", 16, 8, 8, 0, 8, 4, 4, 0},
      {"a loop one sample past it", 16, 8, 10, 0, 8, 4, 4, 0},
      {"a loop starting at the end", 16, 16, 4, 0, 8, 8, 0, 0},
      {"a loop starting past the end", 16, 18, 4, 0, 8, 8, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = base;
    b[inst + 29 + 4 + 96 + 96] = static_cast<uint8_t>(c.envelope_points);  // volume points
    put32(b, sample_head, c.length);
    put32(b, sample_head + 4, c.loop_start);
    put32(b, sample_head + 8, c.loop_length);
    xm_module *m = load(b);
    ASSERT_NE(m, nullptr);
    const xm_instrument &in = m->instruments[1];
    EXPECT_EQ(in.length, c.want_length);
    EXPECT_EQ(in.loop_start, c.want_start);
    EXPECT_EQ(in.loop_length, c.want_loop);
    EXPECT_EQ(in.volume_points, c.want_points);
    kelm_destroy_xm(m);
  }
}

// A module made by `change` from one of two one-row patterns (orders 0, 1 and past the song 1),
// one channel and one instrument whose eight values all stand at 10000, looped whole; a note
// of that instrument at the lowest pitch starts the first row. It goes through the writer and
// the reader, and is played from its start at 22,050 Hz for `ticks` ticks of 441 samples.
struct Played {
  std::vector<int16_t> out;
  int heard = 0, peak = 0;  // samples not silent; the loudest
};
xm_playstate player;

Played play(const std::function<void(xm_module *)> &change, int ticks, int loop = 0) {
  xm_module *m = module(2, 1, 1, 1);
  m->song_length = 2;
  m->order[1] = m->order[2] = 1;
  m->patterns[0].cells[0][0][0] = 1;
  m->patterns[0].cells[0][0][1] = 1;
  xm_instrument &in = m->instruments[1];
  for (int s = 0; s <= 8; s++) in.data[s] = 10000;
  in.loop_start = 0;
  in.loop_length = 8;
  change(m);
  xm_module *loaded = load(save(m));
  EXPECT_NE(loaded, nullptr);
  Played p;
  if (!loaded) return p;
  EXPECT_EQ(kelm_mix_xm_init(loaded, &player, 22050), 0);
  player.loop = loop;
  p.out.assign(static_cast<size_t>(441 * ticks), 0x5555);
  kelm_mix_xm_chunk(&player, p.out.data(), 441 * ticks);
  for (int16_t v : p.out) {
    p.heard += v != 0 && v != 0x5555;
    p.peak = std::max(p.peak, std::abs(static_cast<int>(v)));
  }
  kelm_destroy_xm(loaded);
  return p;
}

// The player at its bounds: a sample's last value and one past it, loops of one value and of
// none, envelopes of one point and of none, the last instrument and one past it, jumps to the
// song's last order and one past it, a song of one order and of none.
TEST(XmBounds, ThePlayerAtEachBoundAndOnePast) {
  // At the lowest pitch a value lasts about 45 output samples; the first sample of a song fades
  // in from silence.
  const double per_value = 16777216.0 / get_delta(1, 0);
  const int tick = 441, eight_values = static_cast<int>(std::ceil(8 * per_value)) - 1;
  struct Sound {
    const char *what;
    std::function<void(xm_module *)> change;
    int heard, peak;
  } sounds[] = {
      {"a loop of one value",
       [](xm_module *m) { m->instruments[1].loop_start = 7, m->instruments[1].loop_length = 1; }, tick - 1,
       3333},
      {"a sample of one value, looped",
       [](xm_module *m) { m->instruments[1].length = 1, m->instruments[1].loop_length = 1; }, tick - 1, 3333},
      {"a sample of none", [](xm_module *m) { m->instruments[1].length = m->instruments[1].loop_length = 0; },
       0, 0},
      {"a loop of none: the sample plays to its last value once",
       [](xm_module *m) { m->instruments[1].loop_start = 8, m->instruments[1].loop_length = 0; },
       eight_values, 3333},
      {"no loop: the same", [](xm_module *m) { m->instruments[1].type = 0; }, eight_values, 3333},
      {"a volume envelope of one point at half",
       [](xm_module *m) {
         xm_instrument &in = m->instruments[1];
         in.envelope_bytes[0] = 1, in.envelope_bytes[8] = 1;
         in.volume_envelope[0][1] = 32;
       },
       tick - 1, 1666},
      {"a volume envelope of none: full volume",
       [](xm_module *m) {
         xm_instrument &in = m->instruments[1];
         in.envelope_bytes[8] = 1;
         in.volume_envelope[0][1] = 32;
       },
       tick - 1, 3333},
      {"a note of the last instrument", [](xm_module *) {}, tick - 1, 3333},
      {"of one past it: silence", [](xm_module *m) { m->patterns[0].cells[0][0][1] = 2; }, 0, 0},
  };
  for (const Sound &c : sounds) {
    SCOPED_TRACE(c.what);
    const Played p = play(c.change, 1);
    EXPECT_NEAR(p.heard, c.heard, 1);
    EXPECT_EQ(p.peak, c.peak);
  }

  // A position jump (effect 0xB) on the first row of order `from` to order `to`, taken at the
  // next row, or at the song's end from its last order; a song of `length` orders.
  constexpr int kSpeed = 6;
  struct Jump {
    const char *what;
    int length, from, to, ticks, loop;
    int order;     // where the song stands after the ticks
    bool playing;  // and whether it goes on
  } jumps[] = {
      {"a jump to the last order", 2, 0, 1, kSpeed + 1, 0, 1, true},
      {"a jump one past it: to the first", 2, 0, 2, kSpeed + 1, 0, 0, true},
      {"at the song's end, a jump to the last order", 2, 1, 1, 2 * kSpeed + 1, 0, 1, true},
      {"at the song's end, a jump one past it: to the first", 2, 1, 2, 2 * kSpeed + 1, 0, 0, true},
      {"a song of one order, played once", 1, -1, 0, kSpeed + 1, 0, 1, false},
      {"a song of none, even looped, plays nothing", 0, -1, 0, 1, 1, 0, false},
  };
  for (const Jump &c : jumps) {
    SCOPED_TRACE(c.what);
    const Played p = play(
        [&](xm_module *m) {
          m->song_length = c.length;
          if (c.from < 0) return;
          m->patterns[c.from].cells[0][0][3] = 0xB;
          m->patterns[c.from].cells[0][0][4] = static_cast<uint8_t>(c.to);
        },
        c.ticks, c.loop);
    EXPECT_EQ(player.order_position, c.order);
    EXPECT_EQ(player.playing != 0, c.playing);
    if (c.length == 0) {
      EXPECT_EQ(p.out.front(), 0x5555);
    }
  }

  // A whole song's length in samples: none without an order or without beats.
  struct Length {
    int bpm, song_length, samples;
  } lengths[] = {{1, 1, 55125 * kSpeed * 64}, {0, 1, 0}, {125, 1, 441 * kSpeed * 64}, {125, 0, 0}};
  for (const Length &c : lengths) {
    xm_module *m = module(1, 1, 1, 0);
    m->bpm = c.bpm;
    m->song_length = c.song_length;
    EXPECT_EQ(kelm_calculate_xm_length(m), c.samples) << c.bpm << " " << c.song_length;
    kelm_destroy_xm(m);
  }
}

}  // namespace
