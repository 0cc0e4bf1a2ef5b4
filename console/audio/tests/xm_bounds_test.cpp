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
#include <set>
#include <utility>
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
// present, its loop within the sample, the envelopes within their 12 points; a sample of one
// value and of none still ends with the repeat of its first.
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
      {"a sample of one value", 2, 0, 2, 0, 1, 0, 1, 0},
      {"a sample of none", 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = base;
    b[inst + 29 + 4 + 96 + 96] = static_cast<uint8_t>(c.envelope_points);  // volume points
    put32(b, sample_head, c.length);
    put32(b, sample_head + 4, c.loop_start);
    put32(b, sample_head + 8, c.loop_length);
    put16(b, sample_head + 40, 500);  // the first value, so that its repeat after the last shows
    xm_module *m = load(b);
    ASSERT_NE(m, nullptr);
    const xm_instrument &in = m->instruments[1];
    EXPECT_EQ(in.length, c.want_length);
    EXPECT_EQ(in.loop_start, c.want_start);
    EXPECT_EQ(in.loop_length, c.want_loop);
    EXPECT_EQ(in.volume_points, c.want_points);
    EXPECT_EQ(in.data[0], c.want_length ? 500 : 0);
    EXPECT_EQ(in.data[in.length], in.data[0]);  // the entry after the last repeats the first
    kelm_destroy_xm(m);
  }
}

// A module made by `change` from one of two one-row patterns (orders 0, 1 and past the song 1),
// one channel and one instrument whose eight values all stand at 10000, looped whole; a note
// of that instrument at the lowest pitch starts the first row. It goes through the writer and
// the reader, and is played from its start at 22,050 Hz for `ticks` ticks of 441 samples, in
// one chunk or in chunks of `chunk` samples.
struct Played {
  std::vector<int16_t> out;
  int heard = 0, peak = 0;  // samples not silent; the loudest
};
xm_playstate player;

Played play(const std::function<void(xm_module *)> &change, int ticks, int loop = 0, int chunk = 0) {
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
  const int n = 441 * ticks;
  for (int done = 0; done < n; done += chunk ? chunk : n)
    kelm_mix_xm_chunk(&player, p.out.data() + done, std::min(chunk ? chunk : n, n - done));
  for (int16_t v : p.out) {
    p.heard += v != 0 && v != 0x5555;
    p.peak = std::max(p.peak, std::abs(static_cast<int>(v)));
  }
  kelm_destroy_xm(loaded);
  return p;
}

// The player at its bounds: a sample's last value and one past it, loops of one value and of
// none, envelopes of one point and of none, the highest note and the note-off after it, the
// last instrument and one past it, the crossfade's last sample, chunks ending at a tick's last
// sample, jumps to the song's last order and one past it, a song of one order and of none.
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
      {"the highest note", [](xm_module *m) { m->patterns[0].cells[0][0][0] = 96; }, tick - 1, 3333},
      {"one past it: the note-off, silence", [](xm_module *m) { m->patterns[0].cells[0][0][0] = 97; }, 0, 0},
      {"a note of the last instrument", [](xm_module *) {}, tick - 1, 3333},
      {"of one past it: silence", [](xm_module *m) { m->patterns[0].cells[0][0][1] = 2; }, 0, 0},
  };
  for (const Sound &c : sounds) {
    SCOPED_TRACE(c.what);
    const Played p = play(c.change, 1);
    EXPECT_NEAR(p.heard, c.heard, 1);
    EXPECT_EQ(p.peak, c.peak);
  }
  // The song's first tick fades in from silence over 128 samples: the last one blended and the
  // first past them.
  const Played first = play([](xm_module *) {}, 1);
  EXPECT_EQ(first.out[127], (10000 * 127 >> 7) / 3);
  EXPECT_EQ(first.out[128], 10000 / 3);
  // A held note of a sample whose values are 0 and 12288 in turn: between two values the output
  // moves with the step's fraction, through the values between them; and it sounds the same
  // whatever the length of a tick (437 samples at 126 bpm), the crossfade into each tick leaving
  // a steady note as it is.
  auto alternating = [](int bpm) {
    return [bpm](xm_module *m) {
      m->bpm = bpm;
      for (int s = 0; s <= 8; s++) m->instruments[1].data[s] = static_cast<int16_t>(s % 2 * 12288);
    };
  };
  const Played steady = play(alternating(125), 2);
  EXPECT_GT(std::set<int16_t>(steady.out.begin() + 128, steady.out.begin() + tick).size(), 100u);
  EXPECT_EQ(play(alternating(126), 2).out, steady.out);
  EXPECT_NE(steady.out.back(), 0x5555);
  // Rendered in chunks that end one sample before a tick's end, at it and one past it: the same.
  for (int chunk : {tick - 1, tick, tick + 1})
    EXPECT_EQ(play(alternating(125), 2, 0, chunk).out, steady.out) << chunk;
  // A play state that last played two channels, started on a module of one: the second
  // channel's last samples are not heard again.
  play(
      [](xm_module *m) {
        m->channels = 2;
        memcpy(m->patterns[0].cells[1][0], m->patterns[0].cells[0][0], 5);
      },
      1);
  EXPECT_EQ(play([](xm_module *) {}, 1).out, first.out);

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

