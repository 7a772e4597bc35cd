// Reading INI ("profile") files: the rules of the Windows profile reader that the
// alias file "tarnis.cfg" was written for.
//
//   [Section]        a section head; section names compare ignoring letter case
//   key=value        an entry of the current section; blanks around the key and the
//                    value are dropped, and a value in matching double or single
//                    quotes loses them
//   ; comment        a line starting with ";" (after blanks) is skipped, and so is any
//                    line without "=" and every line before the first section head
//
// A key that appears twice in a section keeps its first value, as the profile
// reader answers the first entry it meets. Key names compare ignoring ASCII letter
// case. A missing or unreadable file reads as empty.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tarnis {

// The entries of one section, in file order, each key once.
std::vector<std::pair<std::string, std::string>> ReadIniSection(const std::string& FileName,
                                                                const std::string& Section);

} // namespace tarnis
