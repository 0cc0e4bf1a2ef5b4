// The tracker-module player: Extended Module files read and written (one sample per
// instrument, up to 8 channels of 64 rows), and rendered tick by tick into 16-bit mono samples
// with a short crossfade at every tick so that note and volume changes do not click.
#include "console/audio/xm.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

// Periods of one octave, 8 fine steps a semitone.
constexpr int16_t ptab[96] = {907, 900, 894, 887, 881, 875, 868, 862, 856, 850, 844, 838, 832, 826, 820, 814,
                              808, 802, 796, 791, 785, 779, 774, 768, 762, 757, 752, 746, 741, 736, 730, 725,
                              720, 715, 709, 704, 699, 694, 689, 684, 678, 675, 670, 665, 660, 655, 651, 646,
                              640, 636, 632, 628, 623, 619, 614, 610, 604, 601, 597, 592, 588, 584, 580, 575,
                              570, 567, 563, 559, 555, 551, 547, 543, 538, 535, 532, 528, 524, 520, 516, 513,
                              508, 505, 502, 498, 494, 491, 487, 484, 480, 477, 474, 470, 467, 463, 460, 457};

}  // namespace

// Turns pitch into a playback step through a period that halves with each octave. Note 48 with
// fine 0 has period 907 * 1024 / 16 = 58048 and a step of about 0.353 samples; note 60 has period
// 29024 and twice that step. The table holds 8 entries a semitone, so fine moves the pitch in
// jumps of 32: fine 100 uses entry 3.
int32_t get_delta(int note, int fine) {
  if (note < 0) return 1;
  fine = std::clamp(fine, 0, 255);
  // Past about 20 octaves the period reaches 0: the highest step is kept.
  const int octave = std::min(note / 12, 20);
  const double period =
      std::max(1.0, std::floor(ptab[(note % 12) * 8 + fine / 32] * 1024.0 / std::ldexp(1.0, octave)));
  const double step = 916317184.0 / period / 44742.0 * 16777216.0 + 0.5;
  // At period 1 the step would be about 20480 * 2^24, far beyond 32 bits, so it is capped while
  // still a double; converting it first would be undefined.
  return static_cast<int32_t>(std::min(step, 2147483647.0));
}

// ---------------------------------------------------------------------------------------------
// Reading. Every count is checked against the records and every block against the bytes present;
// a module that does not fit them is refused.

#include "console/audio/audio.h"
#include "engine/disk.h"
#include "engine/kelm.h"
#include "engine/mem.h"
#include "engine/save.h"

xm_playstate xm_play;
xm_module *xm_current = nullptr;

