// The DOSBox runner's checks on arbitrary words: the command tail, the DOS
// path check over a real drive that holds long names, aliases and names
// that fold alike, the launcher image and the result bytes. A word that
// passes must fit the launcher, and the tail must be exactly the words.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dosrun/dosbox_words.h"
#include "dosrun/launcher.h"
#include "platform/dos.h"

namespace {

using namespace koldar;

void touch(const std::string& path) {
  if (FILE* f = std::fopen(path.c_str(), "w")) std::fclose(f);
}

// A drive C: with a few awkward names, made once.
Dos* drive() {
  static std::unique_ptr<Dos> instance;
  if (instance) return instance.get();
  char pattern[] = "/tmp/dosrun_fuzz.XXXXXX";
  const char* root = mkdtemp(pattern);
  if (root == nullptr) std::abort();
  const std::string r = root;
  mkdir((r + "/src").c_str(), 0700);
  mkdir((r + "/Long Directory").c_str(), 0700);
  for (const char* name : {"/src/data.lzh", "/src/long file name.lzh", "/src/ABC~1.LZH", "/src/readme.txt",
                           "/src/README.TXT", "/Long Directory/inner.txt", "/src/\xE8\xA1\xA8.txt"})
    touch(r + name);
  PosixDosOptions options;
  options.drives.push_back({2, r, std::nullopt});
  options.host_cwd = r;
  instance = new_posix_dos(options);
  set_dos(instance.get());
  return instance.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Dos* dos_instance = drive();
  dos_instance->select_disk(2);
  dos_instance->change_dir("C:\\SRC");
  std::vector<std::string> words;
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (!current.empty()) words.push_back(current);
  std::string why;
  for (const std::string& word : words) dosrun::check_dos_path(word, &why);

  dosrun::LaunchPlan plan;
  plan.program = "C:\\SRC\\RUN.COM";
  plan.directory = "\\SRC";
  if (dosrun::command_tail(words, &plan.tail, &why)) {
    std::string joined;
    for (const std::string& word : words) joined += " " + word;
    if (joined != plan.tail || plan.tail.size() > dosrun::COMMAND_TAIL_MAX) std::abort();
    if (plan.tail.find_first_of("\r\n") != std::string::npos) std::abort();
    std::string image;
    if (!dosrun::launcher_image(plan, &image)) std::abort();
    if (image.compare(dosrun::LAUNCHER_TAIL_FIELD - 0x100 + 1, plan.tail.size(), plan.tail) != 0) std::abort();
    if (image[dosrun::LAUNCHER_TAIL_FIELD - 0x100 + 1 + plan.tail.size()] != '\r') std::abort();
  }
  dosrun::parse_launch_result(std::string(reinterpret_cast<const char*>(data), size < 3 ? size : 3));
  return 0;
}
