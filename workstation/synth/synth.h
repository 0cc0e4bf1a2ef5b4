// The workstation's synthesiser: sixteen channels that play instruments, tracks and patterns
// read from a 16 MB mirror of the audio owner's RAM. All state lives in one SonqMixer record;
// the program keeps one (sonq_program_mixer), tests make fresh ones (sonq_new_mixer).
//
// Arithmetic is integer: parameters in 16.16, gains with 4,096 as unity, samples saturated to
// -32,767 .. 32,767. Where the sound format wraps (32-bit parameter values, 16-bit samples) the
// wrap is done through unsigned helpers so it stays defined. Every RAM read goes through the
// masked accessors below, so no address a program can form reaches outside the mirror.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

constexpr int SONQ_CHANNELS = 16;
constexpr int SONQ_CHANNEL_RECORDS = 32;  // 16 channels and their 16 shadows
constexpr int SONQ_MAX_CHANNEL_NODES = 9;
constexpr int STEREO_NODE_INDEX = 8;
constexpr int SONQ_BUFFER_SAMPLES = 32768;
constexpr int SONQ_TICK_FRAMES = 367;
constexpr int SONQ_MAX_MIX_FRAMES = 8192;
constexpr uint32_t SONQ_RAM_SIZE = 1u << 24;
constexpr uint32_t SONQ_RAM_MASK = SONQ_RAM_SIZE - 1;
constexpr int32_t SONQ_MAX_BASE_ADDR = 0xF00000;
constexpr int32_t SONQ_LEVEL_FULL = 65280;  // 255 * 256, the top of every envelope

// Audio registers in the owner's RAM.
constexpr uint32_t SONQ_REG_MUTE = 0x547F;  // bit 2
constexpr uint32_t SONQ_REG_CHANNEL_SCALE = 0x5538;
constexpr uint32_t SONQ_REG_MUSIC_VOLUME = 0x5539;

// Instrument record layout (512 bytes at base + 0x10000 + 512 * i).
constexpr uint32_t SONQ_INST_AREA = 0x10000;
constexpr uint32_t SONQ_INST_SIZE = 512;
constexpr uint32_t SONQ_NODE_SIZE = 32;
constexpr uint32_t SONQ_ENV_OFFSET = 256;
constexpr uint32_t SONQ_ENV_SIZE = 24;
constexpr uint32_t SONQ_INST_FLAGS_OFFSET = 479;
constexpr uint32_t SONQ_WT_DESC_OFFSET = 480;
constexpr uint32_t SONQ_TRACK_AREA = 0x20000;
constexpr uint32_t SONQ_TRACK_SIZE = 328;
constexpr uint32_t SONQ_PATTERN_OFFSET = 256;
constexpr uint32_t SONQ_PATTERN_SIZE = 20;

enum SonqNodeKind : uint8_t {
  NODE_EMPTY = 0,
  NODE_GROUP = 1,
  NODE_OSC = 2,
  NODE_FILTER = 8,
  NODE_ECHO = 9,
  NODE_GAIN = 10
};
enum SonqCombineOp : uint8_t { OP_ADD = 0, OP_FM = 1, OP_MUL = 2, OP_XOR = 3, OP_OR = 4 };
enum SonqEnvelopeType : uint8_t { ENV_ADSR = 0, ENV_LFO = 1, ENV_DATA = 2 };

constexpr uint8_t NODE_FLAG_MUTE = 0x02;
constexpr uint8_t NODE_FLAG_FREE_PHASE = 0x08;
constexpr uint8_t INST_FLAG_RETRIGGER = 0x01;
constexpr uint8_t INST_FLAG_STEREO = 0x02;

// Modulated parameter flags (byte 0) and control bits (byte 3).
constexpr uint8_t MVAL_ADD_PARENT = 0x01;
constexpr uint8_t MVAL_MUL_PARENT = 0x02;
constexpr uint8_t MVAL_ENVELOPE = 0x04;
constexpr uint8_t MVAL_KEEP_ENV = 0x08;
constexpr uint8_t MVAL_RANDOM = 0x10;
constexpr uint8_t MVAL_INTEGER = 0x20;
constexpr uint8_t MVAL_DIVIDE = 0x20;  // in byte 3

constexpr uint8_t ENV_FLAG_INTERPOLATE = 0x01;
constexpr uint8_t ENV_FLAG_RANDOM_START = 0x08;
constexpr uint8_t ENV_FLAG_LOOP_ALL = 0x10;