namespace {

// The format's own limits: a header counting more is damaged, and its tables would not fit.
constexpr int MAX_INSTRUMENTS = 128;
constexpr int MAX_PATTERNS = 256;

// Bytes from the current position to the end, which becomes the Reader's budget. A disk file is
// measured by seeking to its end and back, so the position is kept. Any other kind of file, or a
// failed seek, counts as 0 and makes the first read fail.
int64_t stream_left(KelmFile *f) {
  if (f->kind == KELM_FILE_MEMORY) return std::max<int64_t>(f->size - f->position, 0);
  if (f->kind != KELM_FILE_DISK || !f->handle) return 0;
  const off_t here = ftello(f->handle);
  if (here < 0 || fseeko(f->handle, 0, SEEK_END) != 0) return 0;
  const off_t end = ftello(f->handle);
  fseeko(f->handle, here, SEEK_SET);
  return std::max<int64_t>(end - here, 0);
}

// Reads little-endian fields against a byte budget. Once a read does not fit, ok stays false, so
// callers can read a run of fields and test ok once at the end.
struct Reader {
  KelmFile *f;
  int64_t left;
  bool ok = true;
  // A null dst skips n bytes. A request past the budget moves nothing and fills dst with zeros, so
  // the number readers return 0 instead of stale memory.
  bool bytes(void *dst, int64_t n) {
    if (n < 0 || n > left) {
      ok = false;
      if (dst && n > 0) memset(dst, 0, static_cast<size_t>(n));
      return false;
    }
    left -= n;
    if (n > 0) {
      if (dst)
        kelm_fread(dst, 1, static_cast<int>(n), f);
      else
        kelm_fseek(f, static_cast<int>(n), 1);
    }
    return true;
  }
  int u8() {
    uint8_t b = 0;
    bytes(&b, 1);
    return b;
  }
  int u16() {
    uint8_t b[2] = {};
    bytes(b, 2);
    return b[0] | b[1] << 8;
  }
  // Returned as 64 bits so that a length of 2^31 or more stays positive and the later clamps
  // against the bytes present work.
  int64_t u32() {
    uint8_t b[4] = {};
    bytes(b, 4);
    return int64_t{b[0]} | int64_t{b[1]} << 8 | int64_t{b[2]} << 16 | int64_t{b[3]} << 24;
  }
};

bool read_pattern(Reader &r, xm_pattern *p, int channels) {
  const int header = r.u8();
  r.bytes(nullptr, 4);
  if (header != 9) kelm_debug("** kelm_load_xm warning: pattern reader failure!\n");
  p->rows = r.u16();
  const int packed = r.u16();
  // Rows index cells directly, so a pattern longer than the XM_ROWS the array holds is refused,
  // not cut.
  if (!r.ok || p->rows > XM_ROWS) return false;
  if (packed == 0) return true;
  if (packed > r.left) return false;
  // The packed size is a 16-bit field, at most 65535, so this buffer holds any block.
  uint8_t data[65536];
  r.bytes(data, packed);
  int at = 0;
  // Data that runs out early yields zeros, which leaves the remaining cells empty instead of
  // failing the module.
  auto next = [&] { return at < packed ? data[at++] : 0; };
  for (int row = 0; row < p->rows; row++)
    for (int c = 0; c < channels; c++) {
      uint8_t *cell = p->cells[c][row];
      const int first = next();
      // With the high bit set, bits 0 to 4 say which of the five bytes follow: 0x83, 49, 1 means
      // note 49, instrument 1 and zeros for the rest. Without it, this byte is the note itself and
      // four more follow.
      if (first & 0x80) {
        for (int k = 0; k < 5; k++) cell[k] = static_cast<uint8_t>(first & (1 << k) ? next() : 0);
      } else {
        cell[0] = static_cast<uint8_t>(first);
        for (int k = 1; k < 5; k++) cell[k] = static_cast<uint8_t>(next());
      }
    }
  return true;
}

// One 40-byte sample header into the instrument; false when it does not fit.
struct SampleHeader {
  int64_t length, loop_start, loop_length;
  int volume, finetune, type, panning, relative;
  char name[22];
};

// The fields are read in file order, so the two lists must not be reordered: 12 bytes of lengths,
// 5 single bytes, 1 skipped and 22 of name make the 40.
SampleHeader read_sample_header(Reader &r) {
  SampleHeader h{};
  for (int64_t *v : {&h.length, &h.loop_start, &h.loop_length}) *v = r.u32();
  for (int *v : {&h.volume, &h.finetune, &h.type, &h.panning, &h.relative}) *v = r.u8();
  r.u8();
  r.bytes(h.name, 22);
  return h;
}

// The sample data of a header: delta-coded, 16 or 8 bits, widened to 16 bits with one extra
// sample that repeats sample 0. Lengths are capped by the bytes present, loops kept inside.
bool read_sample_data(Reader &r, const SampleHeader &h, xm_instrument *in) {
  const bool wide = h.type & 16;
  const int64_t declared = wide ? h.length / 2 : h.length;
  const int64_t present = wide ? r.left / 2 : r.left;
  const int64_t n = std::min(declared, present);
  // Keeps (n + 1) * 2 within the int that the allocator takes.
  if (n > (1 << 26)) return false;
  in->data = static_cast<int16_t *>(kelm_calloc(static_cast<int>((n + 1) * 2)));
  if (!in->data) return false;
  int32_t acc = 0;
  for (int64_t i = 0; i < n; i++) {
    if (wide) {
      // The running sum wraps at the width of the file's samples, as delta coding expects. In the
      // 8-bit branch 100 + 100 becomes -56, which is then widened to -14336.
      acc = static_cast<int16_t>(acc + static_cast<int16_t>(r.u16()));
      in->data[i] = static_cast<int16_t>(acc);
    } else {
      acc = static_cast<int8_t>(acc + static_cast<int8_t>(r.u8()));
      in->data[i] = static_cast<int16_t>(acc * 256);
    }
  }
  // The mixer interpolates between a sample and its successor, so the last real sample needs a
  // readable neighbour. An empty sample still gets this one entry.
  in->data[n] = n > 0 ? in->data[0] : 0;
  in->length = static_cast<int32_t>(n);
  int64_t start = wide ? h.loop_start / 2 : h.loop_start, len = wide ? h.loop_length / 2 : h.loop_length;
  start = std::clamp<int64_t>(start, 0, n);
  // The length is clamped after the start, against what remains: start 900 and length 200 in 1000
  // samples leave a loop of 100.
  len = std::clamp<int64_t>(len, 0, n - start);
  in->loop_start = static_cast<int32_t>(start);
  in->loop_length = static_cast<int32_t>(len);
  // The data in memory is 16-bit whatever the file held, so the flag is set to match it.
  in->type = h.type | 16;
  return true;
}

bool read_instrument(Reader &r, xm_instrument *in) {
  r.u32();
  r.bytes(in->name, 22);
  r.u8();
  const int samples = r.u16();
  if (!r.ok) return false;
  // An instrument without samples ends here, after 29 bytes; the fields below are present only
  // when samples follow.
  if (samples == 0) return true;
  r.u32();
  r.bytes(nullptr, 96);
  for (auto &pt : in->volume_envelope)
    pt[0] = static_cast<int16_t>(r.u16()), pt[1] = static_cast<int16_t>(r.u16());
  for (auto &pt : in->panning_envelope)
    pt[0] = static_cast<int16_t>(r.u16()), pt[1] = static_cast<int16_t>(r.u16());
  r.bytes(in->envelope_bytes, 14);
  // The point counts come from the file, but the tables have 12 entries; mixing indexes them by
  // these capped counts.
  in->volume_points = std::min<int>(in->envelope_bytes[0], 12);
  in->panning_points = std::min<int>(in->envelope_bytes[1], 12);
  in->fadeout = r.u16();
  r.bytes(nullptr, 22);
  if (!r.ok || samples > 16) return false;
  // All headers first, then all data; the first sample is kept.
  SampleHeader heads[16];
  for (int s = 0; s < samples; s++) heads[s] = read_sample_header(r);
  if (!r.ok) return false;
  const SampleHeader &h = heads[0];
  memcpy(in->sample_name, h.name, 22);
  in->samples = 1;
  in->volume = std::min(h.volume, 64);
  in->finetune = static_cast<int8_t>(h.finetune);  // signed, so a finetune of 0 plays in tune
  in->panning = h.panning;
  in->relative_note = static_cast<int8_t>(h.relative);
  if (!read_sample_data(r, h, in)) return false;
  // The other samples' data is stepped over so that the next instrument starts in the right place.
  // Capping at the bytes left lets a module cut short in its sample data still load.
  for (int s = 1; s < samples; s++) r.bytes(nullptr, std::min(heads[s].length, r.left));
  return r.ok;
}

}  // namespace

