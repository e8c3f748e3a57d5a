#include "result_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <sys/file.h>
#include <sys/stat.h>

#include "run_failure.hpp"
#include "shown_text.hpp"

namespace {

// The signals that end a run by their default action and come from outside
// it: a user (Ctrl-C, Ctrl-\, kill, a closed terminal), a batch scheduler's
// warnings (SIGUSR1, SIGUSR2), timers, a CPU limit, a power failure, and every
// real-time signal. A signal that the program's own fault raises (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT) is not among them: it must
// end the run where it happened. SIGPIPE arises from a write to a pipe, which
// is never deferred, but may also be sent.
constexpr int fixed_stop_signals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1,
                                      SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                                      SIGIO,   SIGPWR,  SIGSTKFLT, SIGPIPE};

// The stop signals of this system: the fixed ones, then SIGRTMIN to SIGRTMAX
// (whose numbers the C library decides at run time).
std::vector<int> stop_signals() {
  std::vector<int> signals(std::begin(fixed_stop_signals), std::end(fixed_stop_signals));
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) signals.push_back(signal);
  return signals;
}

// Caught, a stop signal no longer cuts a write short the way its default
// action does (at a page boundary); its handler runs once the write is done.
// While a line is written to a regular file, including a line the system
// takes in several parts and the cutting back of one that failed, the
// handler only notes the signal, which is delivered once the line is whole.
// Two plain stores per line: blocking the signals with a system call around
// every line would cost a run that samples every generation several per cent.
volatile std::sig_atomic_t writing_line = 0;
volatile std::sig_atomic_t deferred_signal = 0;

// Ends the run as the signal's default action does (same status, no message).
void end_by(int signal) {
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void on_stop_signal(int signal) {
  if (writing_line != 0)
    deferred_signal = signal;
  else
    end_by(signal);  // delivered when this handler returns
}

// The suffixes of the seven files that stay open for the whole run, in the
// order a start opens them.
const char* const run_long_suffixes[7] = {"_seasonalmutationcounts.txt",
                                          "_constmutationcounts.txt",
                                          "_neutralmutationcounts.txt",
                                          "_fitness.txt",
                                          "_perturbations.txt",
                                          "_firstlosstimes.txt",
                                          "_zvalues.txt"};

// Opening attempts of one file in a start that another run keeps replacing
// under the same name (a start that withdrew removes its files).
constexpr int opening_attempts = 100;

const char* const held_by_another_run = "another run is writing it";

// "tidewheel: <name>: <what>", the name shown as text of the parameter file.
std::string named_problem(const std::string& name, const std::string& what) {
  return "tidewheel: " + shown_text(name, bytes_outside_utf8::older_encoding) + ": " + what;
}

}  // namespace

result_file::result_file(std::string name) : name_(std::move(name)) {}

result_file::~result_file() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

std::string result_file::problem(const std::string& what) const {
  return named_problem(name_, what);
}

void result_file::fail(const std::string& action, int error, const std::string& afterwards) const {
  const std::string reason = error != 0 ? std::strerror(error) : "input/output error";
  throw run_failure{exit_result_file_failure, problem(action + ": " + reason + afterwards)};
}

// As an output stream opens for appending: created with mode 0666 (less the
// umask) when missing, never truncated here.
void result_file::open_descriptor(const std::string& action) {
  do {
    descriptor_ = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  } while (descriptor_ < 0 && errno == EINTR);
  if (descriptor_ < 0) fail(action, errno);
  struct stat status;
  if (fstat(descriptor_, &status) != 0) {
    const int error = errno;
    ::close(descriptor_);
    descriptor_ = -1;
    fail(action, error);
  }
  regular_ = S_ISREG(status.st_mode);
  device_ = status.st_dev;
  inode_ = status.st_ino;
}

void result_file::open_appending() { open_descriptor("cannot open for appending"); }

