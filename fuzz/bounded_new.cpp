// Replaces the global allocation functions of a fuzz target with ones that
// throw std::bad_alloc for a single request above a few MiB, as the program's
// own allocations do when memory runs out.
//
// A parameter file may ask for billions of loci, and the reader builds the
// per-locus vector of constant coefficients as soon as it has read them. The
// program itself ends such a file with its out-of-memory exit code; under the
// sanitizers, though, a failed allocation aborts instead of throwing, and
// libFuzzer counts a large one as a crash. Throwing here keeps the fuzz
// targets on the path the program takes.

#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t largest_allocation = std::size_t{64} << 20;

void* allocate(std::size_t size) {
  if (size > largest_allocation) throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return size > largest_allocation ? nullptr : std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return size > largest_allocation ? nullptr : std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
