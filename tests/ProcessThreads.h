#pragma once

// The threads of this process, as the system lists them: how the tests see
// the threads a plug-in module starts.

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
