// The page's keys and pointer into the pump's input seam: the browser's key codes become the
// host library's scancodes, typed characters text input, and pointer positions window pixels
// of the canvas (whatever size the page shows it at).
#include <emscripten.h>

#include <cstdio>
#include <cstring>

#include "engine/platform/input.h"
#include "engine/platform/web/web.h"

namespace {

// Carries the page's key, text, pointer and wheel events into the pump's input seam.
// web_input_install enables the seam, fills the page's table from browser code to scancode, and
// only then starts the listeners, which look each key up in that table. From there an event passes
// through one of the exported web_ functions to the seam. The key table below also serves the
// opposite direction, giving the key code and the readable name of a scancode.
struct KeyName {
  SDL_Scancode scancode;
  const char *code;  // the browser's KeyboardEvent.code
  const char *name;
  SDL_Keycode key;  // 0: the scancode's own key code
};

// Holds the keys whose browser codes follow no counting pattern; letters, digits, F1 to F12 and
// the keypad digits are computed in code_of instead. A new key outside those ranges needs a row
// here, or the page will ignore it.
constexpr KeyName kKeys[] = {
    {SDL_SCANCODE_RETURN, "Enter", "Return", SDLK_RETURN},
    {SDL_SCANCODE_ESCAPE, "Escape", "Escape", SDLK_ESCAPE},
    {SDL_SCANCODE_BACKSPACE, "Backspace", "Backspace", SDLK_BACKSPACE},
    {SDL_SCANCODE_TAB, "Tab", "Tab", SDLK_TAB},
    {SDL_SCANCODE_SPACE, "Space", "Space", SDLK_SPACE},
    {SDL_SCANCODE_MINUS, "Minus", "-", SDLK_MINUS},
    {SDL_SCANCODE_EQUALS, "Equal", "=", SDLK_EQUALS},
    {SDL_SCANCODE_LEFTBRACKET, "BracketLeft", "[", SDLK_LEFTBRACKET},
    {SDL_SCANCODE_RIGHTBRACKET, "BracketRight", "]", SDLK_RIGHTBRACKET},
    {SDL_SCANCODE_BACKSLASH, "Backslash", "\\", SDLK_BACKSLASH},
    {SDL_SCANCODE_SEMICOLON, "Semicolon", ";", SDLK_SEMICOLON},
    {SDL_SCANCODE_APOSTROPHE, "Quote", "'", SDLK_QUOTE},
    {SDL_SCANCODE_GRAVE, "Backquote", "`", SDLK_BACKQUOTE},
    {SDL_SCANCODE_COMMA, "Comma", ",", SDLK_COMMA},
    {SDL_SCANCODE_PERIOD, "Period", ".", SDLK_PERIOD},
    {SDL_SCANCODE_SLASH, "Slash", "/", SDLK_SLASH},
    {SDL_SCANCODE_CAPSLOCK, "CapsLock", "CapsLock", 0},
    {SDL_SCANCODE_PRINTSCREEN, "PrintScreen", "PrintScreen", 0},
    {SDL_SCANCODE_SCROLLLOCK, "ScrollLock", "ScrollLock", 0},
    {SDL_SCANCODE_PAUSE, "Pause", "Pause", 0},
    {SDL_SCANCODE_INSERT, "Insert", "Insert", 0},
    {SDL_SCANCODE_HOME, "Home", "Home", 0},
    {SDL_SCANCODE_PAGEUP, "PageUp", "PageUp", 0},
    {SDL_SCANCODE_DELETE, "Delete", "Delete", SDLK_DELETE},
    {SDL_SCANCODE_END, "End", "End", 0},
    {SDL_SCANCODE_PAGEDOWN, "PageDown", "PageDown", 0},
    {SDL_SCANCODE_RIGHT, "ArrowRight", "Right", 0},
    {SDL_SCANCODE_LEFT, "ArrowLeft", "Left", 0},
    {SDL_SCANCODE_DOWN, "ArrowDown", "Down", 0},
    {SDL_SCANCODE_UP, "ArrowUp", "Up", 0},
    {SDL_SCANCODE_NUMLOCKCLEAR, "NumLock", "Numlock", 0},
    {SDL_SCANCODE_KP_DIVIDE, "NumpadDivide", "Keypad /", 0},
    {SDL_SCANCODE_KP_MULTIPLY, "NumpadMultiply", "Keypad *", 0},
    {SDL_SCANCODE_KP_MINUS, "NumpadSubtract", "Keypad -", 0},
    {SDL_SCANCODE_KP_PLUS, "NumpadAdd", "Keypad +", 0},
    {SDL_SCANCODE_KP_ENTER, "NumpadEnter", "Keypad Enter", 0},
    {SDL_SCANCODE_KP_PERIOD, "NumpadDecimal", "Keypad .", 0},
    {SDL_SCANCODE_LCTRL, "ControlLeft", "Left Ctrl", 0},
    {SDL_SCANCODE_LSHIFT, "ShiftLeft", "Left Shift", 0},
    {SDL_SCANCODE_LALT, "AltLeft", "Left Alt", 0},
    {SDL_SCANCODE_LGUI, "MetaLeft", "Left GUI", 0},
    {SDL_SCANCODE_RCTRL, "ControlRight", "Right Ctrl", 0},
    {SDL_SCANCODE_RSHIFT, "ShiftRight", "Right Shift", 0},
    {SDL_SCANCODE_RALT, "AltRight", "Right Alt", 0},
    {SDL_SCANCODE_RGUI, "MetaRight", "Right GUI", 0},
};

// The browser's code of a key, for the page's table (index = scancode).
void code_of(int s, char *out, size_t cap) {
  // An empty result means the scancode has no browser code, and web_input_install then skips it.
  out[0] = 0;
  if (s >= SDL_SCANCODE_A && s <= SDL_SCANCODE_Z) {
    std::snprintf(out, cap, "Key%c", 'A' + (s - SDL_SCANCODE_A));
  } else if (s >= SDL_SCANCODE_1 && s <= SDL_SCANCODE_0) {
    // The scancodes run 1 to 9 and then 0, so the remainder turns the tenth one into 0: offset 9
    // gives 10 % 10, "Digit0". The keypad digits below are ordered the same way.
    std::snprintf(out, cap, "Digit%d", (s - SDL_SCANCODE_1 + 1) % 10);
  } else if (s >= SDL_SCANCODE_F1 && s <= SDL_SCANCODE_F12) {
    std::snprintf(out, cap, "F%d", s - SDL_SCANCODE_F1 + 1);
  } else if (s >= SDL_SCANCODE_KP_1 && s <= SDL_SCANCODE_KP_0) {
    std::snprintf(out, cap, "Numpad%d", (s - SDL_SCANCODE_KP_1 + 1) % 10);
  } else {
    for (const KeyName &k : kKeys)
      if (k.scancode == s) std::snprintf(out, cap, "%s", k.code);
  }
}

EM_JS(void, web_add_code, (const char *code, int scancode), {
  Module.scancodes = Module.scancodes || {};
  Module.scancodes[UTF8ToString(code)] = scancode;
});

// Listens on the window: keys go to the player whichever element has the focus. Keys the
// browser would act on itself (scrolling, going back) are kept from it, except with ctrl or
// the system key held and the keys that reload or open the developer tools.
// clang-format off
EM_JS(void, web_listen, (), {
  var resume = function() {
    // The function exists only once a sound device has been opened, hence the test.
    if (Module.resumeAudio) Module.resumeAudio();
  };
  var key = function(e, down) {
    // Comes before the filters below, so that even a key the player doesn't use can start the
    // sound.
    resume();
    // F11 is the browser's own full-screen window, not the page's full screen.
    if (e.code == "F11") return;
    // The code names the key's physical position, so the scancode doesn't depend on the keyboard
    // layout.
    var s = Module.scancodes[e.code];
    // A key missing from the table is left wholly to the browser, its default action included.
    if (s == undefined) return;
    Module._web_key(s, down ? 1 : 0);
    // A one-character key value is typed text, while "Enter" or "Shift" are names. With ctrl, alt
    // or the system key held the press is a shortcut and gives no text. The key itself is sent
    // first, then its character.
    if (down && e.key && e.key.length == 1 && !e.ctrlKey && !e.metaKey && !e.altKey)
      Module._web_char(e.key.codePointAt(0));
    if (e.ctrlKey || e.metaKey || e.code == "F5" || e.code == "F12") return;
    e.preventDefault();
  };
  window.addEventListener("keydown", function(e) { key(e, true); });
  window.addEventListener("keyup", function(e) { key(e, false); });
  // A key released while the page had no focus never reports its release.
  window.addEventListener("blur", function() { Module._web_release_keys(); });
  var c = Module.canvas;
  if (!c) return;
  var at = function(e) {
    // Read anew for each event, since the page can move or resize the canvas at any time.
    var r = c.getBoundingClientRect();
    // Scales from page pixels to canvas pixels: for a canvas 256 wide shown 512 wide, a pointer
    // 100 from the left edge gives 50. A canvas shown with no width gives 0 instead of a division
    // by zero.
    var x = r.width > 0 ? Math.floor((e.clientX - r.left) * c.width / r.width) : 0;
    var y = r.height > 0 ? Math.floor((e.clientY - r.top) * c.height / r.height) : 0;
    Module._web_mouse_move(x, y);
  };
  // The host library numbers buttons 1 left, 2 middle, 3 right; the browser 0, 1, 2.
  c.addEventListener("mousemove", at);
  c.addEventListener("mousedown", function(e) {
    resume();
    // Sends the position before the button, so the press lands where the pointer is even if no
    // move came before it.
    at(e);
    // The matching release is listened for on the window, so a drag that ends outside the canvas
    // still lets the button go.
    Module._web_mouse_button(e.button + 1, 1);
    e.preventDefault();
  });
  window.addEventListener("mouseup", function(e) { Module._web_mouse_button(e.button + 1, 0); });
  c.addEventListener("contextmenu", function(e) { e.preventDefault(); });
  c.addEventListener("wheel", function(e) {
    // The browser counts scrolling down as positive, the seam gets up as 1. Only the sign is used,
    // so each event is one step whatever unit the browser measures in.
    Module._web_wheel(e.deltaY < 0 ? 1 : e.deltaY > 0 ? -1 : 0);
    // Stops the page from scrolling; this takes effect because the listener is registered with
    // passive set to false.
    e.preventDefault();
  }, {passive: false});
  window.addEventListener("touchstart", resume);
});
// clang-format on

}  // namespace

