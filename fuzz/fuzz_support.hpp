#ifndef TIDEWHEEL_FUZZ_FUZZ_SUPPORT_HPP
#define TIDEWHEEL_FUZZ_FUZZ_SUPPORT_HPP

// What both fuzz targets share: a stream that formats and discards, and the
// rule that a refused file always gets a message naming the file and an entry.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <streambuf>
#include <string>

// Takes every character and keeps none, so that the echo is still formatted.
class discarding_buffer : public std::streambuf {
 protected:
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

// The path the fuzz targets give the reader, as the program would name it.
inline const std::string fuzz_path = "fuzz.txt";

// Aborts (a crash that libFuzzer reports) unless message is a problem of the
// parameter file in the program's form: "tidewheel: <file>: entry <n> (...): ...".
inline void require_file_message(const std::string& message) {
  const std::string prefix = "tidewheel: " + fuzz_path + ": entry ";
  const bool named = message.rfind(prefix, 0) == 0 &&
                     message.find("): ", prefix.size()) != std::string::npos &&
                     message.find('\n') == std::string::npos;
  if (!named) {
    std::fprintf(stderr, "refusal without a proper message: '%s'\n", message.c_str());
    std::abort();
  }
}

#endif
