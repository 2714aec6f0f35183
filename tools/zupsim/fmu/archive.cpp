// tools/zupsim/fmu/archive.cpp: unpacks an FMU with libzip, refusing entries that would escape the folder.
#include "tools/zupsim/fmu/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

namespace zup::fmu {
namespace {

// Closes a libzip archive that was only read.
struct ZipCloser {
  // zip_discard frees the handle without writing anything back, and unlike zip_close it cannot
  // fail and leave the archive open.
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;

// An open entry depends on its archive. writeEntry holds it in a local, so it is closed before the
// archive handle in unpackArchive.
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Closes a file descriptor.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // A copy would close the same descriptor a second time, perhaps after the number had been
  // reused.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// The elements of [name] split at both "/" and "\": an entry written on Windows separates with "\".
std::vector<std::string> pathElements(const std::string& name) {
  std::vector<std::string> elements;
  std::string current;
  for (char c : name) {
    if (c == '/' || c == '\\') {
      elements.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  // The last element is added even when empty: "dir/" gives "dir" and "". extractAll skips the
  // empty ones.
  elements.push_back(current);
  return elements;
}

bool isAbsolute(const std::string& name) {
  if (!name.empty() && (name[0] == '/' || name[0] == '\\')) return true;
  // A drive letter: "C:..." names a place outside any folder too.
  return name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]));
}

bool isSymlink(zip_t* zip, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(zip, index, 0, &system, &attributes) != 0) return false;
  // Zip files made on Unix keep the file mode in the upper 16 bits: 0xA1FF0000 shifted down is
  // 0xA1FF, octal 120777, a symbolic link.
  return system == ZIP_OPSYS_UNIX && S_ISLNK(attributes >> 16);
}

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// Why the entry [index] may not be unpacked, or "" when it may.
std::string entryProblem(zip_t* zip, zip_uint64_t index, const std::string& name) {
  if (name.empty()) return "an entry has an empty name";
  if (isAbsolute(name)) return "the entry " + quoted(name) + " has an absolute path";
  for (const std::string& element : pathElements(name))
    if (element == "..") return "the entry " + quoted(name) + " has \"..\" in its path";
  if (isSymlink(zip, index)) return "the entry " + quoted(name) + " is a symbolic link (links are refused)";
  return "";
}

std::string gib(uint64_t bytes) {
  char text[32];
  // For example, kMaxUnpackedBytes prints as "2.0 GiB".
  std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / double(uint64_t{1} << 30));
  return text;
}

// Checks every entry, and the archive's size, before anything is written.
std::optional<Error> checkEntries(zip_t* zip, const std::string& archive) {
  zip_int64_t count = zip_get_num_entries(zip, 0);
  if (count < 0 || static_cast<uint64_t>(count) > kMaxEntries)
    return Error{archive + ": " + std::to_string(count) + " entries are more than an FMU may have (" +
                 std::to_string(kMaxEntries) + ")"};
  uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    // The name must be marked valid, because entryProblem reads it next.
    if (zip_stat_index(zip, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
      return Error{archive + ": entry " + std::to_string(i) + " cannot be read: " + zip_strerror(zip)};
    std::string problem = entryProblem(zip, i, st.name);
    if (!problem.empty()) return Error{archive + ": " + problem + "; nothing was unpacked"};
    // Only sizes libzip knows are added. Whatever an entry really unpacks to is counted again
    // against the budget in writeEntry.
    if (st.valid & ZIP_STAT_SIZE) total += st.size;
    if (total > kMaxUnpackedBytes)
      return Error{archive + ": the entries unpack to more than " + gib(kMaxUnpackedBytes) +
                   ", more than an FMU may"};
  }
  return std::nullopt;
}

// An archive need not list a folder before the files in it, so parents are made for each file;
// folders that exist already are no error.
std::optional<Error> makeParents(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return Error{file.parent_path().string() + ": " + ec.message()};
  return std::nullopt;
}

// Writes entry [index] to [target]; [budget] is what the whole archive may still write, so an entry
// whose stored size lies cannot unpack to more than the bound.
std::optional<Error> writeEntry(zip_t* zip, zip_uint64_t index, const std::string& name,
                                const std::filesystem::path& target, uint64_t& budget) {
  if (auto error = makeParents(target)) return error;
  std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(zip, index, 0));
  if (!in) return Error{"the entry " + quoted(name) + " cannot be read: " + zip_strerror(zip)};
  // O_NOFOLLOW refuses to write through a link at the target, and O_TRUNC lets a later entry of
  // the same name replace the earlier one. Only the owner may read or write the file.
  Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.fd < 0) return Error{target.string() + ": " + std::strerror(errno)};
  char buffer[65536];
  for (;;) {
    zip_int64_t n = zip_fread(in.get(), buffer, sizeof buffer);
    if (n < 0) return Error{"the entry " + quoted(name) + " cannot be read: " + zip_file_strerror(in.get())};
    // End of the entry. An empty entry gets here on the first read and leaves an empty file.
    if (n == 0) return std::nullopt;
    // Tested before the subtraction, which would wrap round on an unsigned budget, and before the
    // write, so the chunk that goes past the bound never reaches the disk.
    if (static_cast<uint64_t>(n) > budget)
      return Error{"the entries unpack to more than " + gib(kMaxUnpackedBytes) + ", more than an FMU may"};
    budget -= static_cast<uint64_t>(n);
    // write may take less than it was given: if 40000 of 65536 bytes are taken, the next call
    // writes the other 25536 from offset 40000.
    for (zip_int64_t done = 0; done < n;) {
      ssize_t w = ::write(out.fd, buffer + done, static_cast<size_t>(n - done));
      if (w < 0) return Error{target.string() + ": " + std::strerror(errno)};
      done += w;
    }
  }
}

