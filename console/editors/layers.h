// Layer sets of the sprite and map editors: a selection mask, a floating picture of lifted map
// cells, a backup of the edited picture taken when an edit starts, and a few saved values.
// The sprite sheet's and the map's sets are made on first use and kept for the program's life.
#pragma once

struct KelmBitmap;

struct dbmp {
  KelmBitmap *selection;  // non-zero pixel = selected
  KelmBitmap *floating;   // lifted map cells, or null
  int float_x, float_y;
  KelmBitmap *backup;
  KelmBitmap *selection_backup;
  int copied_flags[256];  // first int -1: the copy holds no flags
  int flag_backup[256];
  int copy_rect[4];  // x, y, w, h of the sprites marked for moving; w 0 = none
};

dbmp *create_dbmp(int w, int h);
dbmp *gfx_layers();  // the sprite sheet's set
dbmp *map_layers();  // the map's set
// A new working cart: the sheet's and the map's selections, the map's lifted cells and the
// sprites marked for moving all belong to the cart that went, so they go too (the lifted cells
// are dropped, not put down on the new map).
void drop_picture_selections();

// Copies the picture into the backup and the selection's top-left 128x128 into its backup;
// the sprite sheet's set also keeps the working cart's sprite flags.
void backup_bmp(KelmBitmap *picture, dbmp *layers);
// 1 and the selection's bounding box (inclusive) when anything is selected, else 0 and the
// editor's default area.
int get_selected_area(dbmp *layers, int *x0, int *y0, int *x1, int *y1);
int selection_active(const KelmBitmap *mask);
