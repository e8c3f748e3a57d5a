#include "shown_text.hpp"

#include <algorithm>
#include <iterator>

namespace {

// Code points that do not show as themselves, as sorted, merged [first, last]
// ranges: every character of the general categories Cc (C0, DEL and C1
// controls), Cf (format characters), Zl and Zp (line and paragraph
// separators) and Zs (spaces) but the plain blank U+0020. Taken from
// UnicodeData.txt of Unicode 15.0.0 (Debian's unicode-data,
// /usr/share/unicode/UnicodeData.txt), where a range of code points stands as
// a "<..., First>" line and a "<..., Last>" line, by this Python 3 script (its
// output then formatted by clang-format):
//   ranges, first = [], None
//   for line in open("UnicodeData.txt"):
//       code, name, category = line.split(";")[:3]
//       cp = int(code, 16)
//       if name.endswith(", First>"): first = cp; continue
//       lo = first if name.endswith(", Last>") else cp
//       if category in ("Cc", "Cf", "Zl", "Zp", "Zs") and cp != 0x20:
//           if ranges and ranges[-1][1] + 1 == lo: ranges[-1][1] = cp
//           else: ranges.append([lo, cp])
//   for lo, hi in ranges: print("    {0x%04X, 0x%04X}," % (lo, hi))
struct code_point_range {
  char32_t first;
  char32_t last;
};
const code_point_range hidden_code_points[] = {
    {0x0000, 0x001F},   {0x007F, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},
    {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},
    {0x08E2, 0x08E2},   {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},
    {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

bool is_hidden(char32_t code_point) {
  const code_point_range* const end = std::end(hidden_code_points);
  const code_point_range* const above = std::upper_bound(
      std::begin(hidden_code_points), end, code_point,
      [](char32_t point, const code_point_range& range) { return point < range.first; });
  return above != std::begin(hidden_code_points) && code_point <= (above - 1)->last;
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// A byte that an 8-bit terminal takes as a C1 control.
bool is_c1_control(char byte) {
  const unsigned char c = static_cast<unsigned char>(byte);
  return c >= 0x80 && c <= 0x9F;
}

// The length of the well-formed UTF-8 sequence that begins at text[i], with
// its code point in code_point, or 0 when the bytes there form none.
std::size_t utf8_sequence_at(const std::string& text, std::size_t i, char32_t& code_point) {
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  const std::size_t length = sequence_length(lead);
  if (length == 1) {
    code_point = lead;
    return lead < 0x80 ? 1 : 0;
  }
  // The smallest code point of each length: a smaller one is an overlong form.
  const char32_t lowest[5] = {0, 0, 0x80, 0x800, 0x10000};
  code_point = lead & (0x7F >> length);
  if (text.size() - i < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char byte = static_cast<unsigned char>(text[i + k]);
    if (!is_continuation(byte)) return 0;
    code_point = (code_point << 6) | (byte & 0x3F);
  }
  const bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
  if (code_point < lowest[length] || surrogate || code_point > 0x10FFFF) return 0;
  return length;
}

// A byte written as \xNN.
void append_escaped(unsigned char c, std::string& shown) {
  static const char digits[] = "0123456789ABCDEF";
  shown += "\\x";
  shown += digits[c >> 4];
  shown += digits[c & 15];
}

// Appends the character at text[start] as it is shown.
void show_character(const std::string& text, std::size_t start, const text_character& c,
                    bytes_outside_utf8 bytes, std::string& shown) {
  const bool escaped =
      c.hidden ||
      (!c.well_formed && (bytes == bytes_outside_utf8::escaped || is_c1_control(text[start])));
  if (!escaped) {
    shown.append(text, start, c.length);
    return;
  }
  for (std::size_t k = start; k < start + c.length; ++k)
    append_escaped(static_cast<unsigned char>(text[k]), shown);
}

// The characters of text from byte begin up to byte end (both character
// boundaries), as they are shown.
std::string shown_part(const std::string& text, bytes_outside_utf8 bytes, std::size_t begin,
                       std::size_t end) {
  std::string shown;
  for (std::size_t i = begin; i < end;) {
    const text_character c = character_at(text, i);
    show_character(text, i, c, bytes, shown);
    i += c.length;
  }
  return shown;
}

}  // namespace

std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

text_character character_at(const std::string& text, std::size_t start) {
  char32_t code_point = 0;
  const std::size_t length = utf8_sequence_at(text, start, code_point);
  // A byte outside UTF-8 hides nothing of its own in a UTF-8 terminal: every
  // control character has a well-formed form, which is what it acts on. (How
  // such a byte is written is up to the caller: bytes_outside_utf8.)
  if (length == 0) return {1, false, false};
  return {length, is_hidden(code_point), true};
}

std::size_t first_hidden_character(const std::string& text) {
  std::size_t i = 0;
  for (text_character c; i < text.size(); i += c.length) {
    c = character_at(text, i);
    if (c.hidden) break;
  }
  return i;
}

std::string shown_text(const std::string& text, bytes_outside_utf8 bytes) {
  return shown_part(text, bytes, 0, text.size());
}

std::string shown_excerpt(const std::string& text, bytes_outside_utf8 bytes, std::size_t at,
                          std::size_t before, std::size_t longest) {
  std::size_t begin = 0;
  while (begin + before < at) begin += character_at(text, begin).length;
  std::size_t end = begin;
  while (end < text.size()) {
    const std::size_t length = character_at(text, end).length;
    if (end + length - begin > longest) break;
    end += length;
  }
  return (begin > 0 ? "..." : "") + shown_part(text, bytes, begin, end) +
         (end < text.size() ? "..." : "");
}
