#include "testing/host_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "testing/host_files.h"

namespace koldar::testing {

namespace {

// Directory stamps are kept when older than stamps_before; INT64_MIN marks
// the plain listing (every stamp, no link counts).
void list_into(const std::string& dir, const std::string& relative, std::vector<std::string>* lines,
               std::int64_t stamps_before) {
  DIR* handle = opendir(dir.c_str());
  if (handle == nullptr) return;
  std::vector<std::string> names;
  while (dirent* d = readdir(handle))
    if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) names.emplace_back(d->d_name);
  closedir(handle);
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    const std::string shown = relative.empty() ? name : relative + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    const std::int64_t stamp = std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    const bool plain = stamps_before == INT64_MIN;
    const bool stamp_shown = plain || !S_ISDIR(st.st_mode) || stamp < stamps_before;
    std::string line = shown + " " + mode + " " + std::to_string(st.st_size) + " " +
                       (stamp_shown ? std::to_string(stamp) : std::string("-"));
    if (!plain && S_ISREG(st.st_mode)) line += " links " + std::to_string(st.st_nlink);
    if (S_ISLNK(st.st_mode)) {
      std::string target(4096, '\0');
      const ssize_t length = readlink(path.c_str(), target.data(), target.size());
      target.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
      lines->push_back(line + " link " + target);
    } else if (S_ISDIR(st.st_mode)) {
      lines->push_back(line + " dir");
      list_into(path, shown, lines, stamps_before);
    } else if (S_ISREG(st.st_mode)) {
      lines->push_back(line + " file " + read_host(path));
    } else {
      lines->push_back(line + " other");
    }
  }
}

}  // namespace

std::string host_tree_listing(const std::string& dir) { return host_tree_listing(dir, INT64_MIN); }

std::string host_tree_listing(const std::string& dir, std::int64_t stamps_before) {
  std::vector<std::string> lines;
  list_into(dir, "", &lines, stamps_before);
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

bool plant_links(const std::string& drive_root, const std::string& outside) {
  mkdir(outside.c_str(), 0777);
  mkdir((outside + "/sub").c_str(), 0777);
  write_host(outside + "/victim.txt", "victim\n", 0644);
  write_host(outside + "/hard.txt", "hard\n", 0640);
  write_host(outside + "/sub/inner.txt", "inner\n", 0644);
  const std::string name = outside.substr(outside.find_last_of('/') + 1);
  mkdir((drive_root + "/sub").c_str(), 0777);
  write_host(drive_root + "/inside.txt", "inside\n", 0644);
  return symlink(outside.c_str(), (drive_root + "/out_dir").c_str()) == 0 &&
         symlink((outside + "/victim.txt").c_str(), (drive_root + "/out_file").c_str()) == 0 &&
         symlink(("../../" + name).c_str(), (drive_root + "/sub/hop").c_str()) == 0 &&
         symlink("sub/hop", (drive_root + "/hop2").c_str()) == 0 &&
         symlink(("../../" + name + "/victim.txt").c_str(), (drive_root + "/sub/fhop").c_str()) == 0 &&
         symlink("sub/fhop", (drive_root + "/fhop2").c_str()) == 0 &&
         symlink(("../" + name + "/new.txt").c_str(), (drive_root + "/dangle").c_str()) == 0 &&
         link((outside + "/hard.txt").c_str(), (drive_root + "/hard.txt").c_str()) == 0;
}

}  // namespace koldar::testing