xm_module *kelm_create_xm() { return static_cast<xm_module *>(kelm_calloc_item(sizeof(xm_module))); }

void kelm_destroy_xm(xm_module *m) {
  if (!m) return;
  // Playback must stop before the memory goes, because the mixer's play state points into this
  // module.
  if (xm_current == m) kelm_stop_xm();
  // The table has instrument_count + 1 entries, entry 0 included, hence the <= in the loop.
  if (m->instruments)
    for (int i = 0; i <= m->instrument_count; i++) kelm_free(m->instruments[i].data);
  kelm_free(m->instruments);
  kelm_free(m->patterns);
  kelm_free_item(m);
}

xm_module *kelm_load_xm(const char *path) {
  KelmFile *f = path ? kelm_fopen(path, "rb") : nullptr;
  if (!f) {
    kelm_debug("could not open\n");
    return nullptr;
  }
  xm_module *m = kelm_load_xm_from_file(f);
  kelm_fclose(f);
  return m;
}

xm_module *kelm_load_xm_from_file(KelmFile *f) {
  if (!f) return nullptr;
  Reader r{f, stream_left(f)};
  r.bytes(nullptr, 17);
  // The header is read into a local and checked in full before anything is allocated, so a refusal
  // up to that point has nothing to free.
  xm_module head{};
  r.bytes(head.name, 20);
  r.bytes(nullptr, 1 + 20 + 6);
  for (int32_t *v : {&head.song_length, &head.restart, &head.channels, &head.pattern_count,
                     &head.instrument_count, &head.flags, &head.tempo, &head.bpm})
    *v = r.u16();
  r.bytes(head.order, 256);
  // bpm 3 or less makes ticks longer than a channel buffer at 22,050 Hz; tempo 0 (no ticks in a
  // row) would never leave its first row.
  if (!r.ok || head.channels > XM_CHANNELS || head.song_length > 256 || head.bpm <= 3 || head.tempo == 0 ||
      head.pattern_count > MAX_PATTERNS || head.instrument_count > MAX_INSTRUMENTS)
    return nullptr;
  // Playback uses the order entries as pattern indexes without a further test, so each one the
  // song can reach is checked here.
  for (int i = 0; i < head.song_length; i++)
    if (head.order[i] >= head.pattern_count) return nullptr;
  xm_module *m = kelm_create_xm();
  if (!m) return nullptr;
  *m = head;
  m->patterns = nullptr;
  m->instruments = static_cast<xm_instrument *>(
      kelm_calloc(static_cast<int>(sizeof(xm_instrument) * (head.instrument_count + 1))));
  bool ok = m->instruments != nullptr;
  if (ok && head.pattern_count > 0) {
    m->patterns =
        static_cast<xm_pattern *>(kelm_calloc(static_cast<int>(sizeof(xm_pattern) * head.pattern_count)));
    ok = m->patterns != nullptr;
  }
  for (int p = 0; ok && p < head.pattern_count; p++) ok = read_pattern(r, &m->patterns[p], head.channels);
  // Patterns come before instruments in the file. Instruments fill entries from 1, because 0 in a
  // cell means no instrument. The first failure ends both loops, and the partly built module is
  // destroyed below.
  for (int i = 1; ok && i <= head.instrument_count; i++) ok = read_instrument(r, &m->instruments[i]);
  if (!ok) {
    if (!m->instruments) m->instrument_count = -1;
    kelm_destroy_xm(m);
    return nullptr;
  }
  return m;
}

