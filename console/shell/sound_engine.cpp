// The console's sound engine joined to the machine at start-up.
#include "console/shell/sound_engine.h"

#include "console/audio/audio.h"
#include "console/runtime/api_sound.h"
#include "console/runtime/machine.h"
#include "console/runtime/services.h"
#include "console/runtime/sound_state.h"
#include "engine/kelm.h"

// The table is static because install receives its address, which must stay valid after this
// function returns. The music mask and the pause counter are also passed by address, so later
// changes to them can be seen through those pointers.
void zandev_install_sound_engine() {
  static const SoundServices services = {
      .kelm_sound_init = kelm_sound_init,
      .kelm_set_post_mix_func = kelm_set_post_mix_func,
      .kelm_stop_all_sounds = kelm_stop_all_sounds,
      .kelm_play_sfx = kelm_play_sfx,
      .kelm_play_sfx_ex = kelm_play_sfx_ex,
      .kelm_stop_sfx = kelm_stop_sfx,
      .kelm_release_looping_zandev_channel = kelm_release_looping_zandev_channel,
      .kelm_play_zandev_song = kelm_play_zandev_song,
      .cmusic_stop = cmusic_stop,
      .kelm_music_is_playing = kelm_music_is_playing,
      .kelm_get_zandev_song_ticks = kelm_get_zandev_song_ticks,
      .kelm_get_zandev_song_pattern = kelm_get_zandev_song_pattern,
      .kelm_get_zandev_patterns_played = kelm_get_zandev_patterns_played,
      .kelm_get_sfx_playing_note = kelm_get_sfx_playing_note,
      .kelm_get_zandev_channel_sfx = kelm_get_zandev_channel_sfx,
      .kelm_audio_rec = [] { kelm_audio_rec(); },
      .kelm_any_sound_is_playing = kelm_any_sound_is_playing,
      .kelm_run_mixer_ahead =
          [](int ticks) {
            // Each pass overwrites the same buffer and the samples are dropped; a count of 0 or
            // less mixes nothing.
            int16_t scratch[KQ_TICK_SAMPLES];
            // Held across the whole loop, not per tick, so other holders of this lock cannot come
            // in between two ticks.
            kelm_lock_audio();
            for (int i = 0; i < ticks; i++)
              kelm_mixer_callback_0(nullptr, reinterpret_cast<uint8_t *>(scratch), sizeof scratch);
            kelm_unlock_audio();
          },
  };
  zandev_sound.install(&services);
  kelm_set_sound_inputs({pstate.audio_fx, &pstate.music_channel_mask, &zandev_sound_state.audio_paused});
}

namespace {

KelmMixerMoment moment_of(int slot, int now) {
  const mixer_state_history_record &r = *kelm_get_zandev_mixer_state(slot, now);
  return {r.sfx, r.note, r.pattern, r.patterns_played, r.ticks};
}

}  // namespace

void update_audio_moment_cache() {
  // One time serves every lookup, so the voices and the song describe the same moment.
  const int now = kelm_get_time();
  for (int v = 0; v < 4; v++) {
    // The whole moment is replaced, not just its sfx: voice 2 reads slot 2, then slot 6 if that
    // sfx is zero.
    channel_moments[v] = moment_of(v, now);
    if (!channel_moments[v].sfx) channel_moments[v] = moment_of(v + 4, now);
  }
  music_moment = moment_of(-1, now);
}