struct NodeState {
  int32_t addr;
  int64_t phase;
  int64_t dx;
  int32_t freq_mul;
  int32_t freq_div;
  int32_t val[7];
  int32_t env_t[7];
  int32_t rnd[7];
  int64_t env_level[7];
  uint8_t parent;
  uint8_t op;
  uint8_t kind;
  uint8_t wt_slot;
  uint8_t flags;
  uint8_t extra;
  int32_t is_copy;
  int32_t twin;
  int32_t depth;
  int32_t fm_shift;
  int32_t wt_addr;
  int32_t wt_bits;
  int32_t wt_len;
  int32_t wt_count;
  // Fields below stay the slot's own when a stereo twin is copied in.
  int64_t flt_low;
  int64_t flt_high;
  int64_t flt_band;
  int64_t p2_low;
  int64_t p2_band;
  int64_t p2_in;
  int32_t echo_pos;
  int64_t echo_prev_delay;
  int64_t echo_prev_feedback;
  const int16_t *mod_input;
  int16_t *output;
};

struct SonqChannel {
  int32_t index;
  int32_t mix_vol;
  int32_t base_addr;
  int32_t inst;
  int32_t vol;
  int32_t pan;
  int32_t pitch;
  int32_t reserved;
  int32_t cur_pitch;
  int32_t pitch_step;
  int32_t cur_vol;
  int32_t vol_step;
  int32_t effect;
  int32_t effect_param;
  int32_t note_on;
  int32_t note_off_ticks;
  int32_t vib_phase, arp_step, arp_tick, alt_step, alt_tick;
  int32_t inst_flags;
  int32_t stereo;
  int32_t pitch_arg, vol_arg, inst_arg;
  int32_t row_effect, row_param;
  int32_t gain_l, gain_r;
  NodeState node_state[SONQ_MAX_CHANNEL_NODES];
  NodeState prev_node_state[SONQ_MAX_CHANNEL_NODES];
  int32_t playing;
  int32_t track_ticks;
  int32_t row;
  int32_t row_tick;
  int32_t end_row;
  int32_t track;
  int32_t track_addr;
  int32_t track_rows;
  int32_t speed;
  int32_t loop_start, loop_end;
  int32_t skip_rows;
  int32_t play_rows;
  int32_t is_music;
  int32_t pattern_ticks;
  int32_t tick_len;
  int32_t tick_pos, tick_fill;
};

struct SonqMixer {
  SonqChannel channel[SONQ_CHANNEL_RECORDS];
  int32_t volume;
  int32_t stereo_swap;
  int32_t music_base;
  int32_t music_mask;
  int32_t music_playing;
  int32_t music_pattern;
  int32_t fade_len, fade_tick, fade_from, fade_to, fade_vol, fade_acc;
  uint8_t ram[SONQ_RAM_SIZE];
  int16_t node_output[SONQ_CHANNEL_RECORDS * SONQ_MAX_CHANNEL_NODES][SONQ_BUFFER_SAMPLES];
  int16_t chan_output[SONQ_CHANNELS][SONQ_BUFFER_SAMPLES * 2];

  // Companions of the record.
  int32_t inited;
  int16_t gain_tri[16384];
  int16_t last_mixed_out[SONQ_MAX_MIX_FRAMES * 2];
  int32_t last_num_samples_mixed;
  int32_t choose_offset;
  int32_t out32[SONQ_MAX_MIX_FRAMES * 2];
  NodeState root_node;
  int16_t node_ramp_buf[SONQ_BUFFER_SAMPLES];  // the tick renderer's scratch for the echo ramp
  uint64_t rng;  // the synthesiser's own generator: random weights and start positions
  // Set by tests: every inner loop runs in its plain per-sample form, which the wide forms must
  // match sample for sample.
  bool reference_loops;

  // Records come zero-filled from the system, whose fresh pages are zero already: nothing is
  // written until it is used.
  static void *operator new(size_t size);
  static void operator delete(void *p) noexcept;
};

// A zero-filled record on the heap (about 37 MB); sonq_init still has to run on it.
std::unique_ptr<SonqMixer> sonq_new_mixer();
// The program's one record, made on first use.
SonqMixer &sonq_program_mixer();
// Installs the synthesiser's entries into the kernel's services, acting on the program record.
void synth_install();