// The pitch of a note: the period table's first and last entries, the octave above, and a note
// below the lowest, which stands still.
TEST(XmBounds, ThePitchAtEachEndOfThePeriodTable) {
  auto step = [](double period) {
    return static_cast<int32_t>(916317184.0 / period / 44742.0 * 16777216.0 + 0.5);
  };
  struct {
    int note, fine;
    int32_t step;
  } cases[] = {
      {0, 0, step(907 * 1024.0)},     // the lowest note: the table's first period
      {0, -1, step(907 * 1024.0)},    // a fine pitch below 0 is taken as 0
      {11, 255, step(457 * 1024.0)},  // the highest fine step of the octave: its last period
      {12, 0, step(907 * 512.0)},     // the octave above: half the first period
      {11, 256, step(457 * 1024.0)},  // a fine pitch past 255 is taken as 255
      {-1, 0, 1},                     // below the lowest note: a step of 1
  };
  for (const auto &c : cases) EXPECT_EQ(get_delta(c.note, c.fine), c.step) << c.note << " " << c.fine;
}

// The volume envelope of the one channel after `ticks` ticks from its note: the point it stands
// at and the volume it gives. Points are (tick, volume); those past the count are kept in the
// module but never reached, and an instrument that replaces another without a note keeps the
// envelope's place within its own points.
TEST(XmBounds, TheEnvelopeAtEachPointAndOnePast) {
  using Points = std::vector<std::pair<int, int>>;
  Points twelve;
  for (int i = 0; i < 12; i++) twelve.emplace_back(i, 64 - 4 * i);
  struct Case {
    const char *what;
    Points points;
    int count, ticks;
    int point, volume;
  } cases[] = {
      // two points and a third past the count, which would be reached at tick 5 and rise to 48
      {"at the first point", {{0, 64}, {4, 0}, {5, 48}}, 2, 1, 0, 64},
      {"halfway to the second", {{0, 64}, {4, 0}, {5, 48}}, 2, 3, 0, 32},
      {"one tick before it", {{0, 64}, {4, 0}, {5, 48}}, 2, 4, 0, 16},
      {"at the last point", {{0, 64}, {4, 0}, {5, 48}}, 2, 5, 1, 0},
      {"past it: its volume held", {{0, 64}, {4, 0}, {5, 48}}, 2, 7, 1, 0},
      {"a step of one tick", {{0, 64}, {1, 0}}, 2, 1, 0, 64},
      // two points at one tick: the second is reached there and gives the third's volume
      {"two points at one tick", {{0, 64}, {2, 0}, {2, 32}}, 3, 3, 1, 32},
      {"and the tick after", {{0, 64}, {2, 0}, {2, 32}}, 3, 4, 2, 32},
      {"the last of twelve points, a tick apart from 64 down by 4", twelve, 12, 12, 11, 20},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    play(
        [&](xm_module *m) {
          xm_instrument &in = m->instruments[1];
          in.envelope_bytes[0] = static_cast<uint8_t>(c.count), in.envelope_bytes[8] = 1;
          for (size_t i = 0; i < c.points.size(); i++)
            in.volume_envelope[i][0] = static_cast<int16_t>(c.points[i].first),
            in.volume_envelope[i][1] = static_cast<int16_t>(c.points[i].second);
        },
        c.ticks);
    EXPECT_EQ(player.channels[0][0].envelope_point, c.point);
    EXPECT_EQ(player.channels[0][0].envelope_volume, c.volume);
  }

  // Instrument 1 with four points reaches its last at tick 3; at tick 6 instrument 2, of two
  // points (a third past them at silence), takes over without a note: its last point holds.
  play(
      [](xm_module *m) {
        xm_instrument *was = m->instruments;
        m->instruments =
            static_cast<xm_instrument *>(kelm_calloc(static_cast<int>(sizeof(xm_instrument)) * 3));
        memcpy(m->instruments, was, sizeof(xm_instrument) * 2);
        kelm_free(was);
        m->instrument_count = 2;
        xm_instrument &a = m->instruments[1], &b = m->instruments[2];
        b = a;
        b.data = static_cast<int16_t *>(kelm_calloc(2 * 9));
        memcpy(b.data, a.data, 2 * 9);
        a.envelope_bytes[0] = 4, a.envelope_bytes[8] = 1;
        for (int i = 0; i < 4; i++)
          a.volume_envelope[i][0] = static_cast<int16_t>(i), a.volume_envelope[i][1] = 64;
        b.envelope_bytes[0] = 2, b.envelope_bytes[8] = 1;
        const int16_t points[3][2] = {{0, 32}, {1, 32}, {0, 0}};
        memcpy(b.volume_envelope, points, sizeof points);
        m->patterns[1].cells[0][0][1] = 2;
      },
      7);
  EXPECT_EQ(player.channels[0][0].instrument, 2);
  EXPECT_EQ(player.channels[0][0].envelope_point, 1);
  EXPECT_EQ(player.channels[0][0].envelope_volume, 32);
}

