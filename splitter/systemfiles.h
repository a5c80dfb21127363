// What the splitter asks of the system's file API besides folder listings.
#pragma once

#include <string>

namespace zvfilecopier {

// True when a file or folder of that path exists.
bool PathExists(const std::u16string& path);
// The system's temporary folder, ending with a backslash.
std::u16string TempFolder();
// Deletes a rules file the splitter wrote; failures are not reported.
void DeleteRulesFile(const std::u16string& path);

}  // namespace zvfilecopier