// ---- State, RAM and control ----
int sonq_init(SonqMixer &m);  // on a zero-filled record; once done, again changes nothing
void sonq_seed(SonqMixer &m, uint64_t seed);
int32_t sonq_rand(SonqMixer &m);  // 0 .. 0x7FFFFFFF
void sonq_set_volume(SonqMixer &m, int32_t v);
void sonq_set_stereo_swap(SonqMixer &m, int32_t flag);
void sonq_set_channel_mix_vol(SonqMixer &m, int32_t c, int32_t v);
void sonq_set_channel_base_addr(SonqMixer &m, int32_t c, int32_t a);
void sonq_memcpy(SonqMixer &m, uint32_t a, const void *src, uint32_t n);
void sonq_memset(SonqMixer &m, uint32_t a, uint8_t value, uint32_t n);
void sonq_kill_all_audio(SonqMixer &m);
void sonq_stop_music(SonqMixer &m);
// Ends the note and the track; full also returns the channel to its defaults.
void kill_channel(SonqMixer &m, SonqChannel &chan, int full);
int32_t sonq_anything_is_playing(const SonqMixer &m);
int32_t sonq_get_active_channels(const SonqMixer &m);
int32_t sonq_get_channel_state(const SonqMixer &m, int32_t c, int32_t q, int16_t *buffer);
int32_t sonq_get_music_state(const SonqMixer &m, int32_t q);
SonqChannel *get_leftmost_nonlooping_channel(SonqMixer &m);
void reset_channel_state(SonqChannel &chan);
void prepare_nodes_for_new_instrument(SonqMixer &m, SonqChannel &chan);

// Masked mirror reads: every byte address wraps within the 16 MB.
inline uint8_t sonq_ram_u8(const SonqMixer &m, int64_t a) { return m.ram[uint64_t(a) & SONQ_RAM_MASK]; }
inline int8_t sonq_ram_s8(const SonqMixer &m, int64_t a) { return int8_t(sonq_ram_u8(m, a)); }
inline uint16_t sonq_ram_u16(const SonqMixer &m, int64_t a) {
  return uint16_t(sonq_ram_u8(m, a) | (sonq_ram_u8(m, a + 1) << 8));
}
inline int16_t sonq_ram_s16(const SonqMixer &m, int64_t a) { return int16_t(sonq_ram_u16(m, a)); }

// ---- Instruments and node state ----
struct WavetableDesc {
  int32_t addr;   // start * 256
  int32_t bits;   // log2 of the wave length, 0 .. 15
  int32_t len;    // 1 << bits
  int32_t count;  // 1 .. 256
};
int64_t sonq_instrument_addr(const SonqChannel &chan, int32_t inst);
int64_t sonq_envelope_addr(int64_t inst_addr, int32_t k);
WavetableDesc sonq_read_wavetable_desc(const SonqMixer &m, int64_t inst_addr, int32_t slot);
// Reads the node header at `addr` (bytes 0-3) and the wavetable of its slot into `ns`.
void sonq_load_node_header(const SonqMixer &m, NodeState &ns, int64_t inst_addr, int64_t addr);
bool is_mval_signed(int32_t kind, int32_t p);
int32_t get_env_duration(int32_t v);
int32_t get_channel_spd(const SonqChannel &chan);
int32_t get_spd(int32_t v, const SonqChannel &chan);

// ---- Oscillators and combine operations ----
int64_t sonq_get_dx_for_note(int32_t pitch, int32_t fine);
void render_node_tick_osc(const SonqMixer &m, NodeState &node, int32_t count);
// The same as a plain loop of one sample at a time, against which the wide form is checked.
void render_node_tick_osc_reference(const SonqMixer &m, NodeState &node, int32_t count);
void render_node_tick(const SonqMixer &m, NodeState &node, int32_t count);
void add_buffer(int16_t *dst, const int16_t *src, int32_t count);
void mul_buffer(int16_t *dst, const int16_t *src, int32_t count, int32_t shift_adjust);
void xor_buffer(int16_t *dst, const int16_t *src, int32_t count);
void or_buffer(int16_t *dst, const int16_t *src, int32_t count);
void add_buffer_split(int16_t *left, int16_t *right, int32_t gain_left, int32_t gain_right,
                      const int16_t *src, int32_t count);
void mul_buffer_split(int16_t *left, int16_t *right, int32_t gain_left, int32_t gain_right,
                      const int16_t *src, int32_t count, int32_t shift_adjust);
void xor_buffer_split(int16_t *left, int16_t *right, int32_t gain_left, int32_t gain_right,
                      const int16_t *src, int32_t count);
void or_buffer_split(int16_t *left, int16_t *right, int32_t gain_left, int32_t gain_right, const int16_t *src,
                     int32_t count);

// ---- Envelopes and modulated parameters ----
void evaluate_channel_node_parameters(SonqMixer &m, SonqChannel &chan);
int64_t eval_mval(SonqMixer &m, const SonqChannel &chan, NodeState &node, int32_t p, const uint8_t mval[4],
                  int64_t parent_value);