void result_file::write_line(const result_line& line) {
  std::string text = line.str();
  text.push_back('\n');
  // A pipe or terminal may block a write for good; Ctrl-C must still end the
  // run then, and such a reader sees no file to be left incomplete.
  if (regular_) writing_line = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::size_t written = 0;
  int error = 0;
  while (written < text.size()) {
    const ssize_t count = ::write(descriptor_, text.data() + written, text.size() - written);
    if (count > 0) {
      written += static_cast<std::size_t>(count);
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else {
      error = count < 0 ? errno : EIO;
      break;
    }
  }
  std::string afterwards;
  if (error != 0 && written > 0 && regular_) {
    // Appending puts the line's bytes at the end of the file: cut them off.
    struct stat status;
    int cuterror = 0;
    if (fstat(descriptor_, &status) != 0)
      cuterror = errno;
    else if (status.st_size >= static_cast<off_t>(written) &&
             ftruncate(descriptor_, status.st_size - static_cast<off_t>(written)) != 0)
      cuterror = errno;
    if (cuterror != 0)
      afterwards = "; the incomplete last line could not be removed: " +
                   std::string(std::strerror(cuterror));
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);
  writing_line = 0;
  if (deferred_signal != 0) end_by(deferred_signal);
  if (error != 0) fail("cannot write", error, afterwards);
}

void result_file::close() {
  if (descriptor_ < 0) return;
  const int closing = descriptor_;
  descriptor_ = -1;
  if (::close(closing) != 0 && errno != EINTR) fail("cannot close", errno);
}

bool result_file::is_this_file(const struct stat& status) const {
  return static_cast<unsigned long long>(status.st_dev) == device_ &&
         static_cast<unsigned long long>(status.st_ino) == inode_;
}

bool result_file::same_file(const result_file& other) const {
  return regular_ && other.regular_ && device_ == other.device_ && inode_ == other.inode_;
}

void result_file::open_keeping(const std::vector<const result_file*>& opened) {
  for (int attempt = 1;; ++attempt) {
    struct stat status;
    const bool existed = stat(name_.c_str(), &status) == 0;
    open_descriptor("cannot open for writing");
    created_ = !existed;
    held_ = false;
    if (!regular_) return;  // a device such as /dev/null may take several outputs
    // Before locking: a second lock on the same file would conflict with the
    // first one of this very run.
    for (const result_file* earlier : opened)
      if (same_file(*earlier)) refuse("it is the same file as " + earlier->name());
    int locking = 0;
    do {
      locking = flock(descriptor_, LOCK_EX | LOCK_NB);
    } while (locking != 0 && errno == EINTR);
    if (locking != 0 && errno == EWOULDBLOCK) refuse(held_by_another_run);
    // A file system without locks still runs, unguarded, as before.
    held_ = true;
    // A start that withdrew may have removed the file between our opening
    // and our lock: then the name leads elsewhere and the file is opened again.
    struct stat named;
    if (stat(name_.c_str(), &named) == 0 && is_this_file(named)) {
      // Lines in a file this start created were written by a run that took
      // it between our creating and our locking it, and has ended since:
      // they are that run's results, which a start that withdraws must keep.
      if (named.st_size > 0) created_ = false;
      refuse_if_it_cannot_be_emptied();
      return;
    }
    created_ = false;
    withdraw();
    if (attempt == opening_attempts) refuse(held_by_another_run);
  }
}

// Opening for appending succeeds on files that the system will not truncate:
// one with the append-only attribute (chattr +a), and a memory file sealed
// against shrinking, growing or writing. Found only when emptying, such a file
// would stop a start that has emptied the files before it: it is refused here,
// while nothing has been emptied yet.
void result_file::refuse_if_it_cannot_be_emptied() {
  struct statx status;
  // Where the system cannot tell, emptying itself reports the failure.
  if (statx(descriptor_, "", AT_EMPTY_PATH, STATX_SIZE, &status) != 0) return;
  const bool append_only = (status.stx_attributes & STATX_ATTR_APPEND) != 0;
  const int seals = fcntl(descriptor_, F_GET_SEALS);  // -1: a file that takes no seals
  const bool sealed =
      seals > 0 && ((seals & (F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_FUTURE_WRITE)) != 0 ||
                    ((seals & F_SEAL_SHRINK) != 0 && status.stx_size > 0));
  if (!append_only && !sealed) return;
  refuse(std::strerror(EPERM));
}

void result_file::refuse(const std::string& reason) {
  withdraw();
  throw run_failure{exit_result_file_failure, problem("cannot open for writing: " + reason)};
}

void result_file::empty() {
  // Truncation on opening empties only regular files; so does this.
  if (!regular_) return;
  if (ftruncate(descriptor_, 0) != 0) fail("cannot open for writing", errno);
}

void result_file::withdraw() {
  // Removed while still locked: once unlocked, the file may belong to a run
  // that starts at the same moment. Only a file this start created and locked
  // is removed; one that it merely found may hold another run's results.
  if (created_ && held_) remove_created_file();
  created_ = false;
  held_ = false;
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = -1;
}

namespace {

// Longest chain of symbolic links followed, as the system itself follows.
constexpr int most_links_followed = 40;

// The target of the symbolic link at path, as the link gives it; the
// system's reason when it cannot be read.
int read_link(const std::string& path, std::string& target) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size());
    if (length < 0) return errno;
    if (static_cast<std::size_t>(length) < buffer.size()) {
      target.assign(buffer, 0, static_cast<std::size_t>(length));
      return 0;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// Where the link at path leads: its target, taken from the link's own folder
// when it is relative.
std::string followed(const std::string& path, const std::string& target) {
  if (!target.empty() && target[0] == '/') return target;
  const std::size_t slash = path.rfind('/');
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + target;
}

}  // namespace

// The result name may be a link that pointed nowhere until the file was
// created behind it: the link is followed, link by link, to the name that is
// the file itself, and only that name is removed, never a link. Followed as
// paths relative to each link's folder, not as one absolute path, so that a
// long target or a deeply nested working folder is no obstacle. A name that
// leads to another file by now is not this start's to remove.
void result_file::remove_created_file() {
  std::string path = name_;
  int error = 0;
  for (int links = 0;; ++links) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) {
      error = errno;
      break;
    }
    if (!S_ISLNK(status.st_mode)) {
      if (!is_this_file(status)) return;
      if (::unlink(path.c_str()) != 0) error = errno;  // an append-only folder, for one
      break;
    }
    std::string target;
    if (links == most_links_followed)
      error = ELOOP;
    else
      error = read_link(path, target);
    if (error != 0) break;
    path = followed(path, target);
  }
  // Gone already: only another process can have removed it.
  if (error == 0 || error == ENOENT) return;
  removal_error_ = error;
  left_path_ = path;
}

