// The files and directories that compare --keep and hunt leave behind:
// written new, never over what is there, and put in place in one step.
#pragma once

#include <string>
#include <string_view>

namespace ptsim::inspect {

// Where the kit makes its temporary directories: TMPDIR when it is set and
// not empty, otherwise /tmp.
std::string temp_base();
// True when TMPDIR names temp_base(), for messages that say where it came from.
bool temp_base_from_env();

// Removes path and everything under it, following no symbolic link.
void remove_tree(const std::string& path);

// The directory an option names: the one at path, or made there now.
// False after reporting "WHAT: ..." (what names the option too).
bool ensure_directory(const std::string& path, const std::string& what);

// Creates name in the directory open at dir, new: an existing name is
// refused, never followed.  Writes content, or what src reads (when src is
// not -1).  False after reporting, each message starting with what and
// naming the file as shown/name.
bool write_new(int dir, const std::string& shown, const std::string& name, int src,
               std::string_view content, const char* what = "--keep");
// Puts the directory fresh, made beside dir, in dir's place: renamed to
// dir, or swapped in one step with an earlier directory there, which is
// then removed; what is not a directory is never replaced.  fresh is gone
// afterwards.  With ok false only removes fresh.  False after reporting
// (messages starting with what) or when ok was false.
bool install_directory(const std::string& fresh, const std::string& dir, bool ok,
                       const char* what);

}  // namespace ptsim::inspect
