#include "parameters.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <type_traits>

#include "shown_text.hpp"

namespace {

// Short names of the 34 entries, used in messages about the file.
const char* const entry_names[35] = {
    "",
    "file name base",
    "seed",
    "number of replicates",
    "number of winter generations",
    "number of summer generations",
    "minimum population size",
    "maximum population size",
    "number of years",
    "number of seasonally selected traits",
    "number of loci per trait",
    "number of constantly selected loci",
    "number of neutral loci",
    "mutation rate at seasonally selected loci",
    "mutation rate at constantly selected loci",
    "mutation rate at neutral loci",
    "distribution of seasonal effects",
    "seasonal selection coefficient",
    "constant selection coefficient",
    "trait fitness function",
    "distribution of dominance values",
    "trait dominance",
    "fitness parameter 1",
    "fitness parameter 2",
    "function combining traits",
    "offspring number cap",
    "initialization mode",
    "first sampling time",
    "sampling interval",
    "sample size",
    "first perturbation year",
    "perturbation run years",
    "perturbation interval",
    "perturbation runs",
    "perturbed allele frequency",
};

// The path comes from the command line, where a shell loop over "*.txt" may
// pick up any name: it is shown like the file name base.
std::string entry_prefix(const std::string& path, int entry) {
  return "tidewheel: " + shown_text(path, bytes_outside_utf8::older_encoding) + ": entry " +
         std::to_string(entry) + " (" + entry_names[entry] + "): ";
}

template <class T>
const char* expected_value(const T&) {
  return "expected a whole number";
}
template <>
const char* expected_value(const double&) {
  return "expected a number";
}
template <>
const char* expected_value(const char&) {
  return "expected a letter";
}
template <>
const char* expected_value(const std::string&) {
  return "expected a word";
}
template <>
const char* expected_value(const bool&) {
  return "expected 0 or 1";
}

bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

bool is_space(int c) { return is_blank(c) || c == '\n'; }

// The value types that the stream reads as a whole number.
template <class T>
constexpr bool is_whole_number = std::is_integral_v<T> && !std::is_same_v<T, char>;
template <class T>
constexpr bool is_number = is_whole_number<T> || std::is_floating_point_v<T>;

// The likeliest reading of a character that stands right after a number,
// with the separator that leads to it.
template <class T>
const char* number_end_hint(int next) {
  if (next == ',')
    return "; numbers are written with '.' as the decimal point and without thousands separators";
  if (is_whole_number<T> && (next == '.' || next == 'e' || next == 'E'))
    return "; whole numbers take no decimal point or exponent";
  // 0.O5 or 1l: following the advice about remarks alone would turn the
  // letter into a remark and run with the number cut short.
  if ((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z'))
    return ": is a letter typed in place of a digit? A number must end where its text ends; a "
           "remark is separated from it by a blank";
  return "; a remark must be separated from the value by a blank";
}

// What stands in the file from the next character up to the next blank or
// line end, for quoting in a message: shown as the echo shows text of the
// file, and cut short, in whole characters, after a few bytes.
std::string text_ahead(std::istream& in) {
  const std::size_t longest = 24;
  // Enough to complete a character that begins within the quoted bytes, and
  // to tell whether more follows.
  const std::size_t taken_at_most = longest + 4;
  std::string text;
  for (int c = in.peek();
       c != std::char_traits<char>::eof() && !is_space(c) && text.size() < taken_at_most;
       c = in.peek())
    text += static_cast<char>(in.get());
  return shown_excerpt(text, bytes_outside_utf8::escaped, 0, 0, longest);
}

// Passes the parameter file on one byte at a time, counting the line ends
// taken and keeping the text of a value while it is read, so that messages
// can name a line and quote a number as the file wrote it. It holds no bytes
// of its own: every peek, read and give-back goes to the file's own buffer,
// so the file is read exactly as far as without it, also from a pipe.
class file_tracker : public std::streambuf {
 public:
  explicit file_tracker(std::streambuf* file) : file_(file) {}

  // The 1-based number of the line that the next byte belongs to.
  std::int64_t line() const { return lineends_ + 1; }

  void keep_text() {
    text_.clear();
    keeping_ = true;
  }

  // The bytes taken since keep_text, without the blanks before a value.
  std::string kept_text() {
    keeping_ = false;
    const std::size_t start = text_.find_first_not_of(" \t\r\v\f\n");
    return start == std::string::npos ? std::string() : text_.substr(start);
  }

 protected:
  int_type underflow() override { return file_->sgetc(); }

  int_type uflow() override {
    const int_type c = file_->sbumpc();
    if (traits_type::eq_int_type(c, traits_type::eof())) return c;
    if (c == '\n') ++lineends_;
    if (keeping_) text_ += traits_type::to_char_type(c);
    return c;
  }

  int_type pbackfail(int_type c) override {
    const int_type back = traits_type::eq_int_type(c, traits_type::eof())
                              ? file_->sungetc()
                              : file_->sputbackc(traits_type::to_char_type(c));
    if (traits_type::eq_int_type(back, traits_type::eof())) return back;
    if (back == '\n') --lineends_;
    if (keeping_ && !text_.empty()) text_.pop_back();
    return back;
  }

 private:
  std::streambuf* file_;
  std::int64_t lineends_ = 0;
  bool keeping_ = false;
  std::string text_;
};

// Reads the entries of the parameter file one value at a time. Each entry's
// first value may stand after blank lines; its further values must stand on
// the same line, and the rest of the line is free text. A number must end
// where its text ends: what follows it at once is a blank, a line end, the
// end of the file or the '#' of a remark, so that a mistyped digit or a
// decimal comma is refused instead of cutting the number short.
class entry_reader {
 public:
  entry_reader(std::istream& in, file_tracker& tracker, const std::string& path)
      : in_(in), tracker_(tracker), path_(path) {}

  // A file saved with a UTF-8 byte-order mark reads as the same file without
  // it. The mark is looked for byte by byte and the bytes of a mere prefix are
  // given back, so that a file read from a pipe, which cannot seek, works too.
  void skip_byte_order_mark() {
    const int mark[3] = {0xEF, 0xBB, 0xBF};
    int taken = 0;
    while (taken < 3 && in_.peek() == mark[taken]) {
      in_.get();
      ++taken;
    }
    if (taken == 3) return;
    in_.clear(in_.rdstate() & ~std::ios::failbit);  // a peek at the end of the file
    while (taken-- > 0) in_.unget();
  }

  template <class T>
  bool first(int entry, T& value) {
    texts_[0].clear();
    texts_[1].clear();
    in_ >> std::ws;
    if (in_.peek() == '#')
      return fail(entry, std::string(expected_value(value)) +
                             ", but found a line beginning with '#' (a remark may only follow "
                             "an entry's values on the same line)");
    if constexpr (std::is_same_v<T, unsigned>) {
      // The stream would read -1 as 4294967295.
      if (in_.peek() == '-')
        return fail(entry, "expected a whole number from 0 to 4294967295, without a minus sign");
    }
    if (read(value, 0)) return ends_here(entry, value);
    if (beyond_range<T>(0)) return fail(entry, range_message<T>(0));
    return fail(entry,
                std::string(expected_value(value)) + (in_.eof() ? ", but the file ends here" : ""));
  }

  // An optional second value: absent when the line ends right after the first
  // value, or when a '#' follows the first value at once or after exactly one
  // character.
  template <class T>
  bool optional_second(int entry, T& value, bool& present) {
    present = false;
    if (in_.peek() == '#') return true;
    const int taken = in_.get();
    if (taken == std::char_traits<char>::eof()) return reached_end();
    if (taken == '\n' || (taken == '\r' && in_.peek() == '\n' && in_.get() == '\n')) {
      line_taken_ = true;
      return true;
    }
    if (in_.peek() == '#') return true;
    switch (rest_of_line()) {
      case line_rest::end: return true;
      case line_rest::remark:
        return fail(entry,
                    "a remark after the first value must begin with '#' exactly one blank "
                    "after it (or give the second value before the remark)");
      case line_rest::value: break;
    }
    if (!read(value, 1)) return fail_second(entry, value);
    present = true;
    return ends_here(entry, value);
  }

  // A second value that must follow the first one on the same line.
  template <class T>
  bool required_second(int entry, T& value) {
    if (rest_of_line() != line_rest::value)
      return fail(entry, std::string(expected_value(value)) + " as the second value on this line");
    if (!read(value, 1)) return fail_second(entry, value);
    return ends_here(entry, value);
  }

  // Skips the free text after an entry's values, up to and including the line end.
  void end_entry() {
    if (!line_taken_) in_.ignore(2147483647, '\n');
    line_taken_ = false;
  }

  // After the last entry the file may hold blank lines and free text, but no
  // line that begins with a number: one there means that a line above was
  // repeated or added, which shifted every later entry by one.
  bool nothing_more(int last_entry) {
    for (int next = in_.peek(); next != std::char_traits<char>::eof(); next = in_.peek()) {
      if (is_space(next)) {
        in_.get();
        continue;
      }
      const std::int64_t line = tracker_.line();
      std::string start;
      if (next == '+' || next == '-') {
        start += static_cast<char>(in_.get());
        next = in_.peek();
      }
      if (next == '.') {
        start += static_cast<char>(in_.get());
        next = in_.peek();
      }
      if (next >= '0' && next <= '9')
        return fail(last_entry, "line " + std::to_string(line) + " begins with a number (\"" +
                                    start + text_ahead(in_) +
                                    "\") after the last entry; the file holds " +
                                    std::to_string(last_entry) +
                                    " entries, so a line may have been repeated or added above");
      in_.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return true;
  }

  // The text of the current entry's first (0) or second (1) value as the
  // file wrote it: a number, or the whole character of a letter; empty for a
  // word.
  const std::string& text(int slot) const { return texts_[slot]; }

  const std::string& problem() const { return problem_; }

 private:
  bool fail(int entry, const std::string& what) {
    problem_ = entry_prefix(path_, entry) + what;
    return false;
  }

  template <class T>
  bool read(T& value, int slot) {
    if constexpr (std::is_same_v<T, char>) {
      if (!(in_ >> value)) return false;
      texts_[slot] = rest_of_character(value);
      return true;
    } else if constexpr (!is_number<T>) {
      return static_cast<bool>(in_ >> value);
    } else {
      tracker_.keep_text();
      const bool taken = static_cast<bool>(in_ >> value);
      texts_[slot] = tracker_.kept_text();
      return taken;
    }
  }

  // The whole character that begins with the letter just read: its further
  // bytes are taken from the rest of the line, which is free text anyway. A
  // letter that begins no well-formed character is its one byte.
  std::string rest_of_character(char letter) {
    std::string character(1, letter);
    const std::size_t length = sequence_length(static_cast<unsigned char>(letter));
    while (character.size() < length) {
      const int next = tracker_.sgetc();
      if (next == std::char_traits<char>::eof() || (next & 0xC0) != 0x80) break;
      character += static_cast<char>(tracker_.sbumpc());
    }
    if (character_at(character, 0).length != character.size()) character.resize(1);
    return character;
  }

  template <class T>
  bool fail_second(int entry, const T& value) {
    if (beyond_range<T>(1)) return fail(entry, range_message<T>(1));
    return fail(entry, std::string(expected_value(value)) + " as the second value");
  }

  // Whether a whole number that the stream could not take is well formed and
  // only too large for its type: a sign and digits that end where a number
  // must end. The stream has failed, so the byte after it is asked of the file.
  template <class T>
  bool beyond_range(int slot) {
    if constexpr (!is_whole_number<T> || std::is_same_v<T, bool>) {
      return false;
    } else {
      const std::string& text = texts_[slot];
      const std::size_t digits = text.empty() || (text[0] != '+' && text[0] != '-') ? 0 : 1;
      if (digits == text.size() ||
          text.find_first_not_of("0123456789", digits) != std::string::npos)
        return false;
      const int next = tracker_.sgetc();
      return next == std::char_traits<char>::eof() || is_space(next) || next == '#';
    }
  }

  template <class T>
  std::string range_message(int slot) const {
    std::ostringstream message;
    message << "out of range: " << (slot == 1 ? "the second value " : "")
            << "must be a whole number from " << std::numeric_limits<T>::min() << " to "
            << std::numeric_limits<T>::max() << " (it is " << texts_[slot] << ")";
    return message.str();
  }

  // Whether the number just read ends where its text ends. Words and letters
  // end as the stream reads them.
  template <class T>
  bool ends_here(int entry, const T& value) {
    if constexpr (is_number<T>) {
      const int next = in_.peek();
      if (next != std::char_traits<char>::eof() && !is_space(next) && next != '#') {
        std::ostringstream message;
        message << "unexpected \"" << text_ahead(in_) << "\" right after the value " << value
                << number_end_hint<T>(next);
        return fail(entry, message.str());
      }
    }
    return true;
  }

  bool reached_end() {
    in_.clear(std::ios::eofbit);
    line_taken_ = true;
    return true;
  }

  enum class line_rest { value, end, remark };

  // Skips blanks on the current line and tells what follows them; a line end
  // is taken, so that the entry is complete.
  line_rest rest_of_line() {
    int next = in_.peek();
    while (is_blank(next)) {
      in_.get();
      next = in_.peek();
    }
    if (next == std::char_traits<char>::eof()) {
      reached_end();
      return line_rest::end;
    }
    if (next == '\n') {
      in_.get();
      line_taken_ = true;
      return line_rest::end;
    }
    return next == '#' ? line_rest::remark : line_rest::value;
  }

  std::istream& in_;
  file_tracker& tracker_;
  const std::string& path_;
  std::string texts_[2];
  std::string problem_;
  bool line_taken_ = false;
};

// A name for a message: a long one is shown around the byte at which it is
// refused, so that the reason stays in sight.
std::string quoted_name(const std::string& name, std::size_t refused_at) {
  return shown_excerpt(name, bytes_outside_utf8::older_encoding, refused_at, 60, 120);
}

// A letter entry as the file wrote it, shown; as the stream writes the letter
// when the text is not known (values not read from a file).
std::string shown_letter(const std::string& text, char letter) {
  return shown_text(text.empty() ? std::string(1, letter) : text, bytes_outside_utf8::escaped);
}

std::ostream& echo_line(std::ostream& echo) { return echo << std::endl; }

}  // namespace

std::string entry_problem(const std::string& path, int entry, const std::string& what) {
  return entry_prefix(path, entry) + what;
}

int summer_size(const parameters& values, int k) {
  const double size =
      std::exp(static_cast<double>(k) * values.growthrate) * static_cast<double>(values.minpopsize);
  return static_cast<int>(std::round(size));
}

int installed_offspringcap(const parameters& values) {
  return static_cast<int>(values.offspringcap);
}

void derive_locus_tables(parameters& values) {
  values.s_const.assign(static_cast<std::size_t>(values.numconstloci), values.avg_s_const);
}

bool read_parameters(std::istream& in, const std::string& path, std::ostream& echo, parameters& v,
                     std::string& problem) {
  file_tracker tracker(in.rdbuf());
  std::istream tracked(&tracker);
  tracked.imbue(in.getloc());
  entry_reader reader(tracked, tracker, path);
  reader.skip_byte_order_mark();
  // An entry of one value: read it, skip the rest of its line, echo it.
  auto single = [&reader, &echo](int entry, auto& value, const char* label,
                                 const char* after = "") {
    if (!reader.first(entry, value)) return false;
    reader.end_entry();
    echo_line(echo << label << value << after);
    return true;
  };
  // An entry whose optional second value is absent unless written on its line.
  auto with_optional = [&reader](int entry, auto& first, auto& second, bool& present) {
    if (!reader.first(entry, first) || !reader.optional_second(entry, second, present))
      return false;
    reader.end_entry();
    return true;
  };
  // An entry whose second value is read when its first, a mode, is not 0.
  auto with_conditional = [&reader](int entry, int& mode, auto& second) {
    if (!reader.first(entry, mode) || (mode != 0 && !reader.required_second(entry, second)))
      return false;
    reader.end_entry();
    return true;
  };
  // The name is echoed as messages show it: a name that check_parameters will
  // refuse must not reach the terminal with its control or invisible characters.
  auto name_entry = [&reader, &echo, &v]() {
    if (!reader.first(1, v.filenamebase)) return false;
    reader.end_entry();
    echo_line(echo << "file name base: "
                   << shown_text(v.filenamebase, bytes_outside_utf8::older_encoding));
    return true;
  };
  // A letter is echoed as messages show it: it may be any character at all,
  // and is compared only when there are traits.
  auto letter_entry = [&reader, &echo](int entry, char& letter, std::string& written,
                                       const char* label) {
    if (!reader.first(entry, letter)) return false;
    written = reader.text(0);
    reader.end_entry();
    echo_line(echo << label << shown_letter(written, letter));
    return true;
  };
  auto refused = [&reader, &problem]() {
    problem = reader.problem();
    return false;
  };
  bool present = false;

  if (!(name_entry() && single(2, v.seed, "seed: ") &&
        single(3, v.numreplicates, "number of replicates: ") &&
        single(4, v.wintergenerations, "number of winter generations: ") &&
        single(5, v.summergenerations, "number of summer generations: ") &&
        single(6, v.minpopsize, "minimum population size: ") &&
        single(7, v.maxpopsize, "maximum population size: ") &&
        with_optional(8, v.numyears, v.stopatfirstloss, present)))
    return refused();
  if (!present) v.stopatfirstloss = false;
  echo_line(echo << "number of years to simulate: " << v.numyears);

  if (!(single(9, v.numseasonaltraits, "number of seasonally selected traits: ") &&
        single(10, v.numlocipertrait, "number of loci per trait: ")))
    return refused();
  // Wrapping product; check_parameters refuses the files where it wraps.
  v.numseasonalloci = static_cast<int>(static_cast<std::int64_t>(v.numseasonaltraits) *
                                       static_cast<std::int64_t>(v.numlocipertrait));

  if (!(single(11, v.numconstloci, "number of constantly selected loci: ") &&
        single(12, v.numneutralloci, "number of neutrally selected loci: ")))
    return refused();
  v.numloci = {v.numseasonalloci, v.numconstloci, v.numneutralloci};

  const char* const rate_labels[3] = {
      "mutation rate at seasonally selected loci: ", "mutation rate at constantly selected loci: ",
      "mutation rate at neutrally selected loci: "};
  for (int type = 0; type < 3; ++type) {
    if (!with_optional(13 + type, v.mutationrates[type], v.mutationoffyear[type],
                       v.hasmutationoffyear[type]))
      return refused();
    v.written.mutationrates[type] = reader.text(0);
    echo_line(echo << rate_labels[type] << v.mutationrates[type]);
  }

  if (!with_conditional(16, v.dfemode, v.effectcorrelation)) return refused();
  v.written.effectcorrelation = reader.text(1);
  echo_line(echo << "Distribution of seasonal fitness effects: " << v.dfemode
                 << " [0=constant, 1=exponential]");
  if (v.dfemode != 0)
    echo_line(echo << "Correlation coefficient for summer and winter effects "
                   << v.effectcorrelation);

  if (!single(17, v.avg_s_seasonal, "(average) seasonal selection coefficient: ")) return refused();
  v.written.avg_s_seasonal = reader.text(0);
  if (!single(18, v.avg_s_const, "(average) constant selection coefficient: ")) return refused();
  v.written.avg_s_const = reader.text(0);

  if (!(letter_entry(19, v.fitnessfunction, v.written.fitnessfunction, "fitness function ") &&
        with_conditional(20, v.ddemode, v.dominanceindependence)))
    return refused();
  echo_line(echo << "Distribution of dominance values: " << v.ddemode);
  if (v.ddemode != 0)
    echo_line(echo << "Summer and winter dominance independent? " << v.dominanceindependence);

  if (!with_optional(21, v.dominance_winter, v.dominance_summer, present)) return refused();
  if (!present) v.dominance_summer = v.dominance_winter;
  echo_line(echo << "winter trait dominance: " << v.dominance_winter
                 << ", summer trait dominance: " << v.dominance_summer);

  if (!(single(22, v.fparam1, "fitness parameter 1: ") &&
        with_optional(23, v.fparam2w, v.fparam2s, present)))
    return refused();
  if (!present) v.fparam2s = v.fparam2w;
  echo_line(echo << "fitness parameter 2 in winter: " << v.fparam2w
                 << ", fitness parameter 2 in summer: " << v.fparam2s);

  if (!(letter_entry(24, v.combinetraits, v.written.combinetraits,
                     "function used to combine fitness across traits: ") &&
        single(25, v.offspringcap, "offspring number cap: ")))
    return refused();
  v.written.offspringcap = reader.text(0);
  if (!(single(26, v.initmode, "Initialization mode ") &&
        single(27, v.firstsamplingtime, "first sampling time: ") &&
        single(28, v.samplinginterval, "samplinginterval: ") &&
        single(29, v.samplesize, "samplesize: ") &&
        single(30, v.perturbstartyear, "Perturbations start in year ", ".") &&
        single(31, v.perturbrunyears, "Each perturbation is run for ", " years.") &&
        single(32, v.perturbinterval, "Distance between perturbations: ", " years.") &&
        single(33, v.perturbreplicates, "Number of replicate perturbations per time point: ") &&
        single(34, v.perturbfreq, "Perturbed allele frequency: ") && reader.nothing_more(34)))
    return refused();

  v.growthrate = std::log(static_cast<double>(v.maxpopsize) / static_cast<double>(v.minpopsize)) /
                 static_cast<double>(v.summergenerations);
  return true;
}

namespace {

// Collects the problems of one parameter set, one message each.
class problem_list {
 public:
  explicit problem_list(const std::string& path) : path_(path) {}

  template <class T>
  void add(int entry, const std::string& rule, const T& value) {
    std::ostringstream message;
    message << entry_prefix(path_, entry) << rule << " (it is " << value << ")";
    messages_.push_back(message.str());
  }

  void add(int entry, const std::string& rule) {
    messages_.push_back(entry_prefix(path_, entry) + rule);
  }

  std::vector<std::string> messages() const { return messages_; }
  std::size_t count() const { return messages_.size(); }

 private:
  const std::string& path_;
  std::vector<std::string> messages_;
};

const std::int64_t int_max = std::numeric_limits<int>::max();

// A number as the file wrote it; as the stream writes it when the text is not
// known (values not read from a file).
std::string as_written(const std::string& text, double value) {
  if (!text.empty()) return text;
  std::ostringstream shown;
  shown << value;
  return shown.str();
}

bool is_trait_function(char letter) {
  return letter == 'd' || letter == 'e' || letter == 'g' || letter == 'm' || letter == 'p';
}

// The first 0-based year index at which a perturbation experiment is due, or
// numyears when none is due within the run.
std::int64_t first_perturbation_year(const parameters& v) {
  if (v.perturbstartyear >= v.numyears || v.perturbinterval == 0) return v.numyears;
  if (v.perturbstartyear >= 0) return v.perturbstartyear;
  const std::int64_t interval = std::abs(static_cast<std::int64_t>(v.perturbinterval));
  const std::int64_t behind = -static_cast<std::int64_t>(v.perturbstartyear) % interval;
  return behind == 0 ? 0 : interval - behind;
}

bool perturbation_runs_happen(const parameters& v) {
  return v.numreplicates >= 1 && v.perturbreplicates >= 1 &&
         first_perturbation_year(v) < v.numyears;
}

std::int64_t generations_per_year(const parameters& v) {
  return static_cast<std::int64_t>(v.wintergenerations > 0 ? v.wintergenerations : 0) +
         (v.summergenerations > 0 ? v.summergenerations : 0);
}

// The generation count of a replicate's first sample, and the distance
// between samples: a sample is due once the count has reached the first
// sampling time and the interval has passed since the last sample.
std::int64_t first_sample_generation(const parameters& v) {
  std::int64_t first = 1;
  if (v.firstsamplingtime > first) first = v.firstsamplingtime;
  if (v.samplinginterval > first) first = v.samplinginterval;
  return first;
}

std::int64_t sample_spacing(const parameters& v) {
  return v.samplinginterval > 1 ? v.samplinginterval : 1;
}

std::int64_t replicate_generations(const parameters& v) {
  return v.numyears > 0 ? v.numyears * generations_per_year(v) : 0;
}

// Whether any replicate reaches a generation at which a sample is due.
bool samples_happen(const parameters& v) {
  return v.numreplicates >= 1 && replicate_generations(v) >= first_sample_generation(v);
}

// Walks the population sizes of one year's generations, winter first, and
// reports each with the size before it (the first with the year's start size).
template <class Visit>
void visit_year_sizes(const parameters& v, int startsize, Visit visit) {
  int previous = startsize;
  for (int g = 0; g < v.wintergenerations; ++g) {
    visit(previous, v.minpopsize);
    previous = v.minpopsize;
  }
  for (int k = 0; k < v.summergenerations; ++k) {
    const int size = summer_size(v, k + 1);
    visit(previous, size);
    previous = size;
  }
}

int year_end_size(const parameters& v) {
  return v.summergenerations >= 1 ? summer_size(v, v.summergenerations) : v.minpopsize;
}

// The smallest cap under which every generation the run makes finds enough
// parents: each offspring takes two draws, and a parent is drawn at most
// max(cap, 1) times, so N offspring from P parents need a cap of 2N/P.
std::int64_t cap_needed(const parameters& v) {
  std::int64_t needed = 1;
  auto require = [&needed](std::int64_t parents, std::int64_t offspring) {
    const std::int64_t cap = (2 * offspring + parents - 1) / parents;
    if (cap > needed) needed = cap;
  };
  visit_year_sizes(v, v.maxpopsize, require);
  // Later years, of the main trajectory or of a perturbation run, start from
  // the size the year before ended with.
  const bool several_years =
      v.numyears >= 2 || (perturbation_runs_happen(v) && v.perturbrunyears >= 2);
  if (several_years) {
    const int first = v.wintergenerations >= 1 ? v.minpopsize : summer_size(v, 1);
    require(year_end_size(v), first);
  }
  return needed;
}

// The smallest population that any sample meets. Samples fall on a fixed
// grid of generation counts, and the size of a generation depends only on its
// place within the year, so the places repeat after at most one year's worth
// of samples.
// REQUIRES: samples_happen(v).
int smallest_sampled_size(const parameters& v) {
  const std::int64_t year = generations_per_year(v);
  const std::int64_t winters = v.wintergenerations > 0 ? v.wintergenerations : 0;
  const std::int64_t last = replicate_generations(v);
  const std::int64_t spacing = sample_spacing(v);
  int smallest = v.maxpopsize;
  std::int64_t generation = first_sample_generation(v);
  for (std::int64_t j = 0; j < year && generation <= last; ++j, generation += spacing) {
    const std::int64_t place = (generation - 1) % year;
    const int size =
        place < winters ? v.minpopsize : summer_size(v, static_cast<int>(place - winters + 1));
    if (size < smallest) smallest = size;
  }
  return smallest;
}

// The result files are named by the base as read up to the first blank. A
// control byte in it cuts or garbles the name the system sees (a NUL byte
// cuts "important.txt\0run" to an unrelated file), and an invisible space,
// or a '#' glued to the base, gives result files other than the ones the user
// will look at.
void check_name(const parameters& v, problem_list& problems) {
  const std::string& name = v.filenamebase;
  const std::size_t refused = first_hidden_character(name);
  const std::size_t remark = name.find('#');
  if (refused < name.size())
    problems.add(1, "must not hold control characters, invisible spaces or format characters",
                 quoted_name(name, refused));
  else if (remark != std::string::npos)
    problems.add(1, "must not hold '#'; a remark is separated from the name by a blank",
                 quoted_name(name, remark));
}

void check_counts(const parameters& v, problem_list& problems) {
  const int count_entries[4] = {9, 10, 11, 12};
  const int counts[4] = {v.numseasonaltraits, v.numlocipertrait, v.numconstloci, v.numneutralloci};
  for (int i = 0; i < 4; ++i)
    if (counts[i] < 0) problems.add(count_entries[i], "must not be negative", counts[i]);
  const std::int64_t seasonal = static_cast<std::int64_t>(v.numseasonaltraits) * v.numlocipertrait;
  if (seasonal > int_max)
    problems.add(10, "traits times loci per trait must not exceed 2147483647", seasonal);
}

void check_sizes(const parameters& v, problem_list& problems) {
  if (v.minpopsize < 1) problems.add(6, "must be at least 1", v.minpopsize);
  if (v.maxpopsize < v.minpopsize)
    problems.add(7, "must not be below the minimum population size", v.maxpopsize);
  // Twice a population size must fit in an int (allele counts, fixation test).
  if (v.maxpopsize > 1073741823) problems.add(7, "must not exceed 1073741823", v.maxpopsize);
  const std::int64_t generations = static_cast<std::int64_t>(v.numyears) * generations_per_year(v);
  if (v.numyears > 0 && generations > int_max)
    problems.add(8, "years times generations per year must not exceed 2147483647", generations);
}

void check_rates(const parameters& v, problem_list& problems) {
  for (int type = 0; type < 3; ++type) {
    const double rate = v.mutationrates[type];
    if (!(rate >= 0.0 && rate <= 1.0))
      problems.add(13 + type, "must be a probability from 0 to 1",
                   as_written(v.written.mutationrates[type], rate));
  }
}

void check_effects(const parameters& v, problem_list& problems) {
  if (v.dfemode != 0 && !(v.avg_s_seasonal > 0.0))
    problems.add(17, "must be above 0 when seasonal effects are drawn at random",
                 as_written(v.written.avg_s_seasonal, v.avg_s_seasonal));
  if (v.dfemode != 0 && !(std::fabs(v.effectcorrelation) <= 1.0))
    problems.add(16, "the correlation coefficient must lie from -1 to 1",
                 as_written(v.written.effectcorrelation, v.effectcorrelation));
}

// Whether any generation step, and so any fitness evaluation, takes place.
bool generations_happen(const parameters& v) {
  return v.numreplicates >= 1 && generations_per_year(v) >= 1 &&
         (v.numyears >= 1 || perturbation_runs_happen(v));
}

const char* const added_traits_need_function =
    "traits combined by 'a' need a fitness function 'd', 'e', 'g', 'm' or 'p'";

// Any trait function letter but the five makes every trait contribute
// nothing (a selection study would run neutral), and any combination letter
// but 'm' or 'a' leaves the traits out of fitness with a complaint per trait
// and evaluation: with traits in the file either can only be a typo, whether
// or not the traits have loci, and whether or not the run evaluates fitness.
void check_combination(const parameters& v, problem_list& problems) {
  if (v.numseasonaltraits < 1) return;
  if (!is_trait_function(v.fitnessfunction))
    problems.add(
        19,
        v.combinetraits == 'a'
            ? added_traits_need_function
            : "must be 'd', 'e', 'g', 'm' or 'p' when there are seasonally selected traits",
        shown_letter(v.written.fitnessfunction, v.fitnessfunction));
  if (v.combinetraits != 'm' && v.combinetraits != 'a')
    problems.add(24, "must be 'm' or 'a' when there are seasonally selected traits",
                 shown_letter(v.written.combinetraits, v.combinetraits));
}

// Parameter sets under which fitness is -inf or NaN for every individual.
void check_fitness_model(const parameters& v, problem_list& problems) {
  if (!generations_happen(v)) return;
  if (v.numconstloci > 0 && !(v.avg_s_const > -1.0))
    problems.add(18, "must be above -1 when there are constantly selected loci",
                 as_written(v.written.avg_s_const, v.avg_s_const));
  if (v.combinetraits == 'a' && v.numseasonaltraits < 1)
    problems.add(24, "traits combined by 'a' need at least one seasonally selected trait");
  if (v.combinetraits == 'a' && v.numseasonaltraits < 1 && !is_trait_function(v.fitnessfunction))
    problems.add(19, added_traits_need_function,
                 shown_letter(v.written.fitnessfunction, v.fitnessfunction));
  const bool traits_count =
      v.numseasonaltraits >= 1 && (v.combinetraits == 'm' || v.combinetraits == 'a');
  if (v.fitnessfunction == 'g' && traits_count && (v.fparam2w == 0.0 || v.fparam2s == 0.0))
    problems.add(23, "fitness function 'g' needs a second parameter other than 0 in both seasons");
}

void check_population(const parameters& v, problem_list& problems) {
  if (v.initmode < 0 || v.initmode > 2) problems.add(26, "must be 0, 1 or 2", v.initmode);
  const double cap = v.offspringcap;
  if (!(cap > -2147483649.0 && cap < 2147483648.0))
    problems.add(25, "must lie within -2147483648 to 2147483647",
                 as_written(v.written.offspringcap, cap));
}

void check_schedule(const parameters& v, problem_list& problems) {
  if (v.perturbinterval == 0 && v.perturbstartyear < v.numyears)
    problems.add(32, "must not be 0 when perturbations start before the last year");
  if (v.numseasonalloci == 0 && perturbation_runs_happen(v))
    problems.add(33, "perturbation runs need at least one seasonally selected locus");
  if (v.numseasonalloci == 0 && v.stopatfirstloss && samples_happen(v))
    problems.add(8, "stopping at the first loss needs at least one seasonally selected locus");
}

// Checks that need valid population sizes and a valid cap.
void check_generations(const parameters& v, problem_list& problems) {
  if (!generations_happen(v)) return;
  if (samples_happen(v)) {
    const int smallest = smallest_sampled_size(v);
    if (v.samplesize > smallest)
      problems.add(29,
                   "must not exceed the smallest population a sample can meet (" +
                       std::to_string(smallest) + ")",
                   v.samplesize);
  }
  const int cap = installed_offspringcap(v);
  const std::int64_t needed = cap_needed(v);
  if ((cap > 1 ? cap : 1) < needed)
    problems.add(25,
                 "must be at least " + std::to_string(needed) +
                     ": every offspring takes two draws, and the population sizes of this "
                     "run need that many draws per parent",
                 as_written(v.written.offspringcap, v.offspringcap));
}

}  // namespace

std::vector<std::string> check_parameters(const parameters& v, const std::string& path) {
  problem_list problems(path);
  check_name(v, problems);
  const std::size_t name_problems = problems.count();
  check_counts(v, problems);
  check_sizes(v, problems);
  check_rates(v, problems);
  check_effects(v, problems);
  check_combination(v, problems);
  check_fitness_model(v, problems);
  check_population(v, problems);
  check_schedule(v, problems);
  if (problems.count() == name_problems) check_generations(v, problems);
  return problems.messages();
}
