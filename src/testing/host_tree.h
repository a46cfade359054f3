// Hostile host trees for the tests that no write leaves its drive: links
// planted in a drive that lead out of it, and a listing of a tree to compare
// before and after.
#ifndef KOLDAR_TESTING_HOST_TREE_H_
#define KOLDAR_TESTING_HOST_TREE_H_

#include <cstdint>
#include <string>

namespace koldar::testing {

// One line per entry below dir, sorted by path: the kind, the permission
// bits, the size, the modification time in nanoseconds and the contents of
// a file or the target of a link. Links are never followed.
std::string host_tree_listing(const std::string& dir);
// The same, each file with its link count too, and a directory's time only
// when it is older than stamps_before (nanoseconds since 1970): one that a
// run set by adding entries to it is the time of that run, which no other
// run shares; one given from an archive is older.
std::string host_tree_listing(const std::string& dir, std::int64_t stamps_before);

// Fills outside (made if missing) with victim.txt, hard.txt and
// sub/inner.txt, and plants in drive_root, which must be a sibling of
// outside:
//   out_dir   -> outside (absolute)          a link to a directory outside
//   out_file  -> outside/victim.txt          a link to a file outside
//   sub/hop   -> ../../outside, hop2 -> sub/hop   two relative links climbing out
//   sub/fhop  -> ../../outside/victim.txt, fhop2 -> sub/fhop   the same to a file
//   dangle    -> ../outside/new.txt          a dangling link
//   hard.txt  a hard link of outside/hard.txt
//   inside.txt  an ordinary file
// False when the file system refuses one of them.
bool plant_links(const std::string& drive_root, const std::string& outside);

}  // namespace koldar::testing

#endif  // KOLDAR_TESTING_HOST_TREE_H_
