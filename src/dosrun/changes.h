// What the program did to the drives, as the launcher records it, and what
// the runner does about it after the run.
//
// The launcher traps INT 21h while the program runs and appends one record
// to its change file for every call that succeeded and made or named an
// entry or asked for a file's stamp:
//
//   offset  size  field
//   0       1     kind: 'C' created a file (3Ch of a new name, 5Bh, 6Ch
//                 creating), 'O' opened or truncated an existing file (3Dh,
//                 3Ch of an existing name, 6Ch opening), 'D' made a
//                 directory (39h), 'R' and 'N' renamed from and to (56h, one
//                 pair), 'S' set a file's date and time (5701h)
//   1       2     the caller's PSP segment: whose handle table the handle is in
//   3       2     handle (C, O, S)
//   5       2     time (S): packed DOS time
//   7       2     date (S): packed DOS date
//   9       128   the canonical DOS path (function 60h), NUL-ended (C, O, D, R, N)
//
// DOSBox 0.74 gives every file it writes the time of the run and carries
// out no request to set a stamp (5701h returns success and does nothing);
// it names what it creates with the DOS name as the program wrote it (upper
// case). After the run the runner gives each file whose stamp was asked for
// the last stamp asked for it, and each entry the program made (files,
// directories, the new names of renamed entries) the host name the host
// layer gives a new entry (lower case unless VENTIS_NEWNAMES=upper).
// Beyond reach: entries made through FCB functions (0Fh, 16h, 17h), stamps
// set through a duplicated handle (45h, 46h), and whatever the program did
// outside DOS.
#ifndef KOLDAR_DOSRUN_CHANGES_H_
#define KOLDAR_DOSRUN_CHANGES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace koldar::dosrun {

constexpr std::size_t CHANGE_RECORD_SIZE = 137;

struct StampRequest {
  std::string path;  // canonical DOS path
  std::uint16_t time = 0;
  std::uint16_t date = 0;
};

struct EntryChanges {
  // Every entry the program made, by its last name, in the order made.
  std::vector<std::string> made;
  // The last stamp asked for each file, by its last name.
  std::vector<StampRequest> stamps;
};

// Replays the change file: renames carry the names (of the entries below a
// renamed directory too) and the stamps asked for; a stamp of a handle the
// file does not name an entry for is dropped. A short last record (the run
// was ended) is left out.
EntryChanges replay_changes(std::string_view records);

// Gives the stamps and the names their due on the drives of dos(), through
// the host layer (never through a link, never outside a drive): an entry
// DOSBox reached through a link is taken where the link leads, when that is
// on a drive of ours. A path DOSBox names otherwise than the host layer
// (through a long host name, or a host name it takes for another's), or
// that leads to no drive of ours, is left as it is; so is an entry that is
// gone.
void apply_changes(const EntryChanges& changes);

}  // namespace koldar::dosrun

#endif  // KOLDAR_DOSRUN_CHANGES_H_
