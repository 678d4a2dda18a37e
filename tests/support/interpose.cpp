// A library the tests preload into a program to stage what another process
// could do at the worst moment, deterministically. Told by the environment:
//
//   TEST_PLANT_LINK=NAME=TARGET   before the first rename or link onto NAME,
//                                 what is there is removed and a symbolic
//                                 link NAME -> TARGET made in its place
//   TEST_SWAP_TEMP=NAME=TARGET    before the first rename of a hidden
//                                 temporary file of NAME (".NAME.xxxxxx"),
//                                 that file is replaced by a symbolic link
//                                 to TARGET, or with an empty TARGET by
//                                 another file holding "swapped in\n"
//   TEST_NO_TMPFILE=1             opening an unnamed file (O_TMPFILE) fails
//                                 as on a file system without them
//   TEST_FAIL_LINK=NAME           a hard link of a file NAME fails (EMLINK);
//                                 "*" makes every hard link fail
//   TEST_FAIL_RENAME=NAME:N,...   the Nth rename onto NAME fails (EIO)
//   TEST_FAIL_ALLOC_OVER=BYTES    every allocation of BYTES or more fails,
//                                 as when memory runs out
//
// NAME is the last component of the path the program passes. Nothing is
// changed when the variables are not set.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

std::string_view leaf_of(const char* path) {
  const std::string_view p(path == nullptr ? "" : path);
  const size_t slash = p.find_last_of('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// Renames onto each name so far, for TEST_FAIL_RENAME (a program is one
// thread here; the counts need no lock).
struct RenameCount {
  std::string name;
  int seen = 0;
};
RenameCount counts[16];

// Whether this rename onto `leaf` is one TEST_FAIL_RENAME names.
bool rename_fails(std::string_view leaf) {
  const char* rules = std::getenv("TEST_FAIL_RENAME");
  if (rules == nullptr) return false;
  int seen = 0;
  for (RenameCount& c : counts) {
    if (c.name.empty()) c.name = leaf;
    if (c.name == leaf) {
      seen = ++c.seen;
      break;
    }
  }
  std::string_view all(rules);
  while (!all.empty()) {
    const size_t comma = all.find(',');
    const std::string_view rule = all.substr(0, comma);
    all = comma == std::string_view::npos ? std::string_view() : all.substr(comma + 1);
    const size_t colon = rule.find_last_of(':');
    if (colon == std::string_view::npos) continue;
    if (rule.substr(0, colon) == leaf &&
        std::atoi(std::string(rule.substr(colon + 1)).c_str()) == seen) {
      return true;
    }
  }
  return false;
}

bool planted = false;

// TEST_PLANT_LINK: the link at the destination, once.
void plant(int dir_fd, const char* path) {
  const char* rule = std::getenv("TEST_PLANT_LINK");
  if (rule == nullptr || planted) return;
  const std::string_view all(rule);
  const size_t eq = all.find('=');
  if (eq == std::string_view::npos || all.substr(0, eq) != leaf_of(path)) return;
  planted = true;
  const std::string target(all.substr(eq + 1));
  ::unlinkat(dir_fd, path, 0);  // another process that replaces a file does this
  ::symlinkat(target.c_str(), dir_fd, path);
}

bool swapped = false;

// TEST_SWAP_TEMP: the hidden temporary file replaced, once.
void swap(int dir_fd, const char* old_path) {
  const char* rule = std::getenv("TEST_SWAP_TEMP");
  if (rule == nullptr || swapped) return;
  const std::string_view all(rule);
  const size_t eq = all.find('=');
  if (eq == std::string_view::npos) return;
  const std::string prefix = "." + std::string(all.substr(0, eq)) + ".";
  const std::string_view leaf = leaf_of(old_path);
  if (!leaf.starts_with(prefix) || leaf.size() != prefix.size() + 6) return;
  swapped = true;
  const std::string target(all.substr(eq + 1));
  ::unlinkat(dir_fd, old_path, 0);
  if (!target.empty()) {
    ::symlinkat(target.c_str(), dir_fd, old_path);
    return;
  }
  const int f = ::openat(dir_fd, old_path, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (f < 0) return;
  [[maybe_unused]] const ssize_t n = ::write(f, "swapped in\n", 11);
  ::close(f);
}

// What every rename does first; false when it must fail.
bool before_rename(int old_dir, const char* old_path, int new_dir, const char* new_path) {
  if (rename_fails(leaf_of(new_path))) {
    errno = EIO;
    return false;
  }
  swap(old_dir, old_path);
  plant(new_dir, new_path);
  return true;
}

bool no_tmpfile(int flags) {
  if ((flags & O_TMPFILE) != O_TMPFILE) return false;
  const char* rule = std::getenv("TEST_NO_TMPFILE");
  if (rule == nullptr || std::strcmp(rule, "1") != 0) return false;
  errno = EOPNOTSUPP;
  return true;
}

// An openat by the real function `name`, after TEST_NO_TMPFILE; `args`
// holds the mode when the flags ask for one.
int staged_openat(const char* name, int dir, const char* path, int flags, va_list args) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) mode = va_arg(args, mode_t);
  if (no_tmpfile(flags)) return -1;
  using Fn = int (*)(int, const char*, int, ...);
  return real<Fn>(name)(dir, path, flags, mode);
}

bool link_fails(const char* old_path) {
  const char* name = std::getenv("TEST_FAIL_LINK");
  if (name == nullptr) return false;
  if (std::strcmp(name, "*") != 0 && leaf_of(old_path) != name) return false;
  errno = EMLINK;
  return true;
}

// The allocations TEST_FAIL_ALLOC_OVER refuses: read once, without
// allocating (0: none).
size_t alloc_limit() {
  static const size_t limit = [] {
    const char* text = std::getenv("TEST_FAIL_ALLOC_OVER");
    return text == nullptr ? size_t{0} : static_cast<size_t>(std::strtoull(text, nullptr, 10));
  }();
  return limit;
}

bool alloc_fails(size_t size) {
  const size_t limit = alloc_limit();
  if (limit == 0 || size < limit) return false;
  errno = ENOMEM;
  return true;
}

}  // namespace