extern "C" {
EMSCRIPTEN_KEEPALIVE void web_key(int scancode, int down) { kelm_seam_key(scancode, down); }
EMSCRIPTEN_KEEPALIVE void web_release_keys() {
  // Each key still held gets an ordinary release through the seam, so none stays down after the
  // focus is lost.
  for (int s = 0; s < SDL_NUM_SCANCODES; s++)
    if (kelm_get_key_state(s)) kelm_seam_key(s, 0);
}
EMSCRIPTEN_KEEPALIVE void web_char(int c) {
  // Five zeroed bytes hold the longest UTF-8 sequence, four bytes, and its terminator.
  char text[5] = {};
  if (c < 0x80) {
    text[0] = static_cast<char>(c);
  } else if (c < 0x800) {
    // The shift binds tighter than the bitwise or. U+00E9 gives 0xC3 here and 0xA9 from its low
    // six bits on the next line.
    text[0] = static_cast<char>(0xC0 | c >> 6);
    text[1] = static_cast<char>(0x80 | (c & 63));
  } else if (c < 0x10000) {
    // Three bytes of 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
    text[0] = static_cast<char>(0xE0 | c >> 12);
    text[1] = static_cast<char>(0x80 | (c >> 6 & 63));
    text[2] = static_cast<char>(0x80 | (c & 63));
  } else {
    text[0] = static_cast<char>(0xF0 | c >> 18);
    text[1] = static_cast<char>(0x80 | (c >> 12 & 63));
    text[2] = static_cast<char>(0x80 | (c >> 6 & 63));
    text[3] = static_cast<char>(0x80 | (c & 63));
  }
  kelm_seam_text(text);
}
EMSCRIPTEN_KEEPALIVE void web_mouse_move(int x, int y) { kelm_seam_mouse_move(x, y); }
EMSCRIPTEN_KEEPALIVE void web_mouse_button(int button, int down) { kelm_seam_mouse_button(button, down); }
EMSCRIPTEN_KEEPALIVE void web_wheel(int y) {
  // A purely sideways scroll arrives as 0 and is dropped.
  if (y) kelm_seam_mouse_wheel(0, y);
}
}