// ---------------------------------------------------------------------------------------------
// Writing.

namespace {

void put(KelmFile *f, const void *p, int n) { kelm_fwrite(p, 1, n, f); }
void put8(KelmFile *f, int v) { kelm_fwrite_uint8(v & 0xFF, f); }
void put16(KelmFile *f, int v) { kelm_fwrite_uint16(v & 0xFFFF, f); }
void put32(KelmFile *f, int64_t v) { kelm_fwrite_uint32(static_cast<uint32_t>(v), f); }

bool full_cell(const uint8_t *c) { return c[0] && c[1] && c[2] && c[3] && c[4]; }

// Must agree byte for byte with the cell writer in kelm_save_xm_to_file, which stores the packed
// size ahead of the cells. An empty cell takes 1 byte, one with note and instrument 3, a full one
// 5 with no flag byte.
int cell_bytes(const uint8_t *c) {
  if (full_cell(c)) return 5;
  int n = 1;
  for (int k = 0; k < 5; k++) n += c[k] != 0;
  return n;
}

}  // namespace

int kelm_save_xm(xm_module *m, const char *path) {
  if (!path) return 1;
  return kelm_save_with(path, [m](KelmFile *f) { return kelm_save_xm_to_file(m, f) == 0; }) == 0 ? 0 : 1;
}

