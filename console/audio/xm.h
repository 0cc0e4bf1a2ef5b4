// The engine's tracker-module player: reader and writer of Extended Module files (one sample
// per instrument, up to 8 channels, 64 rows a pattern) and a renderer of 16-bit mono samples,
// chunk by chunk for the mixer or a whole song into a sample sound.
#pragma once
#include <cstdint>

constexpr int XM_CHANNELS = 8;
constexpr int XM_ROWS = 64;
constexpr int XM_TICK_SAMPLES = 16384;  // the longest tick a channel buffer holds

// The effects this player carries out, by their number in a cell's effect byte (the module
// format's own numbering, so the values are the file's); other numbers are kept and ignored.
enum XmEffect : int {
  XM_FX_ARPEGGIO = 0x0,  // with parameter 0 it plays nothing: the cleared effect
  XM_FX_NONE = XM_FX_ARPEGGIO,
  XM_FX_PORTA_UP = 0x1,
  XM_FX_PORTA_DOWN = 0x2,
  XM_FX_TONE_PORTA = 0x3,  // slide towards the target note
  XM_FX_VIBRATO = 0x4,
  XM_FX_VOLUME_SLIDE = 0xA,  // down only
  XM_FX_POSITION_JUMP = 0xB,
};
// The first note byte that stops the channel's sound rather than playing a note.
constexpr int XM_NOTE_OFF = 97;

struct xm_pattern {
  int32_t rows;
  uint8_t cells[XM_CHANNELS][XM_ROWS][5];  // note, instrument, volume byte, effect, parameter
};

struct xm_instrument {
  char name[22];
  char sample_name[22];
  int32_t samples;                          // 0 or 1
  int32_t length, loop_start, loop_length;  // in samples
  int16_t *data;                            // length + 1 samples: the last repeats sample 0
  int32_t volume;                           // 0-64
  int32_t finetune;                         // the byte read as signed: -128..127
  int32_t type;                             // bits 0-1 loop type, bit 4 16-bit
  int32_t panning;
  int32_t relative_note;
  uint8_t envelope_bytes[14];  // counts, sustain and loop points, types, vibrato: kept for the writer
  int32_t fadeout;
  int32_t volume_points;
  int16_t volume_envelope[12][2];  // x in ticks, y 0-64
  int32_t panning_points;
  int16_t panning_envelope[12][2];
};

struct xm_module {
  char name[20];
  int32_t song_length, restart, channels, flags, tempo, bpm;
  int32_t pattern_count;
  xm_pattern *patterns;
  int32_t instrument_count;
  xm_instrument *instruments;  // instrument_count + 1 entries; entry 0 is never played
  uint8_t order[256];
};

struct xm_channel {
  int32_t number, instrument, volume;
  int32_t envelope_point, envelope_tick, envelope_volume;
  int32_t effect, parameter, last_effect, last_parameter;  // effect: an XmEffect
  int32_t position;                                        // sample index
  uint32_t fraction;                                       // 24 bits
  uint32_t step;  // position increment per output sample, in 2^-24 samples
  int32_t vibrato_phase;
  int32_t note, fine, target;
  int32_t arpeggio;  // semitones added for this tick only
  int32_t buffer[XM_TICK_SAMPLES];
};

struct xm_playstate {
  xm_module *module;
  xm_channel channels[2][XM_CHANNELS];  // the current bank and the copy of the tick's start
  int32_t order_position, row, tick, ticks_per_row, samples_per_tick;
  int32_t jump;       // pending order position, -1 for none
  int32_t delivered;  // samples of the current tick already mixed out
  int32_t loop, playing;
};

extern xm_playstate xm_play;   // the play state the mixer pulls from
extern xm_module *xm_current;  // the module it plays, null for none

struct KelmFile;
struct KelmSound;

xm_module *kelm_create_xm();
void kelm_destroy_xm(xm_module *m);
xm_module *kelm_load_xm(const char *path);
xm_module *kelm_load_xm_from_file(KelmFile *f);    // null when refused
int kelm_save_xm(xm_module *m, const char *path);  // 0 written, 1 failed
int kelm_save_xm_to_file(xm_module *m, KelmFile *f);
// 0 ready; 1 refused (no module, or a tick longer than a channel buffer).
int kelm_mix_xm_init(xm_module *m, xm_playstate *ps, int rate);
void kelm_mix_xm_chunk(xm_playstate *ps, int16_t *buffer, int n);
int kelm_calculate_xm_length(xm_module *m);
void kelm_mix_xm(xm_module *m, KelmSound *sound);
// Stops the module the mixer plays.
void kelm_stop_xm();

// The sample step of a note (semitones) and fine pitch (1/256 semitone), in 2^-24 samples per
// output sample at 22,050 Hz; 1 for a negative note.
int32_t get_delta(int note, int fine);