// The packed cells of a pattern at their ends: the last row's cell before the next channel's
// first, a packing byte whose unused bits are set, and packed bytes that end before the rows do
// (the cells after them are empty, whatever the pattern read before them held).
TEST(XmBounds, PackedCellsAtTheirEnds) {
  xm_module *m = module(2, 64, 2, 0);
  const uint8_t full[5] = {49, 1, 2, 3, 4};
  memcpy(m->patterns[0].cells[0][0], full, 5);
  memcpy(m->patterns[0].cells[0][1], full, 5);
  m->patterns[0].cells[1][0][0] = 60;  // the second channel's first note, after the first's cells
  m->patterns[0].cells[1][1][0] = 62;  // and its second, just after it
  m->patterns[0].cells[0][63][4] = 7;  // the first channel's last cell: a parameter alone
  m->patterns[1].rows = 2;
  m->patterns[1].cells[0][0][0] = 61;
  Bytes b = save(m);
  const size_t second = kHeaderEnd + 9 + static_cast<size_t>(get16(b, kPacked));
  // A note alone is written as its packing byte and the note, whatever the next row holds.
  EXPECT_EQ(b[kHeaderEnd + 9 + 5], 0x81);
  EXPECT_EQ(b[kHeaderEnd + 9 + 6], 60);
  // The second pattern: row 0 "0x81 61, 0x80" and row 1 "0x80, 0x80"; its first packing byte
  // gets the unused bits 5 and 6, and its bytes end after row 0's first channel.
  ASSERT_EQ(get16(b, second + 7), 5);
  b[second + 9] = 0xE1;
  put16(b, second + 7, 2);
  b.erase(b.begin() + static_cast<long>(second + 9 + 2), b.begin() + static_cast<long>(second + 9 + 5));
  xm_module *back = load(b);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(memcmp(back->patterns[0].cells[0][0], full, 5), 0);
  EXPECT_EQ(memcmp(back->patterns[0].cells[0][1], full, 5), 0);
  EXPECT_EQ(back->patterns[0].cells[1][0][0], 60);
  EXPECT_EQ(back->patterns[0].cells[1][1][0], 62);
  EXPECT_EQ(back->patterns[0].cells[0][63][4], 7);
  const uint8_t note_only[5] = {61, 0, 0, 0, 0}, empty[5] = {};
  EXPECT_EQ(memcmp(back->patterns[1].cells[0][0], note_only, 5), 0);
  for (int c = 0; c < 2; c++)
    for (int row = 0; row < 2; row++)
      if (c || row) {
        EXPECT_EQ(memcmp(back->patterns[1].cells[c][row], empty, 5), 0) << c << " " << row;
      }
  kelm_destroy_xm(back);
}