extern "C" {

// glibc's own allocator, under the names it exports for such wrappers.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);

void* malloc(size_t size) noexcept { return alloc_fails(size) ? nullptr : __libc_malloc(size); }

void* calloc(size_t count, size_t size) noexcept {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  return alloc_fails(count * size) ? nullptr : __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) noexcept {
  return alloc_fails(size) ? nullptr : __libc_realloc(block, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
  if (alloc_fails(size)) return ENOMEM;
  void* block = __libc_memalign(alignment, size);
  if (block == nullptr) return ENOMEM;
  *out = block;
  return 0;
}

void* aligned_alloc(size_t alignment, size_t size) noexcept {
  return alloc_fails(size) ? nullptr : __libc_memalign(alignment, size);
}

int renameat2(int old_dir, const char* old_path, int new_dir, const char* new_path,
              unsigned int flags) noexcept {
  if (!before_rename(old_dir, old_path, new_dir, new_path)) return -1;
  using Fn = int (*)(int, const char*, int, const char*, unsigned int);
  return real<Fn>("renameat2")(old_dir, old_path, new_dir, new_path, flags);
}

int renameat(int old_dir, const char* old_path, int new_dir, const char* new_path) noexcept {
  if (!before_rename(old_dir, old_path, new_dir, new_path)) return -1;
  using Fn = int (*)(int, const char*, int, const char*);
  return real<Fn>("renameat")(old_dir, old_path, new_dir, new_path);
}

int rename(const char* old_path, const char* new_path) noexcept {
  if (!before_rename(AT_FDCWD, old_path, AT_FDCWD, new_path)) return -1;
  using Fn = int (*)(const char*, const char*);
  return real<Fn>("rename")(old_path, new_path);
}

int linkat(int old_dir, const char* old_path, int new_dir, const char* new_path,
           int flags) noexcept {
  if (link_fails(old_path)) return -1;
  plant(new_dir, new_path);
  using Fn = int (*)(int, const char*, int, const char*, int);
  return real<Fn>("linkat")(old_dir, old_path, new_dir, new_path, flags);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int f = staged_openat("openat", dir, path, flags, args);
  va_end(args);
  return f;
}

int openat64(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int f = staged_openat("openat64", dir, path, flags, args);
  va_end(args);
  return f;
}

int link(const char* old_path, const char* new_path) noexcept {
  if (link_fails(old_path)) return -1;
  using Fn = int (*)(const char*, const char*);
  return real<Fn>("link")(old_path, new_path);
}

}  // extern "C"
