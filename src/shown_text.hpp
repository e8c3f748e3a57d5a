#ifndef TIDEWHEEL_SHOWN_TEXT_HPP
#define TIDEWHEEL_SHOWN_TEXT_HPP

#include <cstddef>
#include <string>

// How text taken from the parameter file reaches a terminal: in the echo on
// standard output and in every message. A character that would not show as
// itself (a control character, which may start an escape sequence; a format
// character such as a direction override; a line or paragraph separator; a
// space other than the plain blank) is written as \xNN per byte. Every other
// well-formed UTF-8 character is written as it is, and never in part.

// What is done with bytes that are not well-formed UTF-8.
enum class bytes_outside_utf8 {
  // Written as they are, but for 0x80 to 0x9F: a name (the file name base, a
  // path) is taken in whatever encoding it was saved in (Latin-1
  // "\xD6kologie"), and shown as the system names it. A terminal set to such
  // an 8-bit encoding takes 0x80 to 0x9F as C1 controls (0x9B begins a
  // control sequence, like ESC [), so those are written as \xNN.
  older_encoding,
  // Written as \xNN: in a letter or a value, such a byte is no character.
  escaped,
};

// One character of a text: its bytes from a given offset, and whether it
// would not show as itself. A byte that is not part of a well-formed UTF-8
// sequence (an overlong form, a surrogate, a stray continuation byte, a cut
// sequence, a value beyond U+10FFFF) counts as one character of its own.
struct text_character {
  std::size_t length;
  bool hidden;       // a character that does not show: Cc, Cf, Zl, Zp, Zs but U+0020
  bool well_formed;  // a well-formed UTF-8 sequence
};

// REQUIRES: start < text.size().
text_character character_at(const std::string& text, std::size_t start);

// The offset of the first character of text that would not show, or
// text.size() when every character shows.
std::size_t first_hidden_character(const std::string& text);

// The whole text as it is shown.
std::string shown_text(const std::string& text, bytes_outside_utf8 bytes);

// At most longest bytes of text, as it is shown, in whole characters: from
// the first character that begins no more than before bytes ahead of offset
// at, with "..." where the text goes on at either end.
std::string shown_excerpt(const std::string& text, bytes_outside_utf8 bytes, std::size_t at,
                          std::size_t before, std::size_t longest);

// The bytes that make up the character whose first byte is lead: 1 for a
// byte that begins no sequence, 2 to 4 for the lead byte of one.
std::size_t sequence_length(unsigned char lead);

#endif
