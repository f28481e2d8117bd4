#pragma once
// The folder the live preview downloads its pictures into. It lies where only this user can write
// (the user's runtime folder, else a per-user name in the temporary folder), is made 0700, and is
// used and removed only while it is a real folder of this user: a link planted in its place is
// never followed.

#include <QString>

namespace PreviewFolder {

// $XDG_RUNTIME_DIR/corvane_preview, or <temporary folder>/corvane_preview-<uid> without one.
QString userPath();

// Creates path (one level) with mode 0700, or takes an existing folder that is no link and belongs
// to this user, closing it to others. False for anything else.
bool prepare(const QString& path);

// Removes path and what it holds. A link in its place, or a folder of another user, is left
// alone, and links inside are removed, never followed. True when nothing is left at path.
bool remove(const QString& path);

} // namespace PreviewFolder
