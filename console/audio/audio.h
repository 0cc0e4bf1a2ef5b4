// The console's sound engine: sfx and songs of a cart played on 16 mixer slots (0-3 sfx, 4-7
// the four song channels, slot s on voice s & 3), rendered in ticks of 183 samples at
// 22,050 Hz by the mixer callback on the engine's audio device. The main thread changes the
// slots only under the engine's counted audio lock; the audio thread takes no lock.
#pragma once
#include <cstdint>

struct zandev_cart;
struct sfx_record;
struct KelmFile;

constexpr int KQ_TICK_SAMPLES = 183;
constexpr int KQ_MIX_SLOTS = 16;
constexpr int KQ_SLOT_SAMPLES = 4096;  // the most one render fills per slot

// The waveform an oscillator record plays beyond a note's own (a NoteWaveform): the record's
// 64-sample wavetable, loaded from a custom instrument sfx.
constexpr int OSC_WAVE_WAVETABLE = 8;

// How a noise note sounds (OSC_NOIZ).
enum OscNoiz : int {
  NOIZ_OFF = 0,    // brown noise with clicks
  NOIZ_HOLD = 1,   // sample and hold
  NOIZ_GLIDE = 2,  // sample and hold, gliding from one held value to the next
};

// The oscillator record: 88 signed fields, named by these indices.
enum OscField {
  OSC_WAVE,         // a NoteWaveform, or OSC_WAVE_WAVETABLE
  OSC_PHASE,        // 0..65535
  OSC_DX,           // main phase increment
  OSC_PHASE2,       // detune phase, 0..131071
  OSC_DX2,          // detune phase increment
  OSC_NOISE,        // brown noise accumulator
  OSC_TOGGLE,       // noise half-rate toggle
  OSC_VOLUME,       // note volume x 256 after every effect
  OSC_PITCH,        // 16.16 semitones
  OSC_NOISE_PITCH,  // integer pitch for the noise gain
  OSC_SPIKE,        // noise click level
  OSC_HOLD_COUNT,   // sample-and-hold counter
  OSC_HOLD_A,
  OSC_HOLD_B,
  OSC_NOTE_VOLUME,  // 0-7
  OSC_NOTE_PITCH,   // 0-63
  OSC_NOTE_WAVE,    // 0-7
  OSC_INST_EFFECT,  // effect of the instrument note in use
  OSC_INST_FILTER,  // filter flags of the instrument sfx in use
  OSC_INST_DROP,    // 0-256
  OSC_DETUNE,
  OSC_BUZZ,
  OSC_NOIZ,  // an OscNoiz
  OSC_REVERB,
  OSC_WAVETABLE,  // 64 samples from here on
  OSC_FIELDS = OSC_WAVETABLE + 64
};
struct osc_state {
  int32_t f[OSC_FIELDS];
};

// A sample sound of the engine's containers and the node synthesiser; the console never
// plays one.
struct KelmSound {
  int32_t sample_count, bits, frequency, ready;
  uint8_t *data;  // sample_count x bits / 8 bytes
  int32_t loop, volume;
  int32_t slot;  // -1: on no slot
};

struct mixer_state_history_record {
  int32_t position, ticks;
  sfx_record *sfx;
  int32_t note, pattern, patterns_played;
};

struct mix_channel_state {
  int16_t output[KQ_SLOT_SAMPLES];
  KelmSound *sound;
  zandev_cart *cart;
  sfx_record *sfx;
  int32_t position, ticks, looping, voice;
  int16_t tick[KQ_TICK_SAMPLES];
  int32_t tick_pos;
  int16_t ring[8][KQ_TICK_SAMPLES];
  int32_t ring_write;
  int32_t song, pattern;
  osc_state osc;
  int32_t prev_pitch, prev_wave, prev_volume;
  int32_t prev_inst_pitch, prev_inst_wave, prev_inst_volume;
  int32_t inst_ticks;
  int32_t reverb, damping;
  int32_t countdown;
  int32_t hist_count, hist_stamp;
  mixer_state_history_record hist[64];
};

// The engine-wide sound state. The console's music position lives here, with the console's
// sound, not in the engine's record, which knows nothing of songs.
struct KelmSoundState {
  int32_t fade_vol = 65536, fade0 = 0, fade1 = 65536;  // 16.16 volumes
  int32_t fade_len = 0, fade_start_t = 0;              // milliseconds
  int32_t music_pattern = -1;                          // current pattern, -1 when none
  int32_t pattern_counter = 0;                         // patterns advanced since the last song start
  int32_t advanced_pattern = 0;
  int32_t last_callback_len = 1024;
  int32_t recording = 0;
};

