// The browser as the platform layer's host: the part of the host library that the window,
// presentation, pump, controller and audio modules call, answered by the page. The frame goes
// to the page's canvas, the sound to Web Audio, gamepads come from the Gamepad API; keys and
// the pointer reach the pump through its input seam (web/input.cpp). Single-threaded: the
// browser runs the frame loop and the audio callback on the one main thread.
#include <SDL.h>
#include <emscripten.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/platform/sdl2.h"
#include "engine/platform/web/web.h"

struct SDL_Window {
  int w, h;
};
struct SDL_Renderer {
  int unused;
};
struct SDL_Texture {
  int w, h;
  std::vector<uint8_t> rgba;  // the canvas's byte order
};
struct _SDL_GameController {
  int index;
};

namespace {

SDL_Window the_window{0, 0};
SDL_Renderer the_renderer{0};
_SDL_GameController pads[kWebMaxPads];
std::string last_error;

// The page's canvas is the window. Its backing store keeps the square display's size whatever
// window is asked for: the page shows the canvas square at any size, in full screen too, so a
// window of another shape would be drawn squeezed. An image of the frame's size is drawn into
// it with smoothing off.
EM_JS(void, web_canvas_size, (int w, int h), {
  var c = Module.canvas;
  if (c && (c.width != w || c.height != h)) {
    c.width = w;
    c.height = h;
  }
});

// Full screen belongs to the page: the element shown is the canvas's frame on the page (its
// parent, the page's own full-screen button shows the same), or the canvas alone when it sits
// straight in the page's body. The player asks for it by making a full-screen window (Alt+Enter,
// the pause menu) and follows it when the page or the browser changes it (the button, Esc).
EM_JS(void, web_full_screen, (int on), {
  var c = Module.canvas;
  if (!c || !document.fullscreenEnabled) return;
  var shown = document.fullscreenElement;
  if (on && !shown) {
    var e = c.parentElement && c.parentElement != document.body ? c.parentElement : c;
    var asked = e.requestFullscreen();
    if (asked && asked.catch) asked.catch(function(){});
  } else if (!on && shown) {
    var left = document.exitFullscreen();
    if (left && left.catch) left.catch(function(){});
  }
});

EM_JS(void, web_follow_full_screen, (), {
  document.addEventListener(
      "fullscreenchange", function() {
        if (Module._web_full_screen_changed)
          Module._web_full_screen_changed(document.fullscreenElement ? 1 : 0);
      });
});

EM_JS(void, web_canvas_clear, (int r, int g, int b), {
  var c = Module.canvas;
  if (!c) return;
  var ctx = c.getContext("2d");
  ctx.fillStyle = "rgb(" + r + "," + g + "," + b + ")";
  ctx.fillRect(0, 0, c.width, c.height);
});

EM_JS(void, web_canvas_draw, (const uint8_t *rgba, int w, int h, int x, int y, int dw, int dh), {
  var c = Module.canvas;
  if (!c || w <= 0 || h <= 0) return;
  if (!Module.frameCanvas || Module.frameCanvas.width != w || Module.frameCanvas.height != h) {
    Module.frameCanvas = document.createElement("canvas");
    Module.frameCanvas.width = w;
    Module.frameCanvas.height = h;
    Module.frameImage = Module.frameCanvas.getContext("2d").createImageData(w, h);
  }
  Module.frameImage.data.set(HEAPU8.subarray(rgba, rgba + w * h * 4));
  Module.frameCanvas.getContext("2d").putImageData(Module.frameImage, 0, 0);
  var ctx = c.getContext("2d");
  ctx.imageSmoothingEnabled = false;
  ctx.drawImage(Module.frameCanvas, x, y, dw, dh);
});

// Web Audio at the mixer's own rate. The context starts suspended until the page has been
// clicked or a key pressed (browsers allow sound only after that); the page's first such
// event resumes it (Module.resumeAudio).
EM_JS(int, web_audio_open, (int rate, int channels, int frames), {
  var AC = window.AudioContext || window.webkitAudioContext;
  if (!AC) return 0;
  var ctx;
  try {
    ctx = new AC({sampleRate : rate});
  } catch (e) {
    return 0;
  }
  var size = 256;
  while (size < frames && size < 16384) size *= 2;
  var node = ctx.createScriptProcessor(size, 0, channels);
  node.onaudioprocess = function(e) {
    var out = e.outputBuffer;
    var n = out.length;
    var ptr = Module._web_audio_render(n);
    var samples = HEAP16.subarray(ptr >> 1, (ptr >> 1) + n * channels);
    for (var ch = 0; ch < channels; ch++) {
      var data = out.getChannelData(ch);
      for (var i = 0; i < n; i++) data[i] = samples[i * channels + ch] / 32768;
    }
  };
  node.connect(ctx.destination);
  Module.audioContext = ctx;
  Module.audioNode = node;
  Module.resumeAudio = function() {
    if (ctx.state != "running") ctx.resume();
  };
  return 1;
});

EM_JS(void, web_audio_close, (), {
  if (Module.audioNode) Module.audioNode.disconnect();
  if (Module.audioContext) Module.audioContext.close();
  Module.audioNode = Module.audioContext = null;
  Module.resumeAudio = function(){};
});

SDL_AudioSpec audio_spec{};
bool audio_open = false, audio_paused = true;
std::vector<int16_t> audio_buffer;

// What web_read_pad finds at a gamepad slot.
enum PadKind : int {
  PAD_ABSENT = 0,           // nothing connected
  PAD_OTHER_LAYOUT = 1,     // a pad the browser maps in its own way
  PAD_STANDARD_LAYOUT = 2,  // the Gamepad API's standard layout
};

// Gamepads as the Gamepad API's standard layout reports them, polled once per frame; returns a
// PadKind.
EM_JS(int, web_read_pad, (int index, int *axes, int *buttons), {
  var pads = navigator.getGamepads ? navigator.getGamepads() : [];
  var p = pads[index];
  if (!p || !p.connected) return 0;
  for (var a = 0; a < 4; a++) HEAP32[(axes >> 2) + a] = a < p.axes.length ? Math.round(p.axes[a] * 32767) : 0;
  for (var b = 0; b < 17; b++) {
    var btn = b < p.buttons.length ? p.buttons[b] : null;
    HEAP32[(buttons >> 2) + b] = btn ? Math.round((typeof btn == "object" ? btn.value : btn) * 32767) : 0;
  }
  return p.mapping == "standard" ? 2 : 1;
});

struct PadState {
  int kind = PAD_ABSENT;  // PadKind
  int axes[4] = {};
  int buttons[17] = {};
};
PadState pad_state[kWebMaxPads];

// The host library's buttons in the Gamepad API's standard order.
constexpr int kButtonOf[SDL_CONTROLLER_BUTTON_MAX] = {
    0,   // A
    1,   // B
    2,   // X
    3,   // Y
    8,   // back
    16,  // guide
    9,   // start
    10,  // left stick
    11,  // right stick
    4,   // left shoulder
    5,   // right shoulder
    12,  // up
    13,  // down
    14,  // left
    15,  // right
};

}  // namespace

