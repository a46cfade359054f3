// The member writer on a real temporary drive, fed members of any name,
// kind, data and outcome as a hostile archive would hand them over. After
// each input nothing may exist outside the destination, no link may have
// been made, and no temporary file may be left behind.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "expand/writer/dos_member_writer.h"
#include "platform/console.h"
#include "platform/dos.h"

namespace {

using namespace koldar;

std::string root;
std::unique_ptr<Dos> host;

void remove_tree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    chmod(path.c_str(), 0700);
    if (DIR* dir = opendir(path.c_str())) {
      std::vector<std::string> names;
      while (dirent* entry = readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
      closedir(dir);
      for (const std::string& name : names) remove_tree(path + "/" + name);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

// Every entry below path: no link, no temporary file unless a member was
// named like one.
void check_tree(const std::string& path, bool temp_names_allowed) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir))
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
  closedir(dir);
  for (const std::string& name : names) {
    const std::string child = path + "/" + name;
    struct stat st;
    if (lstat(child.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) std::abort();
    if (!temp_names_allowed && name.size() == 12 && name.compare(0, 3, "~ex") == 0) std::abort();
    if (S_ISDIR(st.st_mode)) check_tree(child, temp_names_allowed);
  }
}

std::vector<std::string> entries_of(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir))
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
    closedir(dir);
  }
  return names;
}

void set_up() {
  char pattern[] = "/tmp/koldar-writer-fuzz-XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  root = pattern;
  std::atexit([] { remove_tree(root); });
  mkdir((root + "/d").c_str(), 0777);
  mkdir((root + "/outside").c_str(), 0777);
  PosixDosOptions options;
  DriveMapping drive;
  drive.drive = 'D' - 'A';
  drive.host_root = root + "/d";
  drive.free_limit = 200000;
  options.drives.push_back(drive);
  options.host_cwd = root + "/d";
  host = new_posix_dos(options);
  set_dos(host.get());
  console_set_sink([](ConsoleStream, std::string_view) {});
}

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  int byte() { return at < size ? data[at++] : -1; }
  std::string bytes(std::size_t n) {
    n = std::min(n, size - at);
    std::string out(reinterpret_cast<const char*>(data + at), n);
    at += n;
    return out;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (root.empty()) set_up();
  remove_tree(root + "/d/out");
  mkdir((root + "/d/out").c_str(), 0777);

  Reader in{data, size};
  const int settings = in.byte();
  if (settings < 0) return 0;
  WriterOptions options;
  options.program = "LHA";
  options.archive = "C:\\A.LZH";
  options.destination = (settings & 0x10) ? "D:\\OUT\\NEW\\" : "D:\\OUT\\";
  options.overwrite = static_cast<OverwritePolicy>((settings & 0x03) % 3);
  options.flatten = (settings & 0x04) != 0;
  options.mode = (settings & 0x08) ? WRITER_TEST : WRITER_EXTRACT;
  bool temp_names = false;
  {
    DosMemberWriter writer(options);
    for (std::uint32_t number = 1; number <= 16 && !writer.stop_requested(); ++number) {
      const int flags = in.byte();
      const int name_length = in.byte();
      if (flags < 0 || name_length < 0) break;
      MemberInfo member;
      member.number = number;
      member.stored_name = in.bytes(static_cast<std::size_t>(name_length) % 80);
      member.stored_name_utf8 = (flags & 0x01) != 0;
      member.path = split_member_name(member.stored_name, member.stored_name_utf8);
      member.kind = static_cast<MemberKind>((flags >> 1) & 0x03);
      member.link_target = "../../outside/x";
      member.attrib = (flags & 0x08) ? ATTR_READONLY : 0;
      member.has_dos_stamp = (flags & 0x10) != 0;
      member.dos_date = 0x2A21;
      member.dos_time = 0x6000;
      const int length = in.byte();
      const std::string content(static_cast<std::size_t>(length < 0 ? 0 : length) * 97, static_cast<char>(flags));
      if ((flags & 0x20) == 0) member.size = content.size();
      if (member.stored_name.find('~') != std::string::npos) temp_names = true;
      ByteSink* sink = nullptr;
      if (!writer.begin_member(member, &sink)) continue;
      const std::size_t half = content.size() / 2;
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(content.data());
      bool ok = sink->write(bytes, half) && sink->write(bytes + half, content.size() - half);
      const MemberOutcome outcome = !ok ? OUTCOME_STOPPED : static_cast<MemberOutcome>((flags >> 6) & 0x03);
      writer.end_member(outcome, "damaged");
    }
    writer.finish();
  }
  // Nothing beside the destination, nothing in the neighbouring directory.
  for (const std::string& name : entries_of(root + "/d"))
    if (name != "out") std::abort();
  if (!entries_of(root + "/outside").empty()) std::abort();
  std::vector<std::string> top = entries_of(root);
  if (top.size() != 2) std::abort();
  check_tree(root + "/d/out", temp_names);
  return 0;
}
