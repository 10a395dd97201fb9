// The chooser's pattern ("Description (*.{cue,ccd})", FLTK's syntax) as the filter list
// of the Windows open-file dialog.
#pragma once

#include <string>
#include <vector>

#include "platform/Dialog.h"

// "Description (*.cue;*.ccd;*.chd)\0*.cue;*.ccd;*.chd\0All files (*.*)\0*.*\0", ending in
// the list's extra NUL. CHD images are always offered, since Windows users keep them beside
// their cue sheets. A pattern without a brace list is used as one plain pattern.
std::string windowsFileFilter(const std::string& pattern);

// The filter list of the Windows save dialog for `types`, one entry each, in order:
// "CHD image (*.chd)\0*.chd\0", ending in the list's extra NUL.
std::string windowsSaveFilter(const std::vector<FileType>& types);
