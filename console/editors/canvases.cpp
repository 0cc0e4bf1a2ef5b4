// The sprite and map canvases. So far they mark the canvas area and pass the wheel on to the
// frame, which zooms the view.
#include "console/editors/editors.h"
#include "engine/gui.h"

void vhand_gfx_spriter(guie *e, int x, int y, int buttons, int event) {
  if (event == KELM_GUI_WHEEL) vhand_editor_frame(e, x, y, buttons, event);
}

void vhand_map_editor(guie *e, int x, int y, int buttons, int event) {
  if (event == KELM_GUI_WHEEL) vhand_editor_frame(e, x, y, buttons, event);
}