// ---------------------------------------------------------------------------------------
// What the page's frame loop calls

extern "C" EMSCRIPTEN_KEEPALIVE int16_t *web_audio_render(int frames) {
  const int channels = audio_spec.channels ? audio_spec.channels : 1;
  audio_buffer.assign(static_cast<size_t>(frames) * channels, 0);
  if (audio_open && !audio_paused && audio_spec.callback)
    audio_spec.callback(audio_spec.userdata, reinterpret_cast<Uint8 *>(audio_buffer.data()),
                        static_cast<int>(audio_buffer.size() * sizeof(int16_t)));
  return audio_buffer.data();
}

void web_full_screen_install() { web_follow_full_screen(); }

// The page went into full screen or out of it (its button, the browser's Esc): the player's
// screen mode follows, so that its next toggle goes the other way.
extern "C" EMSCRIPTEN_KEEPALIVE void web_full_screen_changed(int on) {
  if (kelm_get_windowed() == (on ? 1 : 0)) kelm_set_windowed(on ? 0 : 1);
}

void web_poll_pads(void (*changed)(int index, bool added)) {
  for (int i = 0; i < kWebMaxPads; i++) {
    PadState now;
    now.kind = web_read_pad(i, now.axes, now.buttons);
    const bool was = pad_state[i].kind != PAD_ABSENT, is = now.kind != PAD_ABSENT;
    pad_state[i] = now;
    if (was != is && changed) changed(i, is);
  }
}

// ---------------------------------------------------------------------------------------
// Start-up, errors, hints, time