std::string result_file::left_behind() const {
  if (removal_error_ == 0) return "";
  const std::string through =
      left_path_ == name_
          ? ""
          : " through the link " + shown_text(name_, bytes_outside_utf8::older_encoding);
  return named_problem(left_path_, "created empty by this start" + through +
                                       " and left behind, as it cannot be removed: " +
                                       std::strerror(removal_error_));
}

void defer_stop_signals_during_lines() {
  const std::vector<int> signals = stop_signals();
  for (const int signal : signals) {
    struct sigaction current;
    // A signal the run was started with ignored (nohup, a background job)
    // stays ignored.
    if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction deferring = {};
    deferring.sa_handler = on_stop_signal;
    sigemptyset(&deferring.sa_mask);
    for (const int other : signals) sigaddset(&deferring.sa_mask, other);
    deferring.sa_flags = SA_RESTART;
    sigaction(signal, &deferring, nullptr);
  }
}

std::vector<std::string> result_file_names(const std::string& filenamebase, bool effectsdrawn,
                                           bool dominancedrawn) {
  std::vector<std::string> names;
  if (effectsdrawn) names.push_back(filenamebase + "_dfe.txt");
  if (dominancedrawn) names.push_back(filenamebase + "_dde.txt");
  for (const char* suffix : run_long_suffixes) names.push_back(filenamebase + suffix);
  return names;
}

std::string result_name_of_file(const std::string& path, const std::string& filenamebase,
                                bool effectsdrawn, bool dominancedrawn) {
  struct stat file;
  if (stat(path.c_str(), &file) != 0) return "";
  for (const std::string& name : result_file_names(filenamebase, effectsdrawn, dominancedrawn)) {
    struct stat result;
    if (stat(name.c_str(), &result) == 0 && result.st_dev == file.st_dev &&
        result.st_ino == file.st_ino)
      return name;
  }
  return "";
}

namespace {

// Opens and locks every file before emptying any. When one cannot be opened,
// the files opened before it are closed and those that this start created are
// removed, so that a failed start leaves earlier results as they were; the
// message names every such file that could not be removed. Every
// run locks its files in the same order, so of two runs that start at the
// same moment on the same files, one holds all of them and the other gives up
// at the first.
void open_all_then_empty(const std::vector<result_file*>& files) {
  std::vector<const result_file*> opened;
  try {
    for (result_file* file : files) {
      file->open_keeping(opened);
      opened.push_back(file);
    }
  } catch (run_failure& failure) {
    for (std::size_t i = opened.size(); i > 0; --i) files[i - 1]->withdraw();
    for (const result_file* file : files) {
      const std::string left = file->left_behind();
      if (!left.empty()) failure.message += "\n" + left;
    }
    throw;
  }
  for (result_file* file : files) file->empty();
}

}  // namespace

result_files::result_files(const std::string& filenamebase, bool effectsdrawn, bool dominancedrawn)
    : effectslock(filenamebase + "_dfe.txt"),
      dominancelock(filenamebase + "_dde.txt"),
      seasonalcounts(filenamebase + run_long_suffixes[0]),
      constcounts(filenamebase + run_long_suffixes[1]),
      neutralcounts(filenamebase + run_long_suffixes[2]),
      fitness(filenamebase + run_long_suffixes[3]),
      perturbations(filenamebase + run_long_suffixes[4]),
      firstlosstimes(filenamebase + run_long_suffixes[5]),
      zvalues(filenamebase + run_long_suffixes[6]) {
  std::vector<result_file*> files;
  if (effectsdrawn) files.push_back(&effectslock);
  if (dominancedrawn) files.push_back(&dominancelock);
  for (result_file* file : {&seasonalcounts, &constcounts, &neutralcounts, &fitness, &perturbations,
                            &firstlosstimes, &zvalues})
    files.push_back(file);
  open_all_then_empty(files);
}

