// Preloaded (LD_PRELOAD) into the program under test, so that a test can reach
// the moments between the system calls of a result file: the parts of a line
// that the system takes in several writes, the moment between opening a file
// and locking it, and the moments before each removal of a start that
// withdraws. Steered by the environment:
//   TIDEWHEEL_TEST_WRITE_PART=n          a write to a regular file takes at
//                                        most n bytes per call
//   TIDEWHEEL_TEST_STOP_AT_FIRST_LOCK=1  the first flock of the process
//                                        stops it (SIGSTOP) until it is
//                                        continued (SIGCONT)
//   TIDEWHEEL_TEST_UNLINK_DELAY_MS=n     every unlink waits n milliseconds
//                                        before it removes the name

#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>

#include <sys/stat.h>
#include <sys/types.h>

namespace {

long environment_number(const char* name) {
  const char* text = std::getenv(name);
  return text != nullptr ? std::atol(text) : 0;
}

template <class function>
function next_definition(const char* name) {
  return reinterpret_cast<function>(dlsym(RTLD_NEXT, name));
}

void pause_milliseconds(long delay) {
  const timespec pause{delay / 1000, (delay % 1000) * 1000000};
  if (delay > 0) nanosleep(&pause, nullptr);
}

bool is_regular(int fd) {
  struct stat status;
  return fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

extern "C" ssize_t write(int fd, const void* data, size_t count) {
  using write_function = ssize_t (*)(int, const void*, size_t);
  static const write_function real_write = next_definition<write_function>("write");
  static const long part = environment_number("TIDEWHEEL_TEST_WRITE_PART");
  if (part > 0 && count > static_cast<size_t>(part) && is_regular(fd))
    count = static_cast<size_t>(part);
  return real_write(fd, data, count);
}

extern "C" int flock(int fd, int operation) {
  using flock_function = int (*)(int, int);
  static const flock_function real_flock = next_definition<flock_function>("flock");
  static std::atomic<bool> first{true};
  if (first.exchange(false) && environment_number("TIDEWHEEL_TEST_STOP_AT_FIRST_LOCK") != 0)
    raise(SIGSTOP);
  return real_flock(fd, operation);
}

extern "C" int unlink(const char* path) {
  using unlink_function = int (*)(const char*);
  static const unlink_function real_unlink = next_definition<unlink_function>("unlink");
  pause_milliseconds(environment_number("TIDEWHEEL_TEST_UNLINK_DELAY_MS"));
  return real_unlink(path);
}