SDL_Keycode web_keycode_of(SDL_Scancode s) {
  // Letters give the lower-case key code, whether or not shift is held.
  if (s >= SDL_SCANCODE_A && s <= SDL_SCANCODE_Z) return SDLK_a + (s - SDL_SCANCODE_A);
  if (s >= SDL_SCANCODE_1 && s <= SDL_SCANCODE_9) return SDLK_1 + (s - SDL_SCANCODE_1);
  // Zero needs its own line: its scancode follows 9, but its character comes before 1.
  if (s == SDL_SCANCODE_0) return SDLK_0;
  for (const KeyName &k : kKeys)
    if (k.scancode == s && k.key) return k.key;
  // Keys without a character of their own get the host library's code derived from the scancode.
  return SDL_SCANCODE_TO_KEYCODE(s);
}

const char *web_scancode_name(SDL_Scancode s) {
  // Shared by all computed names: the next call that computes one overwrites it, so a caller that
  // keeps a name must copy it. Names from the table are constants and stay valid.
  static char name[16];
  for (const KeyName &k : kKeys)
    if (k.scancode == s) return k.name;
  if (s >= SDL_SCANCODE_A && s <= SDL_SCANCODE_Z) {
    std::snprintf(name, sizeof name, "%c", 'A' + (s - SDL_SCANCODE_A));
  } else if (s >= SDL_SCANCODE_1 && s <= SDL_SCANCODE_0) {
    std::snprintf(name, sizeof name, "%d", (s - SDL_SCANCODE_1 + 1) % 10);
  } else if (s >= SDL_SCANCODE_F1 && s <= SDL_SCANCODE_F12) {
    std::snprintf(name, sizeof name, "F%d", s - SDL_SCANCODE_F1 + 1);
  } else {
    // A scancode with no name gives an empty string, not null.
    return "";
  }
  return name;
}

void web_input_install() {
  kelm_seam_enable(1);
  char code[24];
  for (int s = 0; s < SDL_NUM_SCANCODES; s++) {
    code_of(s, code, sizeof code);
    // The page makes its own string from the buffer, so the buffer can be reused for the next
    // scancode.
    if (code[0]) web_add_code(code, s);
  }
  // Must come after the loop, because the key listener reads the table without checking that it
  // exists.
  web_listen();
}