int64_t evaluate_mval2(SonqMixer &m, const SonqChannel &chan, NodeState &node, int32_t p,
                       const uint8_t mval[4], int32_t value_b, int32_t value_a);
int64_t evaluate_envelope(const SonqMixer &m, int64_t env_addr, int32_t t, const SonqChannel &chan,
                          int64_t held_level);
int64_t evaluate_envelope_adsr(const SonqMixer &m, int64_t env_addr, int32_t t, const SonqChannel &chan,
                               int64_t held_level);
int64_t evaluate_envelope_lfo(const SonqMixer &m, int64_t env_addr, int32_t t, const SonqChannel &chan);
int64_t evaluate_envelope_data(const SonqMixer &m, int64_t env_addr, int32_t t, const SonqChannel &chan);
int64_t evaluate_envelope_map();
void retrigger_mval_env_tick(SonqMixer &m, const SonqChannel &chan, NodeState &node, int32_t p,
                             const uint8_t mval[4]);

// ---- Effects and stereo placement ----
extern const std::array<int32_t, 256> stereo_contrib;  // pan gains, 4,096 is unity
void apply_fx_filter(NodeState &parent, NodeState &node, int32_t count);
void apply_fx_2pole_filter(NodeState &parent, NodeState &node, int32_t count);
void apply_fx_echo(NodeState &parent, NodeState &node, int32_t count);
// Copies from one echo line into another the samples that the echo's next `count` samples read
// before writing them: the buffer's first `count` (which its children and the tick ramp use)
// and every position its read head passes. A copy of the line made for that pass alone needs no
// more.
void copy_echo_line_for(const NodeState &node, int16_t *to, const int16_t *from, int32_t count);
void apply_fx_gain(const SonqMixer &m, NodeState &parent, NodeState &node, int32_t count);
void apply_fx_crush();
void apply_fx_node(const SonqMixer &m, NodeState &parent, NodeState &node, int32_t count);
void get_stereo_contributions(int32_t pan, int32_t *left, int32_t *right);

// ---- Channel effects per tick ----
// Moves the root values (volume, note, fine pitch) by the channel's effect letter; runs inside
// evaluate_channel_node_parameters once the root is built.
void apply_channel_effects(SonqMixer &m, SonqChannel &chan, NodeState &root);

// ---- Node tree and tick renderer ----
void grab_node_tree(SonqMixer &m, SonqChannel &chan);
void render_channel_tick(SonqMixer &m, SonqChannel &chan, int32_t count);

// ---- Note trigger ----
constexpr int32_t SONQ_PAN_KEEP = 0x7FFFFFFF;  // a pan argument that leaves the pan alone
void sonq_set_note(SonqMixer &m, int32_t channel, int32_t pitch, int32_t instrument, int32_t volume,
                   int32_t effect, int32_t param, int32_t retrigger, int32_t pan);
// The trigger with every argument left out: the note is released and nothing else given, so
// the tick length and the trigger's arguments reset and an idle channel's sounding pitch and
// volume fall back to its pitch and volume.
void sonq_release_note(SonqMixer &m, SonqChannel &chan);

// ---- Tracks, patterns and music ----
int32_t sonq_play_track(SonqMixer &m, int32_t track, int32_t channel, int32_t row_offset, int32_t row_count,
                        int32_t keep_state, int32_t pan, int32_t mix_vol, int32_t base_addr,
                        int32_t tick_offset);
void sonq_play_pattern(SonqMixer &m, int32_t pattern, int32_t ignored, int32_t tick_offset);
void sonq_play_music(SonqMixer &m, int32_t pattern, int32_t fade_ms, int32_t channel_mask, int32_t base_addr,
                     int32_t tick_offset);
void sonq_fade_out_music(SonqMixer &m, int32_t ms);
int32_t calc_pattern_ticks_to_play(SonqMixer &m);
void advance_pattern(SonqMixer &m);
void sonq_update_fade_tick(SonqMixer &m);
void update_channel_track_tick(SonqMixer &m, SonqChannel &chan);
void advance_channel_track_row(SonqMixer &m, SonqChannel &chan);

// ---- Mixing ----
int32_t mix_channel(SonqMixer &m, SonqChannel &chan, int32_t n, int16_t *out);
// Mixes min(n, 8,192) interleaved stereo frames into out; frames past 8,192 are not written.
int sonq_mix(SonqMixer &m, int16_t *out, int32_t n);
