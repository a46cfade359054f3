// What the runner may hand DOSBox: the words of the command tail and the
// DOS paths they name, checked against the way DOSBox names host entries.
//
// DOSBox gives long host names aliases of its own, numbered in the order
// the host happens to list the directory, so they can differ from ours. A
// word that reaches an existing entry is therefore checked component by
// component: each must be the entry's host name itself (ASCII letters
// upper-cased), a valid 8.3 name no other entry of its directory shares; a
// name holding "~" is refused in a directory where DOSBox makes aliases, as
// DOSBox may give that name to another entry. What fails is refused with a
// line saying why, never passed to mean another file.
#ifndef KOLDAR_DOSRUN_DOSBOX_WORDS_H_
#define KOLDAR_DOSRUN_DOSBOX_WORDS_H_

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace koldar::dosrun {

// DOSBox 0.74 creates no file whose name holds a byte of 0x80 or above and
// opens no such existing file (Shift-JIS and half-width katakana names
// among them): a word or path holding one is refused before DOSBox starts,
// with this reason after it.
extern const char* const HIGH_BYTE_REASON;
bool has_high_byte(std::string_view text);

// The command tail of the words: a blank before each word. False with *why
// when a word cannot be passed as it stands: empty, holding a byte of 0x80
// or above, a blank or a control character, or a tail longer than
// COMMAND_TAIL_MAX.
bool command_tail(const std::vector<std::string>& words, std::string* tail, std::string* why);

// A host directory's names as DOSBox folds them (ASCII letters upper-cased),
// each folded name with the host names behind it in the order the host
// lists them, and the first host name that is no 8.3 name (DOSBox makes an
// alias of its own for it).
struct DosboxListing {
  std::unordered_map<std::string, std::vector<std::string>> by_folded;
  std::string first_long;
};
// Listings read once each, for many checks in directories that change
// meanwhile only by renames that keep every folded name.
class DosboxListings {
 public:
  const DosboxListing& of(const std::string& host_dir);

 private:
  std::unordered_map<std::string, DosboxListing> listings_;
};

// True when DOSBox names the host entry host_name of host_dir by the DOS
// name dos_name, as the host layer does (see above), and can open it.
// *why tells otherwise. The directory is read afresh unless listings keeps it.
bool dosbox_names_alike(const std::string& host_dir, std::string_view host_name, std::string_view dos_name,
                        std::string* why, DosboxListings* listings = nullptr);

// Checks every component of a DOS path (a word, relative to the current
// directory of dos()) that names an existing entry. Words that are no path
// of a mapped drive pass. False with *why.
bool check_dos_path(std::string_view word, std::string* why, DosboxListings* listings = nullptr);

// The text in double quotes, as the runner's lines show a word.
std::string quoted(std::string_view text);
// ASCII letters upper-cased, byte by byte, as DOSBox folds host names.
std::string bytewise_upper(std::string_view text);

}  // namespace koldar::dosrun

#endif  // KOLDAR_DOSRUN_DOSBOX_WORDS_H_
