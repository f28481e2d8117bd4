#pragma once
// The folder the live preview downloads its pictures into: "corvane_preview" in the user's own
// temporary folder (Utils::userTempDir), made 0700, and used and removed only while it is a real
// folder of this user: a link planted in its place is never followed.

#include <QString>

namespace PreviewFolder {

// <the user's temporary folder>/corvane_preview; empty when the user has no temporary folder.
QString userPath();

// Creates path (one level) with mode 0700, or takes an existing folder that is no link and belongs
// to this user, closing it to others. False for anything else.
bool prepare(const QString& path);

// Removes path and what it holds. A link in its place, or a folder of another user, is left
// alone, and links inside are removed, never followed. True when nothing is left at path.
bool remove(const QString& path);

} // namespace PreviewFolder