// Relies on checkEntries having passed every name: nothing here looks for ".." or absolute paths
// again. The one budget is handed to each writeEntry by reference, so it bounds the archive as a
// whole.
std::optional<Error> extractAll(zip_t* zip, const std::filesystem::path& folder) {
  uint64_t budget = kMaxUnpackedBytes;
  zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    std::string name = zip_get_name(zip, i, 0);
    // Built element by element, so both separators make real folders: "a\b/./c" ends up as a/b/c
    // under the folder.
    std::filesystem::path target = folder;
    for (const std::string& element : pathElements(name))
      if (!element.empty() && element != ".") target /= element;
    // A trailing separator marks a folder entry, which has no data to write. back() needs a name
    // that is not empty, which checkEntries has made sure of.
    if (name.back() == '/' || name.back() == '\\') {
      std::error_code ec;
      std::filesystem::create_directories(target, ec);
      if (ec) return Error{target.string() + ": " + ec.message()};
      continue;
    }
    if (auto error = writeEntry(zip, i, name, target, budget)) return error;
  }
  return std::nullopt;
}

ZipHandle openZip(const std::string& archive, std::string& why) {
  int code = 0;
  // Without ZIP_CHECKCONS: its strict comparison of local and central headers refuses archives
  // that common zip writers make (CMake's among them). Names come from the central directory,
  // and what is written is bounded as it is written.
  zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &code);
  if (!zip) {
    // zip_open reports a bare code; the text for it comes from a zip_error_t, which holds memory
    // until zip_error_fini.
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    if (code == ZIP_ER_NOZIP)
      why = archive + " is not a zip archive (an FMU is one)";
    else if (code == ZIP_ER_INCONS)
      why = archive + " is a damaged zip archive: " + zip_error_strerror(&error);
    else
      why = archive + ": " + zip_error_strerror(&error);
    zip_error_fini(&error);
  }
  // After a failure this is an empty handle, whose closer is not run; the caller tests it and
  // reports why.
  return ZipHandle(zip);
}

}  // namespace

std::variant<std::unique_ptr<TempFolder>, Error> TempFolder::make() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/zupsim-fmu-XXXXXX";
  // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer ending in
  // a null.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!::mkdtemp(name.data())) return Error{pattern + ": cannot make a temporary folder: " + std::strerror(errno)};
  // make_unique calls the constructor from outside the class, so that has to be public; the
  // private Made tag is what keeps others from using it.
  return std::make_unique<TempFolder>(Made{}, name.data());
}

TempFolder::~TempFolder() {
  // With an error code remove_all reports failure instead of throwing, which a destructor must not
  // do.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::variant<std::unique_ptr<TempFolder>, Error> unpackArchive(const std::string& archive) {
  std::string why;
  ZipHandle zip = openZip(archive, why);
  if (!zip) return Error{why};
  // Checked before the folder is made, so a refused archive touches nothing on disk.
  if (auto error = checkEntries(zip.get(), archive)) return *error;
  auto made = TempFolder::make();
  if (auto* error = std::get_if<Error>(&made)) return *error;
  auto folder = std::move(std::get<std::unique_ptr<TempFolder>>(made));
  // extractAll's errors name only the entry or target, so the archive is added here. Returning
  // destroys folder, and with it whatever was already unpacked.
  if (auto error = extractAll(zip.get(), folder->path())) return Error{archive + ": " + error->text};
  return folder;
}

}  // namespace zup::fmu
