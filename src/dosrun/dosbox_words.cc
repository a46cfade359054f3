// The checks of what DOSBox is handed.
#include "dosrun/dosbox_words.h"

#include <dirent.h>

#include "dosrun/launcher.h"
#include "platform/dos.h"
#include "platform/dos_names.h"
#include "platform/sjis.h"

namespace koldar::dosrun {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Splits a DOS path into its components, stepping over double-byte
// characters; "." and ".." are applied.
void split_components(std::string_view path, std::vector<std::string>* parts) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size();) {
    bool end = i == path.size();
    if (end || path[i] == '\\' || path[i] == '/') {
      std::string part(path.substr(start, i - start));
      if (part == "..") {
        if (!parts->empty()) parts->pop_back();
      } else if (!part.empty() && part != ".") {
        parts->push_back(part);
      }
      if (end) break;
      start = ++i;
      continue;
    }
    i += sjis_char_length(path, i);
  }
}

}  // namespace

const char* const HIGH_BYTE_REASON = " holds a byte of 0x80 or above, which DOSBox can neither create nor open";

bool has_high_byte(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string bytewise_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

bool command_tail(const std::vector<std::string>& words, std::string* tail, std::string* why) {
  tail->clear();
  for (const std::string& word : words) {
    if (word.empty()) {
      *why = "an empty argument cannot be passed on an MS-DOS command line";
      return false;
    }
    if (has_high_byte(word)) {
      *why = "argument " + quoted(word) + HIGH_BYTE_REASON;
      return false;
    }
    for (char c : word) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
        *why = "argument " + quoted(word) + " holds a control character";
        return false;
      }
      if (is_blank(c)) {
        *why = "argument " + quoted(word) + " holds a blank, which would split it in two";
        return false;
      }
    }
    *tail += " " + word;
  }
  if (tail->size() > COMMAND_TAIL_MAX) {
    *why = "the arguments take " + std::to_string(tail->size()) + " characters; an MS-DOS command line holds at most " +
           std::to_string(COMMAND_TAIL_MAX);
    return false;
  }
  return true;
}

bool dosbox_names_alike(const std::string& host_dir, std::string_view host_name, std::string_view dos_name,
                        std::string* why, DosboxListings* listings) {
  const std::string seen = bytewise_upper(host_name);
  if (seen != bytewise_upper(dos_name) || bytewise_upper(dos_name) != sjis_upper(dos_name)) {
    *why = quoted(dos_name) + " stands for the host name " + quoted(host_name) + ", which DOSBox names its own way";
    return false;
  }
  if (has_high_byte(host_name)) {
    *why = "the host name " + quoted(host_name) + HIGH_BYTE_REASON;
    return false;
  }
  if (!dos_name_valid(seen)) {
    *why = "the host name " + quoted(host_name) + " is no 8.3 name, and DOSBox names it its own way";
    return false;
  }
  DosboxListings own;
  const DosboxListing& listing = (listings != nullptr ? listings : &own)->of(host_dir);
  auto same = listing.by_folded.find(seen);
  if (same != listing.by_folded.end()) {
    for (const std::string& other : same->second) {
      if (other == host_name) continue;
      *why = "the host names " + quoted(host_name) + " and " + quoted(other) + " are one name for DOSBox";
      return false;
    }
  }
  if (seen.find('~') != std::string::npos && !listing.first_long.empty()) {
    *why = quoted(dos_name) + " holds \"~\" beside the long host name " + quoted(listing.first_long) +
           ", whose DOSBox alias it may be";
    return false;
  }
  return true;
}

const DosboxListing& DosboxListings::of(const std::string& host_dir) {
  auto known = listings_.find(host_dir);
  if (known != listings_.end()) return known->second;
  DosboxListing& listing = listings_[host_dir];
  if (DIR* dir = opendir(host_dir.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::string folded = bytewise_upper(name);
      if (listing.first_long.empty() && !dos_name_valid(folded)) listing.first_long = std::string(name);
      listing.by_folded[folded].emplace_back(name);
    }
    closedir(dir);
  }
  return listing;
}

bool check_dos_path(std::string_view word, std::string* why, DosboxListings* listings) {
  int drive = dos()->current_drive();
  std::string_view rest = word;
  if (word.size() >= 2 && word[1] == ':') {
    char letter = ascii_upper(word[0]);
    if (letter < 'A' || letter > 'Z' || !dos()->drive_valid(letter - 'A')) return true;  // no path of ours
    drive = letter - 'A';
    rest = word.substr(2);
  }
  std::vector<std::string> parts;
  if (rest.empty() || (rest[0] != '\\' && rest[0] != '/')) {
    char current[65] = {};
    if (dos()->get_current_dir(drive + 1, current) != DOSERR_NONE) return true;
    split_components(current, &parts);
  }
  split_components(rest, &parts);
  const std::string root = std::string(1, static_cast<char>('A' + drive)) + ":\\";
  std::string host_dir;
  if (dos()->host_path(root.c_str(), &host_dir) != DOSERR_NONE) return true;
  std::string prefix = root;
  for (const std::string& part : parts) {
    if (dos_name_has_wildcards(part)) break;
    std::string path = prefix + part;
    std::string host_name;
    if (dos()->host_name_of(path.c_str(), &host_name) != DOSERR_NONE || host_name.empty()) break;
    std::string reason;
    if (!dosbox_names_alike(host_dir, host_name, part, &reason, listings)) {
      *why = quoted(word) + ": " + reason;
      return false;
    }
    host_dir += (host_dir.back() == '/' ? "" : "/") + host_name;
    prefix = path + "\\";
  }
  return true;
}

}  // namespace koldar::dosrun
