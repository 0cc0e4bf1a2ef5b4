// The editors' ints in the machine record (`pstate.editor_state`), by name. The shell resets
// them all to 0 for a new cart and then sets the first five (current sprite 1, sprite view at
// x 8, sfx octave 2, note volume 5), so those slots keep their places.
#pragma once

#include <cstdint>

#include "console/runtime/machine.h"

namespace ed {

enum Slot : int {
  kCurrentSprite = 0,
  kGfxViewX = 1,
  kGfxViewY = 2,
  kCurrentOctave = 3,
  kCurrentVolume = 4,
  kTool = 5,
  kGfxLayout,
  kMapLayout,
  kMusicMode,
  kOverviewShowsSfx,
  kSelW,
  kSelH,
  kGfxZoom,
  kMapZoom,
  kMapViewX,
  kMapViewY,
  kCurrentColour,
  kNavRow,
  kNavScroll,
  kBank,
  kHexMode,
  kAnimLoopStart,
  kAnimLoopEnd,
  kBrushSize,
  kLastShapeTool,
  kFullScreenChoice,
  kSelOriginX,
  kSelOriginY,
  // The sfx and music editors' view, as their undo states carry it.
  kCurrentSfx,
  kSfxAnchor,
  kCursorSfx,
  kCursorRow,
  kPatternRangeStart,
  kPatternRangeEnd,
  kSelectedSfxFirst,
  kSelectedSfxLast,
  kPatternScroll,  // the first pattern shown in the music view's strip
  kPattern,
  kSfxModeA,
  kSfxModeB,
  kRangeSelected,
  // A stroke of the sprite or map canvas: its tool, where it began and where it is, the
  // pencil's last point and the pan anchor with its 16.16 remainders.
  kStrokeTool,
  kStrokeStartX,
  kStrokeStartY,
  kStrokeX,
  kStrokeY,
  kLastSx,
  kLastSy,
  kPanAnchorX,
  kPanAnchorY,
  kPanFracX,
  kPanFracY,
  // The sfx editor's note cursor column, what new notes get, and the sfx shown on return to
  // its view.
  kCursorColumn,
  kCurrentInstrument,
  kCurrentEffect,
  kSfxInstrumentsMode,
  kShownSfx,
  kSlotCount
};
static_assert(kSlotCount <= (int)(sizeof pstate.editor_state / sizeof pstate.editor_state[0]));

inline int32_t &at(Slot s) { return pstate.editor_state[s]; }

// The layout of the sprite and map views (kGfxLayout, kMapLayout).
enum CanvasLayout : int {
  kLayoutNormal = 0,
  kLayoutLarge = 1,       // a large canvas under the tool bar
  kLayoutFullScreen = 3,  // the canvas on the whole screen
};

// The music view's mode (kMusicMode).
enum MusicMode : int {
  kMusicPatterns = 0,  // the pattern editor
  kMusicOverview = 1,  // the whole song, or the sfx with kOverviewShowsSfx
};

// The two ints that the sprite and map editors share: the size of the selected sprite block.
inline int32_t &sel_w() { return at(kSelW); }
inline int32_t &sel_h() { return at(kSelH); }
inline int32_t &tool() { return at(kTool); }
inline int32_t &current_sprite() { return at(kCurrentSprite); }

}  // namespace ed
