#pragma once

// The threads of this process, as the system lists them: how the tests and
// the session benchmark see the threads a plug-in module starts.

#if defined(_WIN32)
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>
 #include <tlhelp32.h>
#else
 #include <juce_core/juce_core.h>
 #include <unistd.h>
#endif

inline int processThreadCount()
{
   #if defined(_WIN32)
    const auto snapshot = CreateToolhelp32Snapshot (TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    THREADENTRY32 entry {};
    entry.dwSize = sizeof (entry);
    int count = 0;
    for (auto more = Thread32First (snapshot, &entry); more; more = Thread32Next (snapshot, &entry))
        count += entry.th32OwnerProcessID == GetCurrentProcessId() ? 1 : 0;
    CloseHandle (snapshot);
    return count;
   #else
    return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
   #endif
}

#if ! defined(_WIN32)
// What every thread of the process but the calling one (the host's main
// thread, sleeping meanwhile) has done so far, from /proc: its CPU time, and
// its context switches, each a time it went to sleep or was put aside and so
// woke again. Linux only.
struct ThreadActivity
{
    double cpuSeconds = 0.0;
    long wakeUps = 0;
};

inline ThreadActivity otherThreadsActivity()
{
    // /proc files report a size of zero: they are read as streams.
    const auto read = [] (const juce::File& file)
    {
        juce::FileInputStream in (file);
        return in.openedOk() ? in.readEntireStreamAsString() : juce::String();
    };
    const auto self = juce::String ((int) gettid());
    ThreadActivity total;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*", juce::File::findDirectories))
    {
        const auto task = entry.getFile();
        if (task.getFileName() == self)
            continue;
        total.cpuSeconds += 1.0e-9 * read (task.getChildFile ("schedstat")).upToFirstOccurrenceOf (" ", false, false).getDoubleValue();
        for (const auto& line : juce::StringArray::fromLines (read (task.getChildFile ("status"))))
            if (line.startsWith ("voluntary_ctxt_switches:") || line.startsWith ("nonvoluntary_ctxt_switches:"))
                total.wakeUps += line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
    }
    return total;
}
#endif