// Tone portamento (effect 3) towards the lowest note, and going on in a row without a note:
// the channel's note and its target after `ticks` ticks. The first row strikes `from`; the
// next (pattern 1, of two rows) holds the slide's cells, four semitones a tick.
TEST(XmBounds, TheSlideToTheLowestNoteAndOnARowWithoutANote) {
  struct Case {
    const char *what;
    int from, to;  // the note struck, the note of the slide's cell
    bool on;       // the row after it goes on sliding, without a note
    int ticks;
    int note, target;
  } cases[] = {
      {"a slide down to note 1, after one tick", 25, 1, false, 8, 21, 1},
      {"and at its end, a row later", 25, 1, true, 14, 1, 1},
      {"a slide up to note 13, reached", 1, 13, false, 12, 13, 13},
      {"a row of the slide without a note keeps its target", 1, 13, true, 14, 13, 13},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    play(
        [&](xm_module *m) {
          m->patterns[0].cells[0][0][0] = static_cast<uint8_t>(c.from);
          m->patterns[1].rows = 2;
          const uint8_t slide[5] = {static_cast<uint8_t>(c.to), 0, 0, 3, 0x40}, again[5] = {0, 0, 0, 3, 0};
          memcpy(m->patterns[1].cells[0][0], slide, 5);
          if (c.on) memcpy(m->patterns[1].cells[0][1], again, 5);
        },
        c.ticks);
    EXPECT_EQ(player.channels[0][0].note, c.note);
    EXPECT_EQ(player.channels[0][0].target, c.target);
  }
}

// The longest sample the reader takes, 2^26 values (of 8 bits here), and one more, refused.
TEST(XmBounds, TheLongestSampleAndOnePast) {
  const Bytes base = save(module(1, 1, 1, 1));
  const size_t sample_head = instrument_at(base) + 263;
  for (uint32_t values : {1u << 26, (1u << 26) + 1}) {
    SCOPED_TRACE(values);
    Bytes b(base.begin(), base.begin() + static_cast<long>(sample_head + 40));
    put32(b, sample_head, values);
    b[sample_head + 14] = 0;  // 8-bit deltas
    b.resize(b.size() + values, 0);
    b[sample_head + 40] = 100, b.back() = 1;
    xm_module *m = load(b);
    EXPECT_EQ(m != nullptr, values == 1u << 26);
    if (m) {
      const xm_instrument &in = m->instruments[1];
      EXPECT_EQ(in.length, static_cast<int32_t>(values));
      EXPECT_EQ(in.data[0], 100 * 256);
      EXPECT_EQ(in.data[values - 1], 101 * 256);
      EXPECT_EQ(in.data[values], in.data[0]);
    }
    kelm_destroy_xm(m);
  }
}

}  // namespace