extern "C" {

int SDL_Init(Uint32) { return 0; }
int SDL_InitSubSystem(Uint32) { return 0; }
void SDL_QuitSubSystem(Uint32) {}
void SDL_Quit() {}
Uint32 SDL_WasInit(Uint32) { return 0; }
void SDL_GetVersion(SDL_version *v) {
  if (v) *v = SDL_version{2, 0, 0};
}
const char *SDL_GetError() { return last_error.c_str(); }
void SDL_ClearError() { last_error.clear(); }
SDL_bool SDL_SetHint(const char *, const char *) { return SDL_TRUE; }
const char *SDL_GetHint(const char *) { return nullptr; }
Uint32 SDL_GetTicks() { return static_cast<Uint32>(emscripten_get_now()); }
// The browser owns the frame's timing: nothing here may block it.
void SDL_Delay(Uint32) {}
void SDL_free(void *p) { std::free(p); }
void *SDL_memset(void *dst, int c, size_t len) { return std::memset(dst, c, len); }
int SDL_strcasecmp(const char *a, const char *b) { return strcasecmp(a, b); }

// Threads: the page runs one thread; work that asks for another is refused.
SDL_Thread *SDL_CreateThread(SDL_ThreadFunction, const char *, void *) {
  last_error = "no threads in the browser";
  return nullptr;
}
void SDL_DetachThread(SDL_Thread *) {}

// ---------------------------------------------------------------------------------------
// Displays and the window

int SDL_GetNumVideoDrivers() { return 1; }
const char *SDL_GetVideoDriver(int index) { return index == 0 ? "browser" : nullptr; }
const char *SDL_GetCurrentVideoDriver() { return "browser"; }
int SDL_GetNumVideoDisplays() { return 1; }
const char *SDL_GetDisplayName(int index) { return index == 0 ? "page" : nullptr; }
int SDL_GetDisplayBounds(int index, SDL_Rect *r) {
  if (index != 0 || !r) return -1;
  *r = SDL_Rect{0, 0, kWebDisplayW, kWebDisplayH};
  return 0;
}
int SDL_GetNumDisplayModes(int index) { return index == 0 ? 1 : 0; }
int SDL_GetDisplayMode(int index, int mode, SDL_DisplayMode *m) {
  if (index != 0 || mode != 0 || !m) return -1;
  *m = SDL_DisplayMode{SDL_PIXELFORMAT_ARGB8888, kWebDisplayW, kWebDisplayH, 60, nullptr};
  return 0;
}
int SDL_GetDesktopDisplayMode(int index, SDL_DisplayMode *m) { return SDL_GetDisplayMode(index, 0, m); }
int SDL_GetCurrentDisplayMode(int index, SDL_DisplayMode *m) { return SDL_GetDisplayMode(index, 0, m); }

// The page keeps its own title (the cart's name, set as the page starts).
SDL_Window *SDL_CreateWindow(const char *, int, int, int, int, Uint32) {
  the_window.w = kWebDisplayW;
  the_window.h = kWebDisplayH;
  web_canvas_size(kWebDisplayW, kWebDisplayH);
  web_full_screen(!kelm_get_windowed());
  return &the_window;
}
void SDL_DestroyWindow(SDL_Window *) {}
Uint32 SDL_GetWindowID(SDL_Window *w) { return w ? 1 : 0; }
int SDL_GetWindowDisplayIndex(SDL_Window *) { return 0; }
void SDL_GetWindowSize(SDL_Window *w, int *x, int *y) {
  if (x) *x = w ? w->w : 0;
  if (y) *y = w ? w->h : 0;
}
void SDL_GetWindowPosition(SDL_Window *, int *x, int *y) {
  if (x) *x = 0;
  if (y) *y = 0;
}
void SDL_SetWindowTitle(SDL_Window *, const char *) {}
void SDL_SetWindowIcon(SDL_Window *, SDL_Surface *) {}
void SDL_SetWindowGrab(SDL_Window *, SDL_bool) {}
void SDL_RaiseWindow(SDL_Window *) {}
SDL_Window *SDL_GetKeyboardFocus() { return &the_window; }
int SDL_ShowCursor(int) { return 0; }
void SDL_WarpMouseInWindow(SDL_Window *, int, int) {}
SDL_Surface *SDL_GetWindowSurface(SDL_Window *) { return nullptr; }
int SDL_UpdateWindowSurface(SDL_Window *) { return -1; }
SDL_Surface *SDL_CreateRGBSurfaceFrom(void *, int, int, int, int, Uint32, Uint32, Uint32, Uint32) {
  return nullptr;
}
void SDL_FreeSurface(SDL_Surface *) {}
int SDL_LockSurface(SDL_Surface *) { return 0; }
void SDL_UnlockSurface(SDL_Surface *) {}
int SDL_GL_SetAttribute(SDL_GLattr, int) { return 0; }
SDL_GLContext SDL_GL_CreateContext(SDL_Window *) { return nullptr; }

// ---------------------------------------------------------------------------------------
// The renderer: one canvas

int SDL_GetNumRenderDrivers() { return 1; }
int SDL_GetRenderDriverInfo(int index, SDL_RendererInfo *info) {
  if (index != 0 || !info) return -1;
  *info = SDL_RendererInfo{};
  info->name = "canvas";
  info->flags = SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC | SDL_RENDERER_TARGETTEXTURE;
  info->num_texture_formats = 1;
  info->texture_formats[0] = SDL_PIXELFORMAT_ARGB8888;
  return 0;
}
SDL_Renderer *SDL_CreateRenderer(SDL_Window *, int, Uint32) { return &the_renderer; }
void SDL_DestroyRenderer(SDL_Renderer *) {}
int SDL_GetRendererInfo(SDL_Renderer *, SDL_RendererInfo *info) { return SDL_GetRenderDriverInfo(0, info); }

SDL_Texture *SDL_CreateTexture(SDL_Renderer *, Uint32 format, int, int w, int h) {
  if (format != SDL_PIXELFORMAT_ARGB8888 || w <= 0 || h <= 0) return nullptr;
  auto *t = new SDL_Texture{w, h, {}};
  t->rgba.assign(static_cast<size_t>(w) * h * 4, 0);
  return t;
}
void SDL_DestroyTexture(SDL_Texture *t) { delete t; }
int SDL_SetTextureScaleMode(SDL_Texture *, SDL_ScaleMode) { return 0; }

// Pixels arrive as 32-bit words 0xAARRGGBB; the canvas takes the bytes R, G, B, A.
int SDL_UpdateTexture(SDL_Texture *t, const SDL_Rect *rect, const void *pixels, int pitch) {
  if (!t || rect || !pixels) return -1;
  for (int y = 0; y < t->h; y++) {
    const auto *s = reinterpret_cast<const uint32_t *>(static_cast<const uint8_t *>(pixels) + y * pitch);
    uint8_t *d = t->rgba.data() + static_cast<size_t>(y) * t->w * 4;
    for (int x = 0; x < t->w; x++, d += 4) {
      const uint32_t c = s[x];
      d[0] = static_cast<uint8_t>(c >> 16);
      d[1] = static_cast<uint8_t>(c >> 8);
      d[2] = static_cast<uint8_t>(c);
      d[3] = 255;
    }
  }
  return 0;
}

namespace {
SDL_Color draw_colour{0, 0, 0, 255};
}
int SDL_SetRenderDrawColor(SDL_Renderer *, Uint8 r, Uint8 g, Uint8 b, Uint8 a) {
  draw_colour = SDL_Color{r, g, b, a};
  return 0;
}
int SDL_RenderClear(SDL_Renderer *) {
  web_canvas_clear(draw_colour.r, draw_colour.g, draw_colour.b);
  return 0;
}
int SDL_RenderCopy(SDL_Renderer *, SDL_Texture *t, const SDL_Rect *, const SDL_Rect *dst) {
  if (!t) return -1;
  const SDL_Rect d = dst ? *dst : SDL_Rect{0, 0, the_window.w, the_window.h};
  web_canvas_draw(t->rgba.data(), t->w, t->h, d.x, d.y, d.w, d.h);
  return 0;
}
// The canvas shows what was drawn when the browser paints after this frame.
void SDL_RenderPresent(SDL_Renderer *) {}

// ---------------------------------------------------------------------------------------
// Keyboard, pointer, events: the pump takes these from its input seam, which the page feeds.

const Uint8 *SDL_GetKeyboardState(int *n) {
  if (n) *n = 0;
  return nullptr;
}
SDL_Keymod SDL_GetModState() { return KMOD_NONE; }
Uint32 SDL_GetMouseState(int *x, int *y) {
  if (x) *x = 0;
  if (y) *y = 0;
  return 0;
}
int SDL_PollEvent(SDL_Event *) { return 0; }
SDL_Keycode SDL_GetKeyFromScancode(SDL_Scancode s) { return web_keycode_of(s); }
const char *SDL_GetScancodeName(SDL_Scancode s) { return web_scancode_name(s); }

// Clipboard: the page has no synchronous access to it.
int SDL_SetClipboardText(const char *) { return -1; }
char *SDL_GetClipboardText() { return static_cast<char *>(std::calloc(1, 1)); }
SDL_bool SDL_HasClipboardText() { return SDL_FALSE; }

// ---------------------------------------------------------------------------------------
// Audio

int SDL_GetNumAudioDrivers() { return 1; }
const char *SDL_GetAudioDriver(int index) { return index == 0 ? "webaudio" : nullptr; }
const char *SDL_GetCurrentAudioDriver() { return audio_open ? "webaudio" : nullptr; }
int SDL_OpenAudio(SDL_AudioSpec *want, SDL_AudioSpec *obtained) {
  if (!want || want->format != AUDIO_S16LSB || audio_open) {
    last_error = "unsupported audio request";
    return -1;
  }
  if (!web_audio_open(want->freq, want->channels, want->samples)) {
    last_error = "no Web Audio in this browser";
    return -1;
  }
  audio_spec = *want;
  audio_open = true;
  audio_paused = true;
  if (obtained) *obtained = audio_spec;
  return 0;
}
void SDL_PauseAudio(int pause) { audio_paused = pause != 0; }
// The callback runs on the main thread between frames, never during one.
void SDL_LockAudio() {}
void SDL_UnlockAudio() {}
void SDL_CloseAudio() {
  if (!audio_open) return;
  web_audio_close();
  audio_open = false;
}

// ---------------------------------------------------------------------------------------
// Controllers: every pad is a game controller in the standard layout.

int SDL_NumJoysticks() {
  int n = 0;
  for (int i = 0; i < kWebMaxPads; i++)
    if (pad_state[i].kind != PAD_ABSENT) n = i + 1;
  return n;
}
SDL_bool SDL_IsGameController(int index) {
  return index >= 0 && index < kWebMaxPads && pad_state[index].kind != PAD_ABSENT ? SDL_TRUE : SDL_FALSE;
}
int SDL_GameControllerAddMapping(const char *) { return -1; }
SDL_GameController *SDL_GameControllerOpen(int index) {
  if (!SDL_IsGameController(index)) return nullptr;
  pads[index].index = index;
  return &pads[index];
}
void SDL_GameControllerClose(SDL_GameController *) {}
const char *SDL_GameControllerName(SDL_GameController *) { return "gamepad"; }
char *SDL_GameControllerMapping(SDL_GameController *) { return nullptr; }
SDL_Joystick *SDL_GameControllerGetJoystick(SDL_GameController *c) {
  return reinterpret_cast<SDL_Joystick *>(c);
}
SDL_JoystickID SDL_JoystickInstanceID(SDL_Joystick *j) {
  return j ? reinterpret_cast<_SDL_GameController *>(j)->index : -1;
}
SDL_bool SDL_GameControllerGetAttached(SDL_GameController *c) {
  return c && pad_state[c->index].kind != PAD_ABSENT ? SDL_TRUE : SDL_FALSE;
}
Sint16 SDL_GameControllerGetAxis(SDL_GameController *c, SDL_GameControllerAxis axis) {
  if (!c || axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) return 0;
  const PadState &p = pad_state[c->index];
  if (axis < 4) return static_cast<Sint16>(p.axes[axis]);
  return static_cast<Sint16>(p.buttons[axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT ? 6 : 7]);
}
Uint8 SDL_GameControllerGetButton(SDL_GameController *c, SDL_GameControllerButton b) {
  if (!c || b < 0 || b >= SDL_CONTROLLER_BUTTON_MAX) return 0;
  return pad_state[c->index].buttons[kButtonOf[b]] > 16384 ? 1 : 0;
}
SDL_Joystick *SDL_JoystickOpen(int) { return nullptr; }
void SDL_JoystickClose(SDL_Joystick *) {}
const char *SDL_JoystickName(SDL_Joystick *) { return "gamepad"; }
int SDL_JoystickNumAxes(SDL_Joystick *) { return 4; }
int SDL_JoystickNumButtons(SDL_Joystick *) { return 17; }
int SDL_JoystickNumBalls(SDL_Joystick *) { return 0; }
Sint16 SDL_JoystickGetAxis(SDL_Joystick *, int) { return 0; }
Uint8 SDL_JoystickGetButton(SDL_Joystick *, int) { return 0; }

}  // extern "C"
