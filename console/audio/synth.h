// The engine's node synthesiser: a graph of up to 32 nodes (generators and processors, each
// with parameters that another node's output can modulate sample by sample) rendered offline
// into a 16-bit sample sound. Values are 16.16 fixed point (1.0 = 65536); a render works at
// four internal samples per output sample. Records travel in the engine's containers ("CSYN").
#pragma once
#include <cstdint>

struct KelmSound;
struct KelmFile;

constexpr int KELM_SYNTH_NODES = 32;
constexpr int KELM_SYNTH_PARAMS = 16;
constexpr int KELM_SYNTH_TABLE = 64;

enum { SYNTH_EMPTY = 0, SYNTH_GENERATOR = 1, SYNTH_PROCESSOR = 2 };
// Generator shapes.
enum {
  SYNTH_TRIANGLE = 1,
  SYNTH_PULSE,
  SYNTH_SINE,
  SYNTH_NOISE,
  SYNTH_WAVETABLE,
  SYNTH_SEMITONES,
  SYNTH_SAMPLE
};
// Processor shapes.
enum { SYNTH_FILTER = 1, SYNTH_DELAY, SYNTH_CLIP, SYNTH_MIX };

// How a parameter takes its modulator node's sample.
enum {
  SYNTH_MOD_OFF = 0,       // the base alone
  SYNTH_MOD_ADD = 1,       // base + the modulator's sample
  SYNTH_MOD_MULTIPLY = 2,  // their 16.16 product
};
struct kelm_synth_param {
  int32_t base, value, modulator, mode;  // mode: a SYNTH_MOD_ value
};

struct kelm_synth_node {
  int32_t kind, shape, loop;
  kelm_synth_param p[KELM_SYNTH_PARAMS];
  int8_t table[KELM_SYNTH_TABLE];
  int32_t table_size;  // 1-64 (0 reads as 64)
  int32_t *buffer;     // one value per internal sample; null until evaluated
  int32_t busy;        // set while the node is being evaluated: a modulator cycle reads silence
};

struct kelm_synth {
  int32_t length;  // internal samples
  int32_t seed;    // of the engine's random generator while rendering
  kelm_synth_node nodes[KELM_SYNTH_NODES];
  KelmSound *output;  // made by the first render that is given no sound
  int32_t rendering;
  int32_t next_node;    // 0-32
  int32_t output_node;  // -1: none
};

// The longest synthesiser read from a container, in internal samples (about 47 seconds).
constexpr int32_t KELM_SYNTH_MAX_LENGTH = 1 << 22;
// flags bit 0: keep the node buffers after a render.
constexpr int KELM_SYNTH_KEEP_BUFFERS = 1;

kelm_synth *kelm_create_synth(int n);  // n output samples; null when out of memory
void kelm_destroy_synth(kelm_synth *synth);
int kelm_synth_generate(kelm_synth *synth, KelmSound *sound, int flags);  // 0
int kelm_synth_generate_slice(kelm_synth *synth, KelmSound *sound, int flags);
void kelm_synth_clear_buffers(kelm_synth *synth);

// The "CSYN" chunk: 0 written, 1 failed. Only nodes 0-15 and their parameters 0-7 are stored.
int kelm_serialise_synth(const kelm_synth *synth, KelmFile *f);
// The record of a "CSYN" payload, with `left` bytes present; null when the payload is refused.
kelm_synth *kelm_read_synth(KelmFile *f, int64_t left);