int kelm_save_xm_to_file(xm_module *m, KelmFile *f) {
  if (!m || !f) return 1;
  put(f, "Extended Module: ", 17);
  put(f, m->name, 20);
  put8(f, 0x1A);
  put(f, "MilkyTracker        ", 20);
  put16(f, 0x0104);
  // The header size counted from this field on: 4 bytes for itself, 16 for the eight numbers and
  // 256 for the order table.
  put32(f, 276);
  for (int v : {m->song_length, m->restart, m->channels, m->pattern_count, m->instrument_count, m->flags,
                m->tempo, m->bpm})
    put16(f, v);
  put(f, m->order, 256);
  const int channels = std::clamp(m->channels, 0, XM_CHANNELS);
  for (int p = 0; p < m->pattern_count; p++) {
    const xm_pattern &pt = m->patterns[p];
    const int rows = std::clamp(pt.rows, 0, XM_ROWS);
    // The size precedes the data, so a first pass measures the cells. Even 64 rows of 8 full
    // channels come to 2560 bytes, well inside the 16-bit field.
    int packed = 0;
    for (int row = 0; row < rows; row++)
      for (int c = 0; c < channels; c++) packed += cell_bytes(pt.cells[c][row]);
    put32(f, 9);
    put8(f, 0);
    put16(f, rows);
    put16(f, packed);
    for (int row = 0; row < rows; row++)
      for (int c = 0; c < channels; c++) {
        const uint8_t *cell = pt.cells[c][row];
        if (full_cell(cell)) {
          // The top bit is cleared because the reader would take a set one for a flag byte.
          put8(f, cell[0] & 0x7F);
          put(f, cell + 1, 4);
          continue;
        }
        int flags = 0x80;
        for (int k = 0; k < 5; k++) flags |= cell[k] ? 1 << k : 0;
        put8(f, flags);
        for (int k = 0; k < 5; k++)
          if (cell[k]) put8(f, cell[k]);
      }
  }
  for (int i = 1; i <= m->instrument_count; i++) {
    const xm_instrument &in = m->instruments[i];
    // The instrument header in full: 29 bytes up to the sample count, 4 for the sample header
    // size, 96 of note map, 96 of envelopes, 14 envelope bytes, 2 of fadeout and 22 reserved.
    put32(f, 263);
    put(f, in.name, 22);
    put8(f, 0);
    put16(f, in.samples ? 1 : 0);
    if (!in.samples) continue;
    put32(f, 40);
    // An all-zero map sends each of the 96 notes to sample 0, the one sample an instrument keeps.
    const uint8_t map[96] = {};
    put(f, map, 96);
    for (const auto &pt : in.volume_envelope) put16(f, pt[0]), put16(f, pt[1]);
    for (const auto &pt : in.panning_envelope) put16(f, pt[0]), put16(f, pt[1]);
    put(f, in.envelope_bytes, 14);
    put16(f, in.fadeout);
    const uint8_t reserved[22] = {};
    put(f, reserved, 22);
    const int n = in.data ? in.length : 0;
    // The file counts sample lengths and loops in bytes, while memory counts 16-bit samples.
    put32(f, int64_t{n} * 2);
    put32(f, int64_t{in.loop_start} * 2);
    put32(f, int64_t{in.loop_length} * 2);
    put8(f, in.volume);
    put8(f, in.finetune);
    put8(f, in.type | 16);
    put8(f, in.panning);
    put8(f, in.relative_note);
    put8(f, 0);
    put(f, in.sample_name, 22);
    int16_t previous = 0;
    for (int s = 0; s < n; s++) {
      // A difference too big for 16 bits wraps, and the reader's sum wraps it back: from -20000 to
      // 20000 the delta 40000 is stored as -25536, and -20000 - 25536 wraps to 20000.
      put16(f, static_cast<int16_t>(in.data[s] - previous));
      previous = in.data[s];
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Playing.

namespace {

// Tied to the >> 7 in make_tick, which divides by 128; the two must change together.
constexpr int CROSSFADE = 128;
// The part of a channel's state that the tick's starting copy keeps (all but the buffer).
constexpr size_t CHANNEL_STATE = offsetof(xm_channel, buffer);

// Instrument numbers in cells are not checked when a module loads, so this is where a bad one is
// caught. Null also covers an instrument with no sample data, and the callers treat it as silence.
const xm_instrument *instrument_of(const xm_module *m, const xm_channel &ch) {
  if (ch.instrument < 1 || ch.instrument > m->instrument_count) return nullptr;
  const xm_instrument *in = &m->instruments[ch.instrument];
  return in->samples && in->data && in->length > 0 ? in : nullptr;
}

// Fine pitch overflow and underflow carry into the note, 256 steps a semitone.
void unify_note_identity(int32_t *note, int32_t *fine) {
  // Rounds down for negative values too, so fine always ends in 0 to 255: fine -1 carries -1 and
  // becomes 255, one semitone lower.
  const int32_t carry = (*fine >= 0 ? *fine : *fine - 255) / 256;
  *note += carry;
  *fine -= carry * 256;
}

void update_channel_row(xm_playstate *ps, xm_channel &ch, const uint8_t *cell) {
  const xm_module *m = ps->module;
  ch.last_effect = ch.effect;
  ch.last_parameter = ch.parameter;
  // A position jump takes effect at the next row, also on a channel that ignores that row.
  auto take_jump = [&] {
    // last_effect is what the channel held before this row, which is how a jump waits one row.
    // Clearing both fields makes it fire once, and also drops an effect this row has just set on
    // the channel.
    if (ch.last_effect != XM_FX_POSITION_JUMP) return;
    ps->jump = ch.last_parameter;
    ch.effect = ch.last_effect = XM_FX_NONE;
  };
  // A channel that has had no instrument yet ignores rows that do not name one, apart from a
  // position jump.
  if (ch.instrument == 0 && cell[1] == 0 && cell[3] != XM_FX_POSITION_JUMP) return take_jump();
  if (cell[1]) ch.instrument = cell[1];
  if (cell[3] == XM_FX_NONE && cell[4] == 0) {
    ch.effect = XM_FX_NONE;
    ch.parameter = 0;
  }
  // Effect and parameter are replaced separately, so a zero byte keeps the old value: after effect
  // 1 with parameter 4, a cell with effect 1 and parameter 0 goes on sliding by 4.
  if (cell[3]) ch.effect = cell[3];
  if (cell[4]) ch.parameter = cell[4];
  const int note = cell[0];
  if (note >= XM_NOTE_OFF) {
    ch.volume = 0;
  } else if (note > 0 && ch.effect == XM_FX_TONE_PORTA) {
    // A note under tone portamento sets the goal alone. The sample plays on from its position, and
    // update_channel_tick moves the pitch.
    ch.target = note;
    ch.envelope_point = ch.envelope_tick = 0;
  } else if (note > 0) {
    ch.note = note;
    if (ch.instrument) {
      const xm_instrument *in = instrument_of(m, ch);
      ch.position = 0;
      ch.fraction = 0;
      ch.volume = in ? in->volume : 0;
      ch.fine = 0;
      ch.envelope_point = ch.envelope_tick = 0;
      ch.vibrato_phase = 0;
    }
  }
  // Comes after the note so that it overrides the instrument's own volume. The byte is offset by
  // 16: 16 is silence, 48 is volume 32, and 80 or more is the full 64.
  if (cell[2]) ch.volume = std::clamp(cell[2] - 16, 0, 64);
  take_jump();
}

void update_channel_tick(xm_channel &ch, int tick) {
  const int p = ch.parameter;
  switch (ch.effect) {
    case XM_FX_ARPEGGIO:
      // make_tick clears arpeggio before each tick, so ticks divisible by 3 play the plain note.
      // Parameter 0x47 cycles through +0, +4 and +7 semitones.
      if (tick % 3 == 1) ch.arpeggio = p >> 4;
      if (tick % 3 == 2) ch.arpeggio = p & 15;
      break;
    case XM_FX_PORTA_UP:
      ch.fine += 16 * p;
      break;
    case XM_FX_PORTA_DOWN:
      ch.fine -= 16 * p;
      break;
    case XM_FX_TONE_PORTA: {
      // Note and fine are joined into one number so the slide can stop exactly on the target. From
      // note 48 towards 50 with parameter 8, 12288 becomes 12416, which splits into note 48 and
      // fine 128.
      const int32_t at = ch.note * 256 + ch.fine, to = ch.target * 256;
      const int32_t next = at < to ? std::min(at + 16 * p, to) : std::max(at - 16 * p, to);
      ch.note = next >= 0 ? next / 256 : (next - 255) / 256;
      ch.fine = next - ch.note * 256;
      break;
    }
    case XM_FX_VOLUME_SLIDE:
      ch.volume = std::clamp(ch.volume - p, 0, 63);
      break;
    default:
      break;
  }
  unify_note_identity(&ch.note, &ch.fine);
}

void update_pitch_and_envelope(const xm_module *m, xm_channel &ch) {
  const xm_instrument *in = instrument_of(m, ch);
  if (!in) return;
  int32_t offset = 0;
  if (ch.effect == XM_FX_VIBRATO) {
    // The phase runs over 2048 steps: speed 4 adds 128 a tick, a full swing in 16 ticks.
    ch.vibrato_phase = (ch.vibrato_phase + 32 * (ch.parameter >> 4)) % 2048;
    const int32_t g = (ch.vibrato_phase + 512) % 2048;
    // A triangle from -512 to 512 that is 0 at phase 0. The low four bits scale it, so depth 8
    // peaks at 256, one semitone.
    const int32_t t = g <= 1023 ? 512 - g : 512 - (2048 - g);
    offset = t * (ch.parameter & 15) / 16;
  }
  // Finetune: a signed 1/128 semitone.
  int32_t note = ch.note + ch.arpeggio + in->relative_note, fine = ch.fine + offset + in->finetune * 2;
  // Works on local copies: arpeggio, vibrato and tuning shape this tick's step without building up
  // in the channel's own pitch.
  unify_note_identity(&note, &fine);
  ch.step = static_cast<uint32_t>(get_delta(note, fine));
  if ((in->envelope_bytes[8] & 1) && in->volume_points > 0) {
    const int n = std::min(in->volume_points, 12);
    const auto &pts = in->volume_envelope;
    ch.envelope_point = std::clamp(ch.envelope_point, 0, n - 1);
    // Moves on by at most one point a tick and holds at the last point; sustain and loop points
    // are not followed.
    if (ch.envelope_point + 1 < n && ch.envelope_tick >= pts[ch.envelope_point + 1][0]) ch.envelope_point++;
    const int k = ch.envelope_point;
    if (k + 1 < n && pts[k + 1][0] > pts[k][0]) {
      const int32_t x0 = pts[k][0], y0 = pts[k][1], x1 = pts[k + 1][0], y1 = pts[k + 1][1];
      const int32_t t = std::clamp(ch.envelope_tick, x0, x1);
      // Linear between two points: from (0, 64) to (16, 32), tick 4 gives (4 * 32 + 64 * 12) / 16
      // = 56. The test above keeps the divisor positive.
      ch.envelope_volume = ((t - x0) * y1 + y0 * (x1 - t)) / (x1 - x0);
    } else {
      ch.envelope_volume = pts[k + 1 < n ? k + 1 : k][1];
    }
    ch.envelope_volume = std::clamp(ch.envelope_volume, 0, 64);
    ch.envelope_tick++;
  } else {
    ch.envelope_volume = 64;
  }
}

void mix_channel(const xm_module *m, xm_channel &ch, int32_t *out, int count) {
  const xm_instrument *in = instrument_of(m, ch);
  // Both factors reach 64, so full gain is 4096 and the >> 12 below brings it back to unity.
  const int32_t gain = std::clamp(ch.volume, 0, 64) * std::clamp(ch.envelope_volume, 0, 64);
  if (!in || gain == 0) {
    memset(out, 0, sizeof(int32_t) * count);
    return;
  }
  const bool loops = in->loop_length > 0 && (in->type & 3);
  for (int k = 0; k < count; k++) {
    // Setting the volume to 0 makes later ticks take the silent path above until a row sets a
    // volume again.
    if (ch.position >= in->length || ch.position < 0) {
      ch.volume = 0;
      memset(out + k, 0, sizeof(int32_t) * (count - k));
      return;
    }
    // The top 8 of the 24 fraction bits weight the two neighbouring samples.
    const int32_t f = static_cast<int32_t>(ch.fraction >> 16);
    const int32_t v = (in->data[ch.position] * (256 - f) + in->data[ch.position + 1] * f) >> 8;
    out[k] = (v * gain) >> 12;
    const uint64_t advanced = uint64_t{ch.fraction} + ch.step;
    ch.fraction = static_cast<uint32_t>(advanced & 0xFFFFFF);
    const int64_t at = ch.position + static_cast<int64_t>(advanced >> 24);
    // The remainder handles a step longer than the loop itself: with start 100 and length 50,
    // position 153 lands on 103. Without a loop the position stops at length, which ends the sound
    // at the next output sample.
    const int64_t end = int64_t{in->loop_start} + in->loop_length;
    ch.position =
        static_cast<int32_t>(loops && at >= end ? in->loop_start + (at - in->loop_start) % in->loop_length
                                                : std::min<int64_t>(at, in->length));
  }
}

void read_row(xm_playstate *ps) {
  const xm_module *m = ps->module;
  const xm_pattern &pt = m->patterns[m->order[ps->order_position]];
  for (int c = 0; c < m->channels; c++)
    update_channel_row(ps, ps->channels[0][c], ps->row < pt.rows ? pt.cells[c][ps->row] : pt.cells[c][0]);
}

// Makes the next tick; false when the song has ended.
bool make_tick(xm_playstate *ps) {
  xm_module *m = ps->module;
  if (m->song_length <= 0) {
    ps->playing = 0;
    return false;
  }
  // A jump on the song's last row has no next row to fire it, so it is looked for here before the
  // song loops or ends.
  if (ps->order_position >= m->song_length) {
    bool jumped = false;
    for (int c = 0; c < m->channels; c++) {  // the first channel left on a jump sends the song there
      xm_channel &ch = ps->channels[0][c];
      if (ch.effect != XM_FX_POSITION_JUMP) continue;
      ps->order_position = ch.parameter < m->song_length ? ch.parameter : 0;
      ps->row = 0;
      ch.effect = XM_FX_NONE;
      jumped = true;
      break;
    }
    if (!jumped) {
      if (!ps->loop) {
        ps->playing = 0;
        return false;
      }
      ps->order_position = 0;
    }
  }
  for (int c = 0; c < XM_CHANNELS; c++) {
    // The copy is taken before this tick changes anything, so bank 1 can play the old sound on for
    // the crossfade. The large buffer is left out.
    memcpy(&ps->channels[1][c], &ps->channels[0][c], CHANNEL_STATE);
    ps->channels[0][c].arpeggio = 0;
  }
  if (ps->tick == 0) {
    ps->jump = -1;
    read_row(ps);
    // The row after the jump has been read by now; the target's row 0 is read over it within the
    // same tick. Any jump raised by that second read is dropped, so a tick jumps at most once.
    if (ps->jump >= 0) {
      ps->order_position = ps->jump < m->song_length ? ps->jump : 0;
      ps->row = 0;
      ps->jump = -1;
      read_row(ps);
      ps->jump = -1;
    }
  } else {
    for (int c = 0; c < m->channels; c++) update_channel_tick(ps->channels[0][c], ps->tick);
  }
  const int n = ps->samples_per_tick;
  int32_t old[CROSSFADE];
  for (int c = 0; c < m->channels; c++) {
    xm_channel &ch = ps->channels[0][c];
    update_pitch_and_envelope(m, ch);
    mix_channel(m, ch, ch.buffer, n);
    const int fade = std::min(CROSSFADE, n);
    mix_channel(m, ps->channels[1][c], old, fade);
    // At k = 0 the output is all old sound, at k = 64 half of each: old 1000 and new 0 give 500.
    for (int k = 0; k < fade; k++) ch.buffer[k] = (old[k] * (CROSSFADE - k) + ch.buffer[k] * k) >> 7;
  }
  // Position advances after mixing, so the end of the song is noticed on the next call and the
  // last tick is still heard.
  if (++ps->tick >= ps->ticks_per_row) {
    ps->tick = 0;
    const xm_pattern &pt = m->patterns[m->order[ps->order_position]];
    if (++ps->row >= pt.rows) {
      ps->row = 0;
      ps->order_position++;
    }
  }
  return true;
}

}  // namespace

int kelm_mix_xm_init(xm_module *m, xm_playstate *ps, int rate) {
  if (!m || !ps || m->bpm <= 0 || rate <= 0) return 1;
  // A tick lasts 2.5 / bpm seconds: 22050 Hz at bpm 125 gives 441 samples.
  const int64_t per_tick = int64_t{rate} * 5 / (2 * m->bpm);
  if (per_tick < 1 || per_tick > XM_TICK_SAMPLES) return 1;
  for (int bank = 0; bank < 2; bank++)
    for (int c = 0; c < XM_CHANNELS; c++) {
      memset(&ps->channels[bank][c], 0, CHANNEL_STATE);
      ps->channels[bank][c].number = c;
    }
  ps->module = m;
  ps->order_position = ps->row = ps->tick = 0;
  ps->ticks_per_row = std::max(m->tempo, 1);
  ps->samples_per_tick = static_cast<int32_t>(per_tick);
  // Marks the current tick as used up, so the first chunk request makes a tick before it reads any
  // buffer.
  ps->delivered = ps->samples_per_tick;
  ps->jump = -1;
  ps->loop = 0;
  ps->playing = 1;
  return 0;
}

void kelm_mix_xm_chunk(xm_playstate *ps, int16_t *buffer, int n) {
  if (!ps || !ps->module) return;
  const xm_module *m = ps->module;
  int done = 0;
  while (done < n && ps->playing) {
    // A tick may be spread over several calls. With 441-sample ticks, a request for 512 takes one
    // whole tick and 71 samples of the next, leaving 370 for later. When the song ends, the rest
    // of the caller's buffer stays untouched.
    if (ps->delivered < ps->samples_per_tick) {
      const int take = std::min(n - done, ps->samples_per_tick - ps->delivered);
      for (int k = 0; k < take; k++) {
        int32_t sum = 0;
        for (int c = 0; c < m->channels; c++) sum += ps->channels[0][c].buffer[ps->delivered + k];
        // The divisor is 3 whatever the channel count, so more than three loud channels can reach
        // the clamp.
        buffer[done + k] = static_cast<int16_t>(std::clamp(sum / 3, -32767, 32767));
      }
      done += take;
      ps->delivered += take;
      continue;
    }
    if (!make_tick(ps)) break;
    ps->delivered = 0;
  }
}

int kelm_calculate_xm_length(xm_module *m) {
  if (!m || m->song_length <= 0 || m->bpm <= 0) return 0;
  // Assumes 22,050 Hz and 64 rows for each order entry, and ignores jumps. Bpm 125, tempo 6 and
  // two entries give 441 * 6 * 64 * 2 = 338688 samples.
  const int64_t n = int64_t{110250 / (2 * m->bpm)} * m->tempo * 64 * m->song_length;
  return static_cast<int>(std::clamp<int64_t>(n, 0, INT32_MAX));
}

void kelm_mix_xm(xm_module *m, KelmSound *sound) {
  if (!m || !sound || sound->bits != 16) return;
  // The channel buffers alone take 1 MB (2 banks of 8, 64 KB each), so the state lives on the
  // heap.
  auto *ps = static_cast<xm_playstate *>(kelm_calloc(static_cast<int>(sizeof(xm_playstate))));
  if (!ps) return;
  if (kelm_mix_xm_init(m, ps, sound->frequency) == 0) {
    // Never more than the sound holds.
    const int n = std::min(kelm_calculate_xm_length(m), sound->sample_count);
    kelm_mix_xm_chunk(ps, reinterpret_cast<int16_t *>(kelm_sound_lock(sound)), n);
    kelm_sound_release(sound);
  }
  kelm_free(ps);
}

void kelm_stop_xm() {
  kelm_lock_audio();
  // Clearing playing is what keeps kelm_mix_xm_chunk away from the module, since xm_play.module
  // still holds the old pointer.
  xm_play.playing = 0;
  xm_current = nullptr;
  kelm_unlock_audio();
}
