// The sprite and map editors' clipboards and the keys that fill and use them: copy, cut and
// paste of sheet pixels (with the sprite flags of a copied block) through the host clipboard's
// picture text, copy and cut of map cells for the stamp tool, select-all of the map, and moving
// sprites together with the map cells that show them.
#pragma once

struct KelmBitmap;
struct zandev_cart;

// The last copied sheet pixels (8x8 of colour 0 at start) and map cells (one 0 cell at start).
KelmBitmap *gfx_clipboard();
KelmBitmap *map_clipboard();

// ctrl+c / ctrl+x of the sprite view: the selected area, or the current sprite block with its
// flags, into the clipboard and onto the host clipboard; cut also empties the area.
void sprite_copy(int cut);
// ctrl+v / ctrl+b: a picture on the host clipboard replaces the clipboard first (ctrl+b doubles
// it); the clipboard lands at the current sprite, with the kept flags while they still match.
void sprite_paste(int doubled);

// ctrl+c / ctrl+x of the map view: the selected cells (or the visible ones) into the map
// clipboard; cut without selected cells marks the current sprite block for moving instead.
void map_copy(int cut);
// ctrl+v: moves the marked sprites to the current sprite, re-pointing the map, as one undo step
// of both editors.
void map_paste_move();
void map_select_all();  // the top half of the map, or all of it when the top half is selected

// Moves the w x h sheet pixels at (x, y) with their flags to the current sprite and re-points
// the map cells that showed them: the selected cells, or rows 0-31 without a selection.
void move_map_sprites(int x, int y, int w, int h);

// The shared half of a cart record copied from the sheet into the map (or back), as console
// memory holds it, without touching the undo stacks.
void sync_shared_gfx_to_map(zandev_cart *cart);
void sync_shared_map_to_gfx(zandev_cart *cart);
