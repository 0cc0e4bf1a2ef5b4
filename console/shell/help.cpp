// The built-in help: a fixed, ordered table of pages, each under one or more topic names,
// printed onto the console line by line. Five pages also draw a small figure.
#include "console/shell/help.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "console/editors/editors.h"
#include "console/runtime/circle.h"
#include "console/runtime/machine.h"
#include "console/runtime/raster.h"
#include "console/runtime/report.h"
#include "console/shell/services.h"
#include "console/shell/shell.h"
#include "engine/gfx.h"

// The pages' text: help_pages.txt beside this file, compiled in by the build
// (cmake/embed.cmake), so the program holds exactly the file's bytes.
extern const char help_pages_text[];
extern const std::size_t help_pages_text_size;

namespace {

// help_pages.txt holds the pages in table order. "@" starts a page with its names (separated by
// blanks); each further line starts with its kind: "h" a syntax heading (colour 14), "H" a list
// heading (colour 6), "t" plain text (6), "c" code (7), "k" code that acts on the machine or the
// host (7, like "c"), "l" topic names (12), "n" a note (13), "=" an empty line, "g" the row of
// pattern glyphs, "f" the page's figure. Empty lines are skipped.
//
// An example is a run of "c" lines (those beginning "> " are typed at the prompt one by one,
// the others are typed as one piece) and the "t" lines right after it are what it prints; the
// help tests run every example and compare. "k" lines (run, load, shutdown ...) are not run.

enum class Figure { none, glyphs, cos, atan2, pal, fillp };

struct HelpLine {
  char kind;
  std::string text;
};
struct HelpPage {
  std::vector<std::string> names;
  std::vector<HelpLine> lines;
  Figure figure = Figure::none;
};

const std::vector<HelpPage> &pages() {
  static const std::vector<HelpPage> table = [] {
    std::vector<HelpPage> t;
    std::string_view rest(help_pages_text, help_pages_text_size);
    while (!rest.empty()) {
      const size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (line.empty()) continue;
      if (line[0] == '@') {
        t.emplace_back();
        std::string_view names = line.substr(1);
        while (!names.empty()) {
          const size_t blank = names.find(' ');
          if (blank != 0) t.back().names.emplace_back(names.substr(0, blank));
          names = blank == std::string_view::npos ? std::string_view() : names.substr(blank + 1);
        }
        continue;
      }
      HelpLine l{line[0], line.size() > 2 ? std::string(line.substr(2)) : std::string()};
      t.back().lines.push_back(l);
    }
    static constexpr struct {
      const char *name;
      Figure figure;
    } figures[] = {{"glyphs", Figure::glyphs},
                   {"cos", Figure::cos},
                   {"atan2", Figure::atan2},
                   {"pal", Figure::pal},
                   {"fillp", Figure::fillp}};
    for (HelpPage &p : t)
      for (const auto &f : figures)
        if (p.names[0] == f.name) p.figure = f.figure;
    return t;
  }();
  return table;
}

KelmBitmap *console_screen() { return pstate.displays[0]; }

// Fill-pattern rectangles drawn through the rasteriser with the pattern register set for each.
void rectfill_with_pattern(int32_t pattern, int x0, int y0, int x1, int y1, int colour) {
  const int32_t saved = pstate.fill_pattern;
  pstate.fill_pattern = pattern;
  draw_rectfill(console_screen(), x0, y0, x1, y1, colour);
  pstate.fill_pattern = saved;
}

void draw_glyph_patterns(int y) {
  static constexpr uint16_t patterns[16] = {0x0000, 0x5A5A, 0x511F, 0x7D7D, 0xB81E, 0xF9A0, 0x51BF, 0xB5C0,
                                            0x99A0, 0xB120, 0xA0E1, 0x9B40, 0xF600, 0xB160, 0x1B1F, 0xF5C0};
  for (int i = 0; i < 16; i++) {
    int32_t p = (int16_t)patterns[i];
    if (p < 0) p -= 1;
    rectfill_with_pattern(p, 8 * i, y - 15, 8 * i + 6, y - 5, i % 2 ? 9 : 6);
  }
}

void draw_angle_diagram(int y, const char *label) {
  KelmBitmap *s = console_screen();
  draw_circle(s, 34, y - 34, 20, 7);
  kelm_line(s, 34, y - 34, 48, y - 48, 14);
  draw_circle(s, 34, y - 34, 1, 7);
  draw_circle(s, 48, y - 48, 1, 7);
  draw_text(s, "x,y", 28, y - 30, 13);
  draw_text(s, label, 54, y - 53, 13);
  static constexpr struct {
    const char *text;
    int tx, ty, x0, y0, x1, y1;
  } ticks[] = {{"0.0", 57, -36, 54, -34, 52, -34},
               {"0.25", 27, -61, 34, -54, 34, -52},
               {"0.5", 1, -36, 14, -34, 16, -34},
               {"0.75", 27, -11, 34, -14, 34, -16}};
  for (const auto &t : ticks) {
    draw_text(s, t.text, t.tx, y + t.ty, 6);
    kelm_line(s, t.x0, y + t.y0, t.x1, y + t.y1, 7);
  }
}

void draw_palette_grid(int y) {
  KelmBitmap *s = console_screen();
  for (int r = 0; r < 4; r++)
    for (int k = 0; k < 4; k++) {
      const int c = 4 * r + k, x0 = 2 + 12 * k, y0 = y - 40 + 10 * r;
      kelm_rectfill(s, x0, y0, 13 + 12 * k, y - 31 + 10 * r, (uint32_t)c);
      char number[8];
      snprintf(number, sizeof number, "%2d", c);
      draw_text(s, number, x0 + 2, y0 + 2, c == 7 ? 5 : 7);
    }
}

void draw_fill_samples(int y) {
  static constexpr struct {
    int32_t pattern;
    int colour, x0, y0, x1, y1;
  } samples[] = {{0x8421, 0x78, 4, -29, 60, -21},
                 {0x50A0, 0x78, 64, -29, 120, -21},
                 {0xB81D, 0x2E, 4, -11, 40, 0},
                 {0x51BF, 0x2E, 44, -11, 80, 0},
                 {0x7ADF, 0x2E, 84, -11, 120, 0}};
  for (const auto &s : samples) rectfill_with_pattern(s.pattern, s.x0, y + s.y0, s.x1, y + s.y1, s.colour);
}

void draw_figure(Figure f) {
  const int y = pstate.cursor_y;
  switch (f) {
    case Figure::glyphs:
      draw_glyph_patterns(y);
      break;
    case Figure::cos:
      draw_angle_diagram(y, "x+cos(a), y+sin(a)");
      break;
    case Figure::atan2:
      draw_angle_diagram(y, "x+dx, y+dy");
      break;
    case Figure::pal:
      draw_palette_grid(y);
      break;
    case Figure::fillp:
      draw_fill_samples(y);
      break;
    case Figure::none:
      break;
  }
}

void print_page(const HelpPage &page) {
  for (const HelpLine &l : page.lines) {
    switch (l.kind) {
      case 'h':
        zan_print_col(("\x80 " + l.text).c_str(), 14);
        break;
      case 'H':
        zan_print_col(("\x80 " + l.text).c_str(), 6);
        break;
      case 'c':
      case 'k':
        zan_print_col(l.text.c_str(), 7);
        break;
      case 'l':
        zan_print_col(l.text.c_str(), 12);
        break;
      case 'n':
        zan_print_col(l.text.c_str(), 13);
        break;
      case 'g': {
        static constexpr uint8_t glyphs[16] = {128, 129, 130, 132, 133, 134, 135, 136,
                                               137, 138, 140, 141, 144, 146, 147, 149};
        zan_print_col(std::string(glyphs, glyphs + 16).c_str(), 6);
        break;
      }
      case 'f':
        draw_figure(page.figure);
        break;
      case '=':
        zan_print("");
        break;
      default:
        zan_print_col(l.text.c_str(), 6);
        break;
    }
  }
}

bool page_matches(const HelpPage &page, std::string_view topic) {
  for (const std::string &n : page.names)
    if (topic == n) return true;
  const unsigned char c = topic.size() == 1 ? (unsigned char)topic[0] : 0;
  return page.figure == Figure::glyphs && c >= 128 && c <= 153;
}

bool is_topic_name(std::string_view topic) {
  for (const HelpPage &p : pages())
    for (const std::string &n : p.names)
      if (topic == n) return true;
  return false;
}

}  // namespace

