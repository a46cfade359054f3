// The binary file copy that keeps the source's date and time.
#ifndef KOLDAR_DOSFS_FILE_COPY_H_
#define KOLDAR_DOSFS_FILE_COPY_H_

#include <cstddef>
#include <string>

#include "platform/dos.h"
#include "platform/prepared_copy.h"

namespace koldar {

// Bytes moved per read and write.
inline constexpr std::size_t FILE_COPY_BLOCK = 131072;

// 1 when destination is a complete copy of source with its date, time and
// host permission bits; 0 otherwise, and then no destination is left (a
// failed read, a short or failed write, a failed close all count). Copying
// a file onto itself is refused (0) without touching it. A destination
// that holds the source's bytes under its date and time already is left as
// it is (its permission bits too) and counts as the copy (1).
// On 0, why (when given) says in a few words what failed, for a line that
// names the file ("it cannot be created (access denied)").
// What the caller knows of the destination: nothing (it is looked at), or
// that it found no entry there just now, with nothing done since (no
// question asked, nothing run), so it is not looked at again; the naming
// still refuses an entry made meanwhile.
enum DestinationKnown { DESTINATION_UNKNOWN, DESTINATION_ABSENT };

// prepared, when given, is the copy made ahead of the source (copy_ahead.h):
// where the copy makes a new file, it is that file when the host layer
// adopts it (the source unchanged since it was read), so the bytes are not
// moved again; otherwise the copy is made as without it. Either way it is
// the same copy.
int file_copy_stamped(const char* source, const char* destination, std::string* why = nullptr,
                      DestinationKnown known = DESTINATION_UNKNOWN, PreparedCopy* prepared = nullptr);

// The same, the copy made in directory under a full host name (the name of
// a source that no 8.3 name can hold, so that the host user finds it in
// the target as it is in the source): the entry of that host name there is
// the one kept or replaced, whatever DOS name it is seen under, and no
// entry of another host name is ever touched. *made (when given) receives
// the DOS path of the copy on 1.
int file_copy_stamped_host_named(const char* source, const char* directory, const HostEntryName& host,
                                 std::string* made, std::string* why = nullptr,
                                 DestinationKnown known = DESTINATION_UNKNOWN, PreparedCopy* prepared = nullptr);

// True when the open file of handle (read from its start; at its start
// again afterwards) and the file at path can be read and hold exactly the
// same bytes.
bool file_equals(int handle, const char* path);

}  // namespace koldar

#endif  // KOLDAR_DOSFS_FILE_COPY_H_