void weights_mean_sd(const std::vector<double>& weights, double& mean, double& sd) {
  double sum = 0.0;
  double v = 0.0;
  const int n = static_cast<int>(weights.size());
  for (int i = 0; i < n; ++i) {
    const int k = i + 1;
    const double x = weights[i];
    sum = sum + x;
    if (k >= 2) {
      const double m = sum / k;
      const double d = x - m;
      v = (d * d) / (k - 1) + (v * (k - 1)) / k;
    }
  }
  mean = sum / n;
  sd = std::sqrt(v);
}

int numpolymorphic(const std::vector<int>& counts, int n) {
  // Twice n in 32 bits, as the counts themselves are.
  const int fixed = static_cast<int>(2u * static_cast<unsigned>(n));
  int polymorphic = 0;
  for (int count : counts)
    if (count > 0 && count < fixed) ++polymorphic;
  return polymorphic;
}

void append_number(std::string& text, double value) {
  // Enough for the longest such number, "-2.22507e-308".
  char digits[32];
  const std::to_chars_result end =
      std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 6);
  text.append(digits, end.ptr);
}

namespace {

bool lost_or_fixed(const std::vector<int>& counts, int popsize) {
  int smallest = counts.front();
  int largest = counts.front();
  for (int count : counts) {
    if (count < smallest) smallest = count;
    if (count > largest) largest = count;
  }
  return smallest == 0 || largest == 2 * popsize;
}

// One value per weight: the trait value that the fitness function 'e' or 'p'
// maps to exp(log weight + offset); NA under every other function.
void write_zvalues(const population& pop, const parameters& values, const sample_point& point,
                   result_file& file) {
  result_line line;
  line << point.replicateindex << ' ' << point.generationcount << " 1";
  const double offset = pop.fitnessoffset;
  const double p = point.summer ? values.fparam2s : values.fparam2w;
  std::string zvalues;
  for (double weight : pop.relfitness) {
    switch (values.fitnessfunction) {
      case 'p':
        zvalues.push_back(' ');
        append_number(zvalues, std::exp((std::log(weight) + offset) / p) - 1.0);
        break;
      case 'e':
        zvalues.push_back(' ');
        append_number(zvalues, (std::log(weight) + offset) / values.fparam1);
        break;
      default: zvalues += " NA"; break;
    }
  }
  line << zvalues;
  file.write_line(line);
}

void write_count_line(int replicateindex, unsigned time, const std::vector<int>& counts,
                      result_file& file) {
  result_line line;
  line << replicateindex << ' ' << time;
  for (int count : counts) line << ' ' << count;
  file.write_line(line);
}

void write_fitness_line(const population& pop, int replicateindex, unsigned time,
                        result_file& file) {
  double mean = 0.0;
  double sd = 0.0;
  weights_mean_sd(pop.relfitness, mean, sd);
  result_line line;
  line << replicateindex << ' ' << time << ' ' << mean << ' ' << sd << ' ' << pop.fitnessoffset;
  file.write_line(line);
}

}  // namespace

bool take_sample(population& pop, const parameters& values, const sample_point& point,
                 result_files& files) {
  const std::vector<int> seasonal = pop.take_sample(values.samplesize, values.numseasonalloci, 0);
  if (values.stopatfirstloss) {
    if (!lost_or_fixed(seasonal, point.popsize)) return false;
    result_line line;
    line << point.replicateindex << ' ' << point.generationcount;
    files.firstlosstimes.write_line(line);
    return true;
  }

  write_zvalues(pop, values, point, files.zvalues);
  // The sample's rank times the interval, modulo 2^32: the label the count
  // and fitness lines have always carried, which is not the generation.
  const unsigned time =
      static_cast<unsigned>(values.samplinginterval) * static_cast<unsigned>(point.rank);
  write_count_line(point.replicateindex, time, seasonal, files.seasonalcounts);
  write_count_line(point.replicateindex, time,
                   pop.take_sample(values.samplesize, values.numconstloci, 1), files.constcounts);
  write_count_line(point.replicateindex, time,
                   pop.take_sample(values.samplesize, values.numneutralloci, 2),
                   files.neutralcounts);
  write_fitness_line(pop, point.replicateindex, time, files.fitness);
  return false;
}