int help_page_count() { return (int)pages().size(); }

std::vector<std::string> help_page_lines(int page) {
  std::vector<std::string> lines;
  if (page < 0 || page >= help_page_count()) return lines;
  for (const HelpLine &l : pages()[(size_t)page].lines)
    lines.push_back(std::string(1, l.kind) + " " + l.text);
  return lines;
}

std::vector<std::string> help_topic_names() {
  std::vector<std::string> all;
  for (const HelpPage &p : pages()) all.insert(all.end(), p.names.begin(), p.names.end());
  return all;
}

namespace {

// From the code editor, each matching page starts on a cleared screen so that the last one is
// what stays in view.
void print_topic(std::string_view topic, bool from_editor) {
  cursor_cr();
  if (topic.size() >= 2 && topic.front() == '<' && topic.back() == '>' && !is_topic_name(topic)) {
    zan_print_col("type the topic without <>. e.g.:", 13);
    zan_print("help gfx");
    return;
  }
  int printed = 0;
  for (const HelpPage &page : pages())
    if (page_matches(page, topic)) {
      if (from_editor) {
        kelm_clear_bitmap(pstate.displays[0]);
        pstate.cursor_x = pstate.cursor_y = 0;
      }
      print_page(page);
      printed++;
    }
  if (printed) {
    zan_print("");
  } else {
    zan_print_col("topic not found:", 13);
    zan_print(std::string(topic).c_str());
  }
}

}  // namespace

void print_help_topic(const char *text) {
  if (text) {
    print_topic(text, false);
    return;
  }
  std::string word;
  if (code_cursor_word(&word)) print_topic(word, true);
}

void zandev_install_help() {
  // Other providers fill the rest of this table: only the help entry changes here.
  zandev_shell_tools.install_entries(
      [](ShellToolServices &tools) { tools.zandev_help_topic = print_help_topic; });
}