extern mix_channel_state ms0[KQ_MIX_SLOTS];
extern mixer_state_history_record hist0;
extern KelmSoundState ksound;

// What the sound engine reads of the machine above it, on the audio thread. A null entry
// reads as 0.
struct KelmSoundInputs {
  const int32_t *voice_registers;     // 0x5F40-0x5F43: bit v strong, bit v + 4 weak for voice v
  const int32_t *music_reserve_mask;  // bit v keeps automatic sfx placement off voice v
  const int32_t *audio_paused;        // the device plays silence while not 0
};
void kelm_set_sound_inputs(const KelmSoundInputs &inputs);
// The clock of the fades (engine milliseconds by default); tests set their own.
void kelm_set_sound_clock(int (*now_ms)());

// Start-up and locking.
// Hands the engine's containers the chunks and destruction of sample sounds and synthesisers.
void kelm_install_sound_items();
int kelm_sound_init(int rate, int channels);
void kelm_sound_exit();
void kelm_lock_audio();
void kelm_unlock_audio();

// Sfx.
int kelm_play_sfx_ex(sfx_record *sfx, int first_note, int note_count, zandev_cart *cart, int channel);
int kelm_play_sfx(sfx_record *sfx, zandev_cart *cart);
void kelm_stop_sfx(sfx_record *sfx);
void kelm_release_looping_zandev_channel(int slot);

// Songs.
void kelm_play_zandev_song(zandev_cart *cart, int pattern, int fade_ms);
void kelm_stop_zandev_song(zandev_cart *cart);
void cmusic_stop(void *music, int fade_ms);
void kelm_update_music_fading();
void kelm_stop_all_sounds();

// Queries.
int kelm_zandev_song_is_playing(zandev_cart *cart);
int kelm_music_is_playing();
int kelm_get_sfx_playing_note(sfx_record *sfx);
sfx_record *kelm_get_zandev_channel_sfx(int slot);  // null outside 0-15
int kelm_any_sound_is_playing();
int kelm_get_zandev_song_ticks();
int kelm_get_zandev_song_pattern();
int kelm_get_zandev_patterns_played();

// The music's volume, 0..256 (the sound's is console/runtime/volume.h's).
void kelm_set_music_volume(int volume);

// Sample sounds.
KelmSound *kelm_create_sound(int sample_count, int bits);
void kelm_destroy_sound(KelmSound *sound);
void kelm_stop_sound(KelmSound *sound);
uint8_t *kelm_sound_lock(KelmSound *sound);
void kelm_sound_release(KelmSound *sound);
void csound_set_frequency(KelmSound *sound, int frequency);

// The mixer: the device callback, and the render that exports and editors call directly
// (holding the audio lock). Without a requested format a render makes 22,050 Hz mono.
void kelm_mixer_callback(void *userdata, uint8_t *stream, int len);
void kelm_mixer_callback_0(void *userdata, uint8_t *stream, int len);
void kelm_set_post_mix_func(void (*hook)(int16_t *samples, int count));
mixer_state_history_record *kelm_get_zandev_mixer_state(int slot, int time_ms);
KelmFile *kelm_audio_rec();
KelmFile *kelm_audio_end();

// Renders sfx 0-63 (pattern -1) or the song from pattern 0-63 (sfx -1) of the cart into a
// 22,050 Hz mono 16-bit WAV file until it ends, at most max_ticks ticks. 0 written, else 1.
// Whatever played before is stopped.
int kelm_render_wav(zandev_cart *cart, int sfx, int pattern, int max_ticks, const char *path);

// Parts of the mixer, exposed for its tests.
void mix_osc_tick_new(osc_state *osc, int16_t *buffer, int count, mix_channel_state *slot);
void calculate_osc_state(mix_channel_state *slot, osc_state *osc);
int32_t kelm_pitch_to_dx(int32_t pitch);
void mix_sfx_tick(mix_channel_state *slot, int16_t *buffer);
int get_pattern_ticks_length(zandev_cart *cart, const int *channels);
int16_t kelm_soft_clip(int32_t a, int32_t b);
