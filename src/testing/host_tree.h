// Hostile host trees for the tests that no write leaves its drive: links
// planted in a drive that lead out of it, and a listing of a tree to compare
// before and after.
#ifndef KOLDAR_TESTING_HOST_TREE_H_
#define KOLDAR_TESTING_HOST_TREE_H_

#include <string>

namespace koldar::testing {

// One line per entry below dir, sorted by path: the kind, the permission
// bits, the size, the modification time in nanoseconds and the contents of
// a file or the target of a link. Links are never followed.
std::string host_tree_listing(const std::string& dir);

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
