// The internal UNSFX: turning a self-extracting archive (.COM or .EXE) into
// the plain archive it carries, without running it.
//
// Working paths are kept in one form: drive letter, colon, "/"-separated
// components, ASCII letters lower-cased, double-byte characters untouched.
// Each working path is limited to UNSFX_PATH_MAX characters; a longer one is
// refused (UNSFX_CANT_OPEN), never cut into another name.
#ifndef KOLDAR_UNSFX_UNSFX_H_
#define KOLDAR_UNSFX_UNSFX_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "unsfx/unsfx_probe.h"

namespace koldar {

constexpr std::size_t UNSFX_PATH_MAX = 78;
constexpr int UNSFX_MODE_CONVERT = 0;
constexpr int UNSFX_MODE_CHECK = 1;

// Converts source into the plain archive named by output_spec (a directory,
// a bare name placed beside the source, or a full name). Mode
// UNSFX_MODE_CHECK only probes: nothing on disk is created or changed.
// Messages go to standard output in debug mode only; the overwrite question
// is always asked.
UnsfxResult unsfx_convert(const char* source, const char* output_spec, int mode);
// As unsfx_convert; on UNSFX_DONE *made receives the path of the archive
// written (in check-only mode: that would be written), in the working
// form ("d:/out/sfx.lzh"), else it is emptied.
UnsfxResult unsfx_convert_to(const char* source, const char* output_spec, int mode, std::string* made);

// Why a conversion that ended with result failed, for the line on the error
// stream that names the self-extractor ("no archive of a known
// self-extractor ... found in it; not converted"); "" for UNSFX_DONE.
const char* unsfx_failure_reason(UnsfxResult result);

// The converter's messages are shown only while debug mode is on; the
// driver sets it from its run settings, the unsfx command always.
void unsfx_set_debug_mode(bool on);
bool unsfx_debug_mode();

// "file already exists. Overwrite? [Y/N] ": 1 for Y or y, 0 for anything
// else, and 0 at the end of input.
int unsfx_ask_overwrite();

// The path steps of the conversion, each false when the result would be
// longer than UNSFX_PATH_MAX.
// Backslashes to slashes, ASCII letters to lower case, double-byte
// characters stepped over whole.
std::string unsfx_working_form(std::string_view path);
// The absolute working path of a source (drive and current directory
// filled in, "." and ".." components resolved).
bool unsfx_source_path(std::string_view source, std::string* path);
// The output path before the probe's extension is added.
bool unsfx_output_path(std::string_view source_path, std::string_view output_spec, std::string* path);

}  // namespace koldar

#endif  // KOLDAR_UNSFX_UNSFX_H_
