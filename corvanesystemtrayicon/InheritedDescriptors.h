#pragma once
// The web engine opens its sockets without close-on-exec: its own launcher closes them in the
// helpers it starts, but any other program started from this process would inherit them. The
// engine's helper processes wait for the far end of those sockets to close, so a program holding
// them (the updater, a browser opened from a page) would keep the helpers alive after this
// process has ended. The same holds for what the program itself inherited: the run script's lock,
// held on in an orphaned updater, would keep every later run from starting.

class InheritedDescriptors final
{
public:
    // Marks every descriptor above standard error close-on-exec, so that no program started
    // from now on receives one; false when they could not all be marked.
    static bool closeOnExec();
    // The same one descriptor at a time, as kernels before 5.11 need it.
    static bool closeOnExecEach();
};
