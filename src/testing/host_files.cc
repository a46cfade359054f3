#include "testing/host_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "platform/dos.h"

namespace koldar::testing {

namespace {

void apply(const std::string& name, const std::optional<std::string>& value) {
  if (value)
    setenv(name.c_str(), value->c_str(), 1);
  else
    unsetenv(name.c_str());
}

}  // namespace

void EnvGuard::set(const std::string& name, const std::optional<std::string>& value) {
  if (saved_.find(name) == saved_.end()) {
    const char* old = std::getenv(name.c_str());
    saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
  }
  apply(name, value);
}

EnvGuard::~EnvGuard() {
  for (const auto& [name, value] : saved_) apply(name, value);
}

void write_host(const std::string& path, const std::string& content, mode_t mode) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  chmod(path.c_str(), mode);
}

std::string read_host(const std::string& path) {
  // In pieces, not byte by byte: tests copy whole programs with it, which
  // under the sanitizers took minutes.
  std::ifstream in(path, std::ios::binary);
  std::string content;
  char piece[65536];
  while (in.read(piece, sizeof piece) || in.gcount() > 0) content.append(piece, static_cast<std::size_t>(in.gcount()));
  return content;
}

bool host_exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> host_names(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string read_through_dos(const std::string& path) {
  int handle;
  if (dos()->open(path.c_str(), DOS_OPEN_READ, &handle) != DOSERR_NONE) return "<cannot open>";
  std::string text(4096, '\0');
  std::size_t done = 0;
  dos()->read(handle, text.data(), text.size(), &done);
  dos()->close(handle);
  text.resize(done);
  return text;
}

std::vector<std::string> names_through_dos(const std::string& spec, std::uint8_t mask) {
  std::vector<std::string> names;
  FindRecord record;
  for (int error = dos()->find_first(spec.c_str(), mask, &record); error == DOSERR_NONE; error = dos()->find_next(&record))
    names.push_back(record.name);
  return names;
}

}  // namespace koldar::testing
