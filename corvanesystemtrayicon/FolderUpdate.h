#pragma once
// Applies an update archive to a folder so that the folder ends either wholly updated or exactly
// as it was: the archive is unpacked into a new folder beside it, which takes its place only
// when the unpack succeeded. No widget; safe on any thread.

#include <QString>

#include <functional>

class FolderUpdate final
{
public:
    enum class Mode {
        Overlay, // the archive's files over the folder's current contents (skin, plug-in)
        Replace  // the archive's files only (scripts)
    };
    enum class Prompts {
        AssumeYes, // 7-Zip answers its own questions with yes
        Ask        // 7-Zip asks; nothing answers, so a question fails the run
    };

    // False, with dstDir untouched, when the archive cannot be unpacked or holds an entry that
    // would land outside the folder (an absolute path, a ".." step, a link).
    static bool apply(const QString& archive, const QString& dstDir, Mode mode, Prompts prompts,
                      const std::function<void(int percent)>& progress = {});

    // Whether digestFile holds exactly the 32 lower-case hexadecimal digits of archive's MD5.
    // An archive that cannot be read, or an empty digest, never matches.
    static bool digestMatches(const QString& archive, const QString& digestFile);
};
